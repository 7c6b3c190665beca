#include "DirectPage.h"

#include "ClientConnection.h"
#include "ClientSocket.h"
#include "QuilletError.h"
#include "RequestReader.h"
#include "ServerAddress.h"

#include <functional>
#include <iterator>

DirectPage::DirectPage(QObject *parent)
    : QObject(parent), sockClient(new ClientSocket(this)), m_reader(new RequestReader(this))
{
    sockClient->setObjectName(QStringLiteral("sockClient"));
    QObject::connect(m_reader, &RequestReader::failed, this, &DirectPage::sendFailed);
    // What arrives is decoded beside the window, as it is read.
    sockClient->setArrival(ClientConnection::Arrival::Text);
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
    sockClient->setActive(false);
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
    // The template goes out as a text, the documents as read, as streams.
    if (request == RequestDocuments::Request::SetClientProps)
        requireConnection().sendText(document);
    else
        requireConnection().sendStream(std::move(document));
}

void DirectPage::connectionEstablished(ClientConnection *connection)
{
    m_activeConnection = connection;
}

void DirectPage::connectionEnded(ClientConnection *connection)
{
    if (connection == m_activeConnection)
        m_activeConnection = nullptr;
}

void DirectPage::takeArrived(ClientConnection *connection)
{
    const ReceivedText text = connection->takeText();
    if (!text.isEmpty())
        emit textArrived(text);
}
