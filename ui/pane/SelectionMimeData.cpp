#include "SelectionMimeData.h"

#include "CopiedText.h"
#include "SelectionAnswers.h"
#include "TextPane.h"
#include "TextPieces.h"
#include "TextUtf8.h"

namespace {

const QString kPlainText = QStringLiteral("text/plain");

} // namespace

SelectionMimeData::SelectionMimeData(TextPane *pane) : m_pane(pane)
{
    SelectionAnswers::offer(SelectionAnswers::Selection::Primary, this,
                            [this](SelectionAnswers::Encoding encoding) -> std::unique_ptr<SelectionAnswers::Bytes> {
                                // A short one Qt answers at once, through retrieveData.
                                if (!m_pane ||
                                    m_pane->selectionEnd() - m_pane->selectionStart() <= CopiedText::kLeastCharacters)
                                    return nullptr;
                                return std::make_unique<TextPieces>(
                                    m_pane->store().snapshot(m_pane->selectionStart(), m_pane->selectionEnd()),
                                    encoding);
                            });
}

SelectionMimeData::~SelectionMimeData()
{
    SelectionAnswers::withdraw(SelectionAnswers::Selection::Primary, this);
}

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
