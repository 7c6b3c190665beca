#include "ClientConnection.h"

#include "SocketErrorText.h"

#include <QNetworkProxy>
#include <QTcpSocket>

namespace {

// Enough for the system to keep the line busy, small enough that a document of
// many megabytes is not copied into the socket's buffer in one go.
constexpr qint64 kSocketBufferTarget = 1 << 20;
constexpr qsizetype kPieceBytes = 256 << 10;

// What one read takes from the system at most. The window decodes and stores
// each read on the GUI thread; a bounded read keeps that step short while a
// huge reply pours in, and the rest waits in the system's buffer meanwhile.
// Half a megabyte is 2-5 ms of work (a megabyte's reads blocked the window
// for up to 14 ms at a time); smaller reads cost throughput.
constexpr qint64 kReadBufferBytes = qint64(512) << 10;

} // namespace

ClientConnection::ClientConnection(const QString &host, quint16 port, QObject *parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
{
    // The connection goes straight to the server, whatever proxy the
    // application may have been given.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    m_socket->setReadBufferSize(kReadBufferBytes);
    connect(m_socket, &QTcpSocket::connected, this, &ClientConnection::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &ClientConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &ClientConnection::writeQueued);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &ClientConnection::onError);
    connect(m_socket, &QTcpSocket::disconnected, this, &ClientConnection::scheduleEnd);

    // QTcpSocket may connect, or fail, inside connectToHost (an address from
    // its lookup cache, a refusal on loopback); starting from the event loop
    // keeps every notification out of the caller's setActive(true).
    QMetaObject::invokeMethod(
        this,
        [this, host, port] {
            if (m_stage == Stage::Opening)
                m_socket->connectToHost(host, port);
        },
        Qt::QueuedConnection);
}

ClientConnection::~ClientConnection()
{
    stopSocket();
}

void ClientConnection::receiveInto(QByteArray &bytes)
{
    const qint64 available = m_socket->bytesAvailable();
    bytes.resize(available);
    const qint64 read = available > 0 ? m_socket->read(bytes.data(), available) : 0;
    bytes.resize(std::max<qint64>(read, 0));
}

void ClientConnection::sendText(const QByteArray &text)
{
    // Texts join the same queue as streams, so a text sent after a stream
    // waits for the stream's last byte.
    sendStream(text);
}

void ClientConnection::sendStream(QByteArray document)
{
    if (m_stage != Stage::Connected)
        return;
    m_unsent.append(std::move(document));
    writeQueued();
}

qint64 ClientConnection::bytesToWrite() const
{
    return m_unsent.size() + m_socket->bytesToWrite();
}

bool ClientConnection::close()
{
    const bool wasConnected = m_stage == Stage::Connected;
    m_stage = Stage::Ended;
    stopSocket();
    return wasConnected;
}

void ClientConnection::onConnected()
{
    if (m_stage != Stage::Opening)
        return;
    m_stage = Stage::Connected;
    m_resetProbe.watch(m_socket->socketDescriptor());
    emit established();
}

void ClientConnection::onReadyRead()
{
    if (m_stage == Stage::Connected)
        emit dataArrived();
}

void ClientConnection::onError(QAbstractSocket::SocketError error)
{
    if (m_stage == Stage::Ended)
        return;
    if (!m_failure) {
        const bool connected = m_stage == Stage::Connected;
        m_failure = Failure{error, connected, bytesToWrite() > 0,
                            connected && error == QAbstractSocket::RemoteHostClosedError
                                && m_resetProbe.peerHasReset()};
    }
    scheduleEnd();
}

void ClientConnection::scheduleEnd()
{
    // QAbstractSocket is still at work when it reports an error or a close;
    // the connection is taken down once it has returned to the event loop.
    if (m_endScheduled || m_stage == Stage::Ended)
        return;
    m_endScheduled = true;
    QMetaObject::invokeMethod(this, &ClientConnection::end, Qt::QueuedConnection);
}

void ClientConnection::end()
{
    if (m_stage == Stage::Ended)
        return;
    const QString message = errorMessage();
    const bool wasConnected = close();
    emit ended(wasConnected, message);
}

QString ClientConnection::errorMessage() const
{
    using namespace SocketErrorText;
    if (!m_failure)
        return {};
    const Failure &failure = *m_failure;
    if (!failure.whileConnected) {
        if (failure.error == QAbstractSocket::HostNotFoundError)
            return ofCall(lookupFailure(), QStringLiteral("ASync Lookup"));
        return asynchronous(systemErrorFor(failure.error).number);
    }
    // The server closing the connection is the normal end of a session.
    if (failure.error == QAbstractSocket::RemoteHostClosedError && !failure.peerReset)
        return {};
    return ofCall(systemErrorFor(failure.error), failure.whileSending ? QStringLiteral("send") : QStringLiteral("recv"));
}

void ClientConnection::writeQueued()
{
    while (m_stage == Stage::Connected && !m_unsent.isEmpty() && m_socket->bytesToWrite() < kSocketBufferTarget) {
        const QByteArrayView piece = m_unsent.nextPiece(kPieceBytes);
        const qint64 written = m_socket->write(piece.data(), piece.size());
        if (written <= 0)
            return; // the socket reports the error itself
        m_unsent.consume(qsizetype(written));
    }
}

void ClientConnection::stopSocket()
{
    m_unsent.clear();
    // Aborting makes QTcpSocket report the close; nobody must hear it now.
    m_socket->disconnect(this);
    m_socket->abort();
    m_resetProbe.release();
}
