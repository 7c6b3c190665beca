#include "SelectionMimeData.h"

#include "TextPane.h"

namespace {

const QString kPlainText = QStringLiteral("text/plain");

} // namespace

SelectionMimeData::SelectionMimeData(TextPane *pane) : m_pane(pane) {}

QStringList SelectionMimeData::formats() const
{
    return {kPlainText};
}

bool SelectionMimeData::hasFormat(const QString &mimeType) const
{
    return mimeType == kPlainText;
}

QVariant SelectionMimeData::retrieveData(const QString &mimeType, QMetaType) const
{
    if (mimeType != kPlainText || !m_pane)
        return {};
    return m_pane->selectedText();
}
