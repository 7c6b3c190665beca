/*
 * Serves a pane's selection as text/plain, reading the document when a request comes rather than
 * copying it when the selection is made. A long primary selection is offered through
 * SelectionAnswers as pieces from a store snapshot, and a short one, or any other request, goes
 * through retrieveData.
 */
#include "SelectionMimeData.h"

#include "CopiedText.h"
#include "SelectionAnswers.h"
#include "TextDocument.h"
#include "TextPieces.h"
#include "TextUtf8.h"

namespace {

const QString kPlainText = QStringLiteral("text/plain");

} // namespace

SelectionMimeData::SelectionMimeData(TextDocument *document) : m_document(document)
{
    // The callback reads m_document only when asked, and QPointer turns it null once the document
    // is destroyed, in which case the callback declines with nullptr.
    SelectionAnswers::offer(
        SelectionAnswers::Selection::Primary, this,
        [this](SelectionAnswers::Encoding encoding) -> std::unique_ptr<SelectionAnswers::Bytes> {
            // A short one Qt answers at once, through retrieveData.
            if (!m_document ||
                m_document->selectionEnd() - m_document->selectionStart() <= CopiedText::kLeastCharacters)
                return nullptr;
            return std::make_unique<TextPieces>(
                m_document->store().snapshot(m_document->selectionStart(), m_document->selectionEnd()), encoding);
        });
}

SelectionMimeData::~SelectionMimeData()
{
    // Withdrawn under the same key it was offered with, so no callback reaches this object after
    // destruction.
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
    if (mimeType != kPlainText || !m_document)
        return {};
    // Another program takes UTF-8: made straight from the store, with no copy
    // of the selection in UTF-16 on the way.
    if (type.id() == QMetaType::QByteArray)
        return TextUtf8::of(m_document->store().snapshot(m_document->selectionStart(), m_document->selectionEnd()));
    return m_document->selectedText();
}
