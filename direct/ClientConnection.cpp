#include "ClientConnection.h"

#include "ConnectionIo.h"
#include "PacedAction.h"
#include "SocketErrorText.h"
#include "ThreadWakeUp.h"

#include <cerrno>

namespace {

// While a flood pours in, the window takes what arrived this often at most:
// each time costs it the same, however much came meanwhile.
constexpr int kDeliveryPacingMs = 2;

QString errorMessage(const std::optional<ConnectionIo::Failure> &failure)
{
    using namespace SocketErrorText;
    using Stage = ConnectionIo::Failure::Stage;
    if (!failure)
        return {}; // the server closing the connection is the normal end of a session
    switch (failure->stage) {
    case Stage::Lookup:
        return ofCall(lookupFailure(), QStringLiteral("ASync Lookup"));
    case Stage::Connect:
        return asynchronous(failure->error);
    case Stage::Connected:
        break;
    }
    return ofCall(ofErrno(failure->error), failure->whileSending ? QStringLiteral("send") : QStringLiteral("recv"));
}

} // namespace

ClientConnection::ClientConnection(const QString &host, quint16 port, Arrival arrival, QObject *parent,
                                   const ConnectionWatch &watch)
    : QObject(parent), m_woken(new ThreadWakeUp(this)), m_delivery(new PacedAction(
                                                            kDeliveryPacingMs, [this] { deliver(); }, this)),
      m_io(std::make_unique<ConnectionIo>(
          host, port, arrival == Arrival::Text, [this] { m_woken->wake(); }, watch))
{
    connect(m_woken, &ThreadWakeUp::woken, m_delivery, &PacedAction::request);
}

ClientConnection::~ClientConnection() = default;

void ClientConnection::deliver()
{
    m_delivery->done();
    if (m_stage == Stage::Ended)
        return;
    const ConnectionIo::News news = m_io->takeNews();
    if (news.connected && m_stage == Stage::Opening) {
        m_stage = Stage::Connected;
        emit established();
    }
    // A handler may have closed the connection: then nothing more is told.
    if (news.arrived && m_stage == Stage::Connected)
        emit dataArrived();
    if (news.ended && m_stage != Stage::Ended) {
        const QString message = errorMessage(news.failure);
        m_refused = news.failure && news.failure->stage == ConnectionIo::Failure::Stage::Connect &&
                    news.failure->error == ECONNREFUSED;
        const bool wasConnected = close();
        emit ended(wasConnected, message);
    }
}

void ClientConnection::receiveInto(QByteArray &bytes)
{
    m_io->takeBytes(bytes);
}

ReceivedText ClientConnection::takeText()
{
    return m_io->takeText();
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
    m_io->send(std::move(document));
}

qint64 ClientConnection::bytesToWrite() const
{
    return m_io->unsentBytes();
}

bool ClientConnection::wasRefused() const
{
    return m_refused;
}

bool ClientConnection::close()
{
    const bool wasConnected = m_stage == Stage::Connected;
    m_stage = Stage::Ended;
    m_io->stop();
    return wasConnected;
}
