/*
 * Reads a file on a thread of its own in 4 MiB blocks, decoding each into a TextStore, then hands
 * the result to the window's thread. The reader sets m_error, m_failed and m_cut and wakes
 * ThreadWakeUp, whose woken signal runs finished() on the window's thread, which joins the reader
 * and emits failed or loaded. The destructor sets the cancel flag and joins, so the thread never
 * outlives the object.
 */
#include "FileLoad.h"

#include "ReceivedTextDecoder.h"
#include "ThreadWakeUp.h"

#include <QFile>

namespace {

constexpr qint64 kBlock = qint64(4) << 20;

} // namespace

FileLoad::FileLoad(const QString &path, QObject *parent) : QObject(parent), m_wakeUp(new ThreadWakeUp(this))
{
    connect(m_wakeUp, &ThreadWakeUp::woken, this, &FileLoad::finished);
    m_reader = std::thread([this, path] { read(path); });
}

FileLoad::~FileLoad()
{
    m_cancel = true;
    if (m_reader.joinable())
        m_reader.join();
}

void FileLoad::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = file.errorString();
        m_failed = true;
        m_wakeUp->wake();
        return;
    }
    ReceivedTextDecoder decoder;
    QByteArray block(kBlock, Qt::Uninitialized);
    QByteArray lines;
    QString text;
    qint64 total = 0;
    while (!m_cancel) {
        // Each read asks for no more than is left below kMaxBytes, so total stops at the limit
        // exactly: with 1 GiB less 1 MiB read, the next read asks for 1 MiB.
        const qint64 got = file.read(block.data(), std::min(kBlock, kMaxBytes - total));
        if (got < 0) {
            m_error = file.errorString();
            m_failed = true;
            break;
        }
        if (got == 0)
            break;
        total += got;
        const QByteArrayView piece(block.constData(), got);
        // ASCII lines, as most replies are, stay one byte a character.
        lines.clear();
        // A block the decoder gives back as Latin-1 lines goes in without widening; any other is
        // decoded to UTF-16.
        if (decoder.decodeAsciiLines(piece, lines)) {
            m_store.append(QLatin1StringView(lines));
        } else {
            text.clear();
            decoder.decodeAppend(piece, text);
            m_store.append(text);
        }
        if (total >= kMaxBytes) {
            char more;
            // One more byte tells whether the file goes on past the limit, so a file of exactly
            // kMaxBytes is not cut.
            m_cut = file.read(&more, 1) == 1;
            break;
        }
    }
    if (!m_failed)
        m_store.append(decoder.finish());
    m_wakeUp->wake();
}

void FileLoad::finished()
{
    // Once a call has joined the reader, any later call stops here.
    if (!m_reader.joinable())
        return;
    m_reader.join();
    // A cancelled load emits nothing, even if it was read whole.
    if (m_cancel)
        return;
    if (m_failed) {
        emit failed(m_error);
        return;
    }
    // The window keeps what it needs in the snapshot.
    const TextStore::Snapshot text = m_store.snapshot();
    // Clearing the store leaves the loader with no hold of its own on the text.
    m_store.clear();
    emit loaded(text);
}
