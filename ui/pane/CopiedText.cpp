#include "CopiedText.h"

#include "ReleaseBeside.h"
#include "TextUtf8.h"

namespace {

const QString kPlainText = QStringLiteral("text/plain");
const QString kPlainUtf8 = QStringLiteral("text/plain;charset=utf-8");

} // namespace

CopiedText::CopiedText(TextStore::Snapshot text) : m_text(std::move(text))
{
    m_worker = std::thread([this] {
        QByteArray bytes = TextUtf8::of(m_text, &m_replaced);
        const std::lock_guard guard(m_lock);
        m_utf8 = std::move(bytes);
        m_done = true;
        m_ready.notify_all();
    });
}

CopiedText::~CopiedText()
{
    m_replaced = true;
    m_worker.join();
    // A gigabyte freed takes a fifth of a second: not on the window's time,
    // and a few megabytes at a time, so that the window's own unmaps do not
    // wait behind one long one. Bytes another program is still being given
    // stay theirs.
    releaseBeside([bytes = std::move(m_utf8), text = std::move(m_text)] {
        if (bytes.isDetached())
            releasePages(bytes.constData(), std::size_t(bytes.size()));
    });
}

QStringList CopiedText::formats() const
{
    return {kPlainText, kPlainUtf8};
}

bool CopiedText::hasFormat(const QString &mimeType) const
{
    return mimeType == kPlainText || mimeType == kPlainUtf8;
}

QByteArray CopiedText::utf8() const
{
    std::unique_lock guard(m_lock);
    m_ready.wait(guard, [this] { return m_done; });
    return m_utf8;
}

QVariant CopiedText::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (!hasFormat(mimeType))
        return {};
    // Another program takes bytes: the UTF-8 made ready beside the window.
    if (type.id() == QMetaType::QByteArray || mimeType == kPlainUtf8)
        return utf8();
    QString text;
    m_text.appendTo(text, m_text.from(), m_text.to() - m_text.from());
    return text;
}
