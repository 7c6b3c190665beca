#include "CopiedText.h"

#include "ReleaseBeside.h"
#include "SelectionAnswers.h"
#include "TextPieces.h"
#include "TextUtf8.h"

namespace {

const QString kPlainText = QStringLiteral("text/plain");
const QString kPlainUtf8 = QStringLiteral("text/plain;charset=utf-8");

} // namespace

CopiedText::CopiedText(TextStore::Snapshot text) : m_text(std::move(text))
{
    SelectionAnswers::offer(SelectionAnswers::Selection::Clipboard, this, [this](SelectionAnswers::Encoding encoding) {
        return std::make_unique<TextPieces>(m_text, encoding);
    });
}

CopiedText::~CopiedText()
{
    SelectionAnswers::withdraw(SelectionAnswers::Selection::Clipboard, this);
    // The last hold on a gigabyte of chunks (once the pane has moved on) is
    // let go beside the window. Answers still being taken hold their own.
    releaseBeside([text = std::move(m_text)] {});
}

QStringList CopiedText::formats() const
{
    return {kPlainText, kPlainUtf8};
}

bool CopiedText::hasFormat(const QString &mimeType) const
{
    return mimeType == kPlainText || mimeType == kPlainUtf8;
}

QVariant CopiedText::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (!hasFormat(mimeType))
        return {};
    if (type.id() == QMetaType::QByteArray || mimeType == kPlainUtf8)
        return TextUtf8::of(m_text);
    QString text;
    m_text.appendTo(text, m_text.from(), m_text.to() - m_text.from());
    return text;
}
