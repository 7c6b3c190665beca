#include "DirectPage.h"

#include "ClientConnection.h"
#include "ClientSocket.h"
#include "QuilletError.h"
#include "ReplyHistory.h"
#include "RequestReader.h"
#include "ServerAddress.h"

#include <functional>
#include <iterator>

namespace {

QString serverName()
{
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(ServerAddress::kHost)).arg(ServerAddress::kPort);
}

} // namespace

DirectPage::DirectPage(QObject *parent)
    : QObject(parent), sockClient(new ClientSocket(this)), m_reader(new RequestReader(this)),
      m_replies(new history::ReplyHistory(history::ReplyHistory::Feed::Stream, this))
{
    sockClient->setObjectName(QStringLiteral("sockClient"));
    QObject::connect(m_reader, &RequestReader::failed, this, &DirectPage::sendFailed);
    // What arrives is decoded beside the window, as it is read.
    sockClient->setArrival(ClientConnection::Arrival::Text);
    // The history hears of the connection and of every read where the bytes are
    // read, on the connection's thread; the socket goes first, with its
    // connections and their threads, as the page's first child.
    sockClient->setWatch(
        {[history = m_replies] { history->connectionEvent(QStringLiteral("connected to %1").arg(serverName())); },
         [history = m_replies](QByteArrayView bytes) {
             history->streamReceived(bytes, history::ReplyHistory::now());
         }});
    QObject::connect(sockClient, &ClientSocket::ended, this, &DirectPage::connectionOutcome);
}

DirectPage::~DirectPage() = default;

void DirectPage::connect()
{
    sockClient->setHost(QString::fromLatin1(ServerAddress::kHost));
    sockClient->setPort(quint16(ServerAddress::kPort));
    sockClient->setActive(true);
}

void DirectPage::disconnect()
{
    const bool wasConnected = m_activeConnection != nullptr;
    sockClient->setActive(false);
    if (wasConnected)
        m_replies->connectionEvent(QStringLiteral("disconnected"));
}

void DirectPage::connectionOutcome(bool wasConnected, const QString &errorMessage, bool refused)
{
    if (refused)
        m_replies->connectionEvent(QStringLiteral("refused: no server on %1").arg(serverName()));
    else if (!errorMessage.isEmpty())
        m_replies->connectionEvent(errorMessage);
    else if (wasConnected)
        m_replies->connectionEvent(QStringLiteral("closed by the server"));
}

ClientConnection &DirectPage::requireConnection() const
{
    if (!m_activeConnection)
        throw QuilletError(QStringLiteral("Not connected to the QIRO server: press Connect first. Nothing was sent."));
    return *m_activeConnection;
}

void DirectPage::send(RequestDocuments::Request request, quint32 ownHandle)
{
    m_reader->read({request}, ownHandle, std::bind_front(&DirectPage::sendNow, this));
}

void DirectPage::SendManyDirect(quint32 ownHandle)
{
    m_reader->read({std::begin(RequestDocuments::kGetMany), std::end(RequestDocuments::kGetMany)}, ownHandle,
                   std::bind_front(&DirectPage::sendNow, this));
}

bool DirectPage::isSending() const
{
    return m_reader->isBusy();
}

void DirectPage::sendNow(RequestDocuments::Request request, QByteArray document)
{
    ClientConnection &connection = requireConnection();
    // Told before it goes: the connection's thread may read the answer before
    // this thread would come back from the send.
    m_replies->requestSent(QString::fromLatin1(RequestDocuments::nameOf(request)));
    // The template goes out as a text, the documents as read, as streams.
    if (request == RequestDocuments::Request::SetClientProps)
        connection.sendText(document);
    else
        connection.sendStream(std::move(document));
}

void DirectPage::connectionEstablished(ClientConnection *connection)
{
    m_activeConnection = connection;
}

void DirectPage::connectionEnded(ClientConnection *connection)
{
    if (connection == m_activeConnection)
        m_activeConnection = nullptr;
    // Every byte of it was read before its end was told.
    m_replies->streamEnded();
}

void DirectPage::takeArrived(ClientConnection *connection)
{
    const ReceivedText text = connection->takeText();
    if (!text.isEmpty())
        emit textArrived(text);
}
