/*
 * Serves one TCP client. Bytes read from the socket go to the recorder and then to the request
 * cutter, each item cut becomes a queued reply, and writeOutgoing drains that queue into the
 * socket piece by piece. Reading and writing hold each other back: reading pauses once 256 replies
 * wait, and each reply sent schedules reading again through the event loop; writing stops above
 * 512 KiB unsent and resumes on bytesWritten. One timer serves both the --delay wait and the gap
 * between chunks. After the closeAfter-th request, later input is ignored and the socket closes
 * once the queue is empty.
 */
#include "ClientSession.h"

#include "ActivityLog.h"
#include "FloodReply.h"
#include "Replies.h"
#include "RequestHandler.h"
#include "RequestRecorder.h"

#include <QTcpSocket>

#include <string>
#include <vector>

namespace {

// Requests are small; a longer one is dropped by the cutter, unread.
constexpr std::size_t kMaxRequestBytes = 8u * 1024u * 1024u;
// Reads take at most this much at a time, so a fast client's requests are cut and queued in steps
// that tooMuchQueued can stop between.
constexpr qint64 kReadPieceBytes = 64 * 1024;
constexpr qint64 kSocketReadBuffer = 256 * 1024;
constexpr qint64 kWritePieceBytes = 64 * 1024;
// Replies are made only as fast as the client takes them: past this much
// unsent data in the socket no more is written, past this many waiting replies
// no more requests are read.
constexpr qint64 kWriteHighWater = 512 * 1024;
constexpr std::size_t kMaxWaitingReplies = 256;
// With a chunk size set, one piece is written per timer tick, this many milliseconds apart.
constexpr int kChunkGapMs = 3;

} // namespace

ClientSession::ClientSession(QTcpSocket *socket, int id, const SessionContext &context, QObject *parent)
    : QObject(parent), m_socket(socket), m_id(id), m_context(context), m_requests(kMaxRequestBytes)
{
    // As the socket's parent, the session deletes it when the session itself goes.
    m_socket->setParent(this);
    // A bounded read buffer lets TCP flow control hold back a client that sends
    // faster than its requests are answered.
    m_socket->setReadBufferSize(kSocketReadBuffer);
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &ClientSession::writeOutgoing);
    connect(m_socket, &QTcpSocket::readyRead, this, &ClientSession::readIncoming);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &ClientSession::writeOutgoing);
    connect(m_socket, &QTcpSocket::disconnected, this, &ClientSession::closed);

    log(QStringLiteral("connected from %1 port %2").arg(m_socket->peerAddress().toString()).arg(m_socket->peerPort()));
    if (m_context.options.greeting) {
        enqueue(OutgoingMessage::framed(Replies::greeting(m_context.windowHandle)), QLatin1String(Replies::kGreeting),
                0);
    }
    // Reading at once handles bytes already buffered in the socket, so a request that came before
    // the connection was made is answered without waiting for more input.
    writeOutgoing();
    readIncoming();
}

void ClientSession::log(const QString &text) const
{
    m_context.log.write(QStringLiteral("connection %1: %2").arg(m_id).arg(text));
}

bool ClientSession::tooMuchQueued() const
{
    return m_outgoing.size() >= kMaxWaitingReplies;
}

void ClientSession::readIncoming()
{
    m_readScheduled = false;
    std::vector<RequestStream::Item> items;
    while (!m_closeWhenWritten && m_socket->bytesAvailable() > 0) {
        // The limit is checked before each read, so every request cut from one piece is queued,
        // even past the limit.
        if (tooMuchQueued()) {
            m_readPaused = true; // resumed as replies leave
            break;
        }
        const QByteArray bytes = m_socket->read(kReadPieceBytes);
        m_context.recorder.record(bytes);
        m_requests.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())), items);

        for (RequestStream::Item &item : items) {
            switch (item.kind) {
            case RequestStream::Item::Kind::Skipped:
                log(QStringLiteral("ignored %1 bytes outside any request").arg(qulonglong(item.bytes)));
                break;
            case RequestStream::Item::Kind::TooLong:
                takeUnread(m_context.handler.tooLong(item.bytes),
                           QStringLiteral("request of %1 bytes, too long").arg(qulonglong(item.bytes)));
                break;
            case RequestStream::Item::Kind::Unreadable:
                takeUnread(m_context.handler.unreadable(QLatin1String(item.encoding)),
                           QStringLiteral("request in %1, not read").arg(QLatin1String(item.encoding)));
                break;
            case RequestStream::Item::Kind::Request:
                takeDocument(item.document);
                break;
            }
        }
        items.clear();
    }
    writeOutgoing();
}

void ClientSession::takeUnread(const Answer &answer, const QString &what)
{
    // Input after the last request to answer is dropped here too, so items cut from the same piece
    // as that request are not answered.
    if (m_closeWhenWritten)
        return;
    log(what);
    ++m_requestsTaken;
    enqueue(OutgoingMessage::framed(answer.document), answer.replyName, m_context.options.delayMs);
    // A closeAfter of 0 never closes the session on its own; with 3, the third request answered
    // sets the flag.
    m_closeWhenWritten = m_context.options.closeAfter > 0 && m_requestsTaken >= m_context.options.closeAfter;
}

void ClientSession::takeDocument(std::string_view document)
{
    // Once the last request to answer has come, what follows is not read.
    if (m_closeWhenWritten)
        return;
    ++m_requestsTaken;
    m_closeWhenWritten = m_context.options.closeAfter > 0 && m_requestsTaken >= m_context.options.closeAfter;

    Answer answer = m_context.handler.answer(document);
    const QString requestName =
        answer.requestName.isEmpty() ? QStringLiteral("(unreadable)") : ActivityLog::printable(answer.requestName);
    log(QStringLiteral("request %1, %2 bytes").arg(requestName).arg(qulonglong(document.size())));
    // Under --flood the handler's answer is still made for its request name, but the flood message
    // is sent in its place.
    if (m_context.options.floodBytes > 0) {
        enqueue(FloodReply::message(m_context.options.floodBytes, m_context.options.floodShape),
                QStringLiteral("Flood"), m_context.options.delayMs);
    } else {
        enqueue(OutgoingMessage::framed(answer.document), answer.replyName, m_context.options.delayMs);
    }
}

void ClientSession::enqueue(OutgoingMessage message, const QString &name, int delayMs)
{
    // The deadline starts now, so a reply's delay runs from when its request was taken, not from
    // when the reply before it finished.
    m_outgoing.push_back({std::move(message), name, QDeadlineTimer(delayMs), false});
}

void ClientSession::writeOutgoing()
{
    // While the pause runs, its timeout calls back here later; a socket that is no longer
    // connected gets nothing more.
    if (m_pause.isActive() || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const qint64 chunk = m_context.options.chunkBytes;
    while (!m_outgoing.empty()) {
        Pending &front = m_outgoing.front();
        // The delay is checked once per reply; after its first piece the rest follows without
        // waiting again.
        if (!front.started) {
            const qint64 wait = front.due.remainingTime();
            if (wait > 0) {
                m_pause.start(int(wait));
                return;
            }
            front.started = true;
        }
        // The check comes before the write, so the unsent data can pass the mark by up to one
        // piece.
        if (m_socket->bytesToWrite() >= kWriteHighWater)
            return; // bytesWritten brings us back
        m_socket->write(front.message.takePiece(chunk > 0 ? chunk : kWritePieceBytes));
        if (front.message.atEnd()) {
            log(QStringLiteral("reply %1, %2 bytes").arg(front.name).arg(front.message.totalBytes()));
            m_outgoing.pop_front();
            if (m_readPaused)
                scheduleRead();
        }
        // In chunk mode each call writes a single piece, flushes it, and leaves the next one to
        // the timer.
        if (chunk > 0) {
            m_socket->flush();
            m_pause.start(kChunkGapMs);
            return;
        }
    }
    // Reached only with the queue empty, so every queued reply has gone to the socket before it is
    // closed.
    if (m_closeWhenWritten) {
        log(QStringLiteral("closing after %1 requests").arg(m_requestsTaken));
        m_socket->disconnectFromHost(); // sends what is still buffered first
    }
}

void ClientSession::scheduleRead()
{
    // Queued, not called, so reading and writing never recurse into each other.
    m_readPaused = false;
    if (m_readScheduled)
        return;
    m_readScheduled = true;
    QMetaObject::invokeMethod(this, &ClientSession::readIncoming, Qt::QueuedConnection);
}

// Stopping the timer keeps a pending timeout from writing to the closed socket; deleteLater frees
// the session and its socket once control is back in the event loop.
void ClientSession::closed()
{
    log(QStringLiteral("closed"));
    m_pause.stop();
    deleteLater();
}
