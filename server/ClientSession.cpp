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
constexpr qint64 kReadPieceBytes = 64 * 1024;
constexpr qint64 kSocketReadBuffer = 256 * 1024;
constexpr qint64 kWritePieceBytes = 64 * 1024;
// Replies are made only as fast as the client takes them: past this much
// unsent data in the socket no more is written, past this many waiting replies
// no more requests are read.
constexpr qint64 kWriteHighWater = 512 * 1024;
constexpr std::size_t kMaxWaitingReplies = 256;
constexpr int kChunkGapMs = 3;

} // namespace

ClientSession::ClientSession(QTcpSocket *socket, int id, const SessionContext &context, QObject *parent)
    : QObject(parent), socket_(socket), id_(id), context_(context), requests_(kMaxRequestBytes)
{
    socket_->setParent(this);
    // A bounded read buffer lets TCP flow control hold back a client that sends
    // faster than its requests are answered.
    socket_->setReadBufferSize(kSocketReadBuffer);
    pause_.setSingleShot(true);
    connect(&pause_, &QTimer::timeout, this, &ClientSession::writeOutgoing);
    connect(socket_, &QTcpSocket::readyRead, this, &ClientSession::readIncoming);
    connect(socket_, &QTcpSocket::bytesWritten, this, &ClientSession::writeOutgoing);
    connect(socket_, &QTcpSocket::disconnected, this, &ClientSession::closed);

    log(QStringLiteral("connected from %1 port %2")
            .arg(socket_->peerAddress().toString())
            .arg(socket_->peerPort()));
    if (context_.options.greeting) {
        enqueue(OutgoingMessage::framed(Replies::greeting(context_.windowHandle)),
                QLatin1String(Replies::kGreeting), 0);
    }
    writeOutgoing();
    readIncoming();
}

void ClientSession::log(const QString &text) const
{
    context_.log.write(QStringLiteral("connection %1: %2").arg(id_).arg(text));
}

bool ClientSession::tooMuchQueued() const
{
    return outgoing_.size() >= kMaxWaitingReplies;
}

void ClientSession::readIncoming()
{
    readScheduled_ = false;
    std::vector<RequestStream::Item> items;
    while (!closeWhenWritten_ && socket_->bytesAvailable() > 0) {
        if (tooMuchQueued()) {
            readPaused_ = true; // resumed as replies leave
            break;
        }
        const QByteArray bytes = socket_->read(kReadPieceBytes);
        context_.recorder.record(bytes);
        requests_.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())), items);

        for (RequestStream::Item &item : items) {
            switch (item.kind) {
            case RequestStream::Item::Kind::Skipped:
                log(QStringLiteral("ignored %1 bytes outside any request").arg(qulonglong(item.bytes)));
                break;
            case RequestStream::Item::Kind::TooLong:
                takeUnread(context_.handler.tooLong(item.bytes),
                           QStringLiteral("request of %1 bytes, too long").arg(qulonglong(item.bytes)));
                break;
            case RequestStream::Item::Kind::Unreadable:
                takeUnread(context_.handler.unreadable(QLatin1String(item.encoding)),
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
    if (closeWhenWritten_)
        return;
    log(what);
    ++requestsTaken_;
    enqueue(OutgoingMessage::framed(answer.document), answer.replyName, context_.options.delayMs);
    closeWhenWritten_ = context_.options.closeAfter > 0 && requestsTaken_ >= context_.options.closeAfter;
}

void ClientSession::takeDocument(std::string_view document)
{
    // Once the last request to answer has come, what follows is not read.
    if (closeWhenWritten_)
        return;
    ++requestsTaken_;
    closeWhenWritten_ = context_.options.closeAfter > 0 && requestsTaken_ >= context_.options.closeAfter;

    Answer answer = context_.handler.answer(document);
    const QString requestName = answer.requestName.isEmpty() ? QStringLiteral("(unreadable)")
                                                             : ActivityLog::printable(answer.requestName);
    log(QStringLiteral("request %1, %2 bytes").arg(requestName).arg(qulonglong(document.size())));
    if (context_.options.floodBytes > 0) {
        enqueue(FloodReply::message(context_.options.floodBytes, context_.options.floodShape),
                QStringLiteral("Flood"), context_.options.delayMs);
    } else {
        enqueue(OutgoingMessage::framed(answer.document), answer.replyName, context_.options.delayMs);
    }
}

void ClientSession::enqueue(OutgoingMessage message, const QString &name, int delayMs)
{
    outgoing_.push_back({std::move(message), name, QDeadlineTimer(delayMs), false});
}

void ClientSession::writeOutgoing()
{
    if (pause_.isActive() || socket_->state() != QAbstractSocket::ConnectedState)
        return;
    const qint64 chunk = context_.options.chunkBytes;
    while (!outgoing_.empty()) {
        Pending &front = outgoing_.front();
        if (!front.started) {
            const qint64 wait = front.due.remainingTime();
            if (wait > 0) {
                pause_.start(int(wait));
                return;
            }
            front.started = true;
        }
        if (socket_->bytesToWrite() >= kWriteHighWater)
            return; // bytesWritten brings us back
        socket_->write(front.message.takePiece(chunk > 0 ? chunk : kWritePieceBytes));
        if (front.message.atEnd()) {
            log(QStringLiteral("reply %1, %2 bytes").arg(front.name).arg(front.message.totalBytes()));
            outgoing_.pop_front();
            if (readPaused_)
                scheduleRead();
        }
        if (chunk > 0) {
            socket_->flush();
            pause_.start(kChunkGapMs);
            return;
        }
    }
    if (closeWhenWritten_) {
        log(QStringLiteral("closing after %1 requests").arg(requestsTaken_));
        socket_->disconnectFromHost(); // sends what is still buffered first
    }
}

void ClientSession::scheduleRead()
{
    // Queued, not called, so reading and writing never recurse into each other.
    readPaused_ = false;
    if (readScheduled_)
        return;
    readScheduled_ = true;
    QMetaObject::invokeMethod(this, &ClientSession::readIncoming, Qt::QueuedConnection);
}

void ClientSession::closed()
{
    log(QStringLiteral("closed"));
    pause_.stop();
    deleteLater();
}
