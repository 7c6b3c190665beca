#include "SelectionMimeData.h"

#include "TextPane.h"
#include "TextUtf8.h"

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

QVariant SelectionMimeData::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (mimeType != kPlainText || !m_pane)
        return {};
    // Another program takes UTF-8: made straight from the store, with no copy
    // of the selection in UTF-16 on the way.
    if (type.id() == QMetaType::QByteArray)
        return TextUtf8::of(m_pane->store().snapshot(m_pane->selectionStart(), m_pane->selectionEnd()));
    return m_pane->selectedText();
}
