#include "LibraryPage.h"

#include "ForegroundWindow.h"
#include "PacedAction.h"
#include "QiroLibrary.h"
#include "QuilletError.h"
#include "ReplyHistory.h"
#include "RequestReader.h"
#include "ServerAddress.h"
#include "ThreadWakeUp.h"

#include <functional>
#include <iterator>

namespace {

// While a flood is still queued, the count is shown at the pace of the screen.
constexpr int kCountPacingMs = 16;

// How often a standing connection is looked at, to list a close by the server:
// the library tells of it only through QIROConnected.
constexpr int kConnectionWatchMs = 250;

QString serverName()
{
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(ServerAddress::kHost)).arg(ServerAddress::kPort);
}

} // namespace

LibraryPage::LibraryPage(const QiroLibrary &library, QObject *parent)
    : QObject(parent), m_library(library), m_receiver(new LibraryReceiver(this)), m_reader(new RequestReader(this)),
      m_replies(new history::ReplyHistory(history::ReplyHistory::Feed::Messages, this)),
      m_connectionWatch(new QTimer(this)),
      m_countShown(new PacedAction(
          kCountPacingMs, [this] { emit receivedCountChanged(m_receivedCount); }, this)),
      m_connectDone(new ThreadWakeUp(this))
{
    QObject::connect(m_receiver, &LibraryReceiver::messagesArrived, this, &LibraryPage::LibraryReceive);
    QObject::connect(m_connectDone, &ThreadWakeUp::woken, this, [this] { finishConnect(m_connectResult); });
    QObject::connect(m_reader, &RequestReader::failed, this, &LibraryPage::sendFailed);
    m_connectionWatch->setInterval(kConnectionWatchMs);
    QObject::connect(m_connectionWatch, &QTimer::timeout, this, &LibraryPage::watchConnection);
    // The history hears of each message where the receiver takes it, beside the
    // window; the receiver goes first, with its thread, as the page's first child.
    m_receiver->setWatch([history = m_replies](std::string_view bytes, const std::vector<std::uint32_t> &ends,
                                               const std::vector<std::int64_t> &times) {
        history->messagesReceived(bytes, ends, times);
    });
}

LibraryPage::~LibraryPage()
{
    endConnectWithAutoStart();
}

void LibraryPage::startStep()
{
    m_receivedCount = 0;
    m_library.debugEnable(0);
}

void LibraryPage::stopStep()
{
    disconnect();
    endConnectWithAutoStart();
}

void LibraryPage::endConnectWithAutoStart()
{
    if (!m_connectThread.joinable())
        return;
    // The library's disconnect closes a question still open and makes the
    // connect give up, so the join waits for nobody. The disconnect after it
    // closes a connection made just before the first one.
    disconnect();
    m_connectThread.join();
    disconnect();
}

void LibraryPage::registerReceive()
{
    m_library.registerReceive(&LibraryReceiver::LibraryReceive);
}

bool LibraryPage::connect()
{
    registerReceive();
    // Connecting closes a connection whose callback may wait for the window.
    bool connected = false;
    {
        const LibraryReceiver::Release release;
        connected = m_library.connect(ServerAddress::kHost, ServerAddress::kPort);
    }
    connectionResult(connected);
    return connected;
}

void LibraryPage::connectionResult(bool connected)
{
    m_replies->connectionEvent(connected ? QStringLiteral("connected to %1").arg(serverName())
                                         : QStringLiteral("not connected: no connection to %1").arg(serverName()));
    m_connected = connected;
    if (connected)
        m_connectionWatch->start();
    else
        m_connectionWatch->stop();
}

void LibraryPage::watchConnection()
{
    if (m_library.isConnected())
        return;
    m_connectionWatch->stop();
    m_connected = false;
    m_replies->connectionEvent(QStringLiteral("closed by the server"));
}

void LibraryPage::connectWithAutoStart(qint32 mode)
{
    if (m_connecting)
        return;
    registerReceive();
    if (m_connectThread.joinable())
        m_connectThread.join();
    m_connecting = true;
    emit connectingChanged(true);
    m_connectThread = std::thread([this, mode] {
        bool connected = false;
        {
            const LibraryReceiver::Release release;
            connected = m_library.connectWithAutoStart(ServerAddress::kHost, ServerAddress::kPort, mode);
        }
        // The page outlives this thread (its destructor joins it); the result
        // is shown on the GUI thread.
        m_connectResult = connected;
        m_connectDone->wake();
    });
}

void LibraryPage::finishConnect(bool connected)
{
    connectionResult(connected);
    m_connecting = false;
    emit connectingChanged(false);
    emit connectFinished(connected);
}

bool LibraryPage::startServer()
{
    return m_library.startServer();
}

void LibraryPage::disconnect()
{
    // A callback waiting for the window to take messages lets the library's
    // thread end, which the disconnect waits for.
    {
        const LibraryReceiver::Release release;
        m_library.disconnect();
    }
    if (m_connected) {
        m_connected = false;
        m_connectionWatch->stop();
        m_replies->connectionEvent(QStringLiteral("disconnected"));
    }
}

void LibraryPage::debugChange(qint32 level)
{
    m_library.debugEnable(level);
}

void LibraryPage::sendDocument(RequestDocuments::Request request, quint32 ownHandle)
{
    if (!m_library.isConnected()) {
        notSent(request);
        return;
    }
    m_library.debugWrite("..setting client properties..");
    m_reader->read({request}, ownHandle, std::bind_front(&LibraryPage::sendText, this));
}

void LibraryPage::SendManyViaLibrary(quint32 ownHandle)
{
    m_reader->read({std::begin(RequestDocuments::kGetMany), std::end(RequestDocuments::kGetMany)}, ownHandle,
                   std::bind_front(&LibraryPage::sendText, this));
}

bool LibraryPage::isSending() const
{
    return m_reader->isBusy();
}

void LibraryPage::sendText(RequestDocuments::Request request, const QByteArray &SendBuffer)
{
    // The library takes a NUL-terminated text: a NUL inside the document would cut
    // it short on the wire, so such a document is refused rather than sent cut off.
    if (SendBuffer.contains('\0'))
        throw QuilletError(QStringLiteral("%1 holds a NUL byte and cannot be sent through the client library")
                               .arg(RequestDocuments::path(RequestDocuments::fileOf(request))));
    // Without a connection the library ignores the send; the history says so.
    // Told before it goes: the library's thread may hand over the answer
    // before this thread would come back from the send.
    const bool connected = m_library.isConnected();
    if (connected)
        m_replies->requestSent(QString::fromLatin1(RequestDocuments::nameOf(request)));
    else
        notSent(request);
    m_library.send(SendBuffer);
}

void LibraryPage::notSent(RequestDocuments::Request request)
{
    m_replies->connectionEvent(
        QStringLiteral("not connected: %1 not sent").arg(QString::fromLatin1(RequestDocuments::nameOf(request))));
}

void LibraryPage::LibraryReceive(const LibraryReceiver::Delivery &messages)
{
    // Shown, counted and checked for the greeting beside the window already:
    // here they only go to the pane, the count and Set Focus, in that order.
    m_receivedCount = qint32(quint32(m_receivedCount) + quint32(messages.messages));
    if (messages.serviceWindow)
        m_serviceWindow = *messages.serviceWindow;
    emit messagesShown(messages.text);
    showCount();
    if (messages.greeted)
        emit greetingRecognised();
}

void LibraryPage::showCount()
{
    // The last block of a burst shows its count at once.
    if (LibraryReceiver::queuedBytes() == 0)
        m_countShown->runNow();
    else
        m_countShown->request();
}

void LibraryPage::setFocus()
{
    if (m_serviceWindow == 0)
        return;
    if (bringWindowToFront(static_cast<quint32>(m_serviceWindow)) == ForegroundRequest::NotX11)
        m_library.debugWrite("Set Focus: the display is not an X11 display; the server window stays where it is");
}
