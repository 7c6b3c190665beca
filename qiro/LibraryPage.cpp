#include "LibraryPage.h"

#include "QuilletError.h"
#include "ForegroundWindow.h"
#include "GreetingCheck.h"
#include "PacedAction.h"
#include "QiroLibrary.h"
#include "RequestReader.h"
#include "ServerAddress.h"
#include "ThreadWakeUp.h"

#include <cstring>
#include <functional>
#include <iterator>

namespace {

// While a flood is still queued, the count is shown at the pace of the screen.
constexpr int kCountPacingMs = 16;

// The next "Hello" at or after `from`, or -1. A greeting is rare and replies
// may be long: memchr finds each 'H' at the speed of memory, where a general
// substring search costs several times the pane's own work for a block.
qsizetype indexOfHello(QByteArrayView bytes, qsizetype from)
{
    constexpr QByteArrayView hello("Hello");
    const char *const end = bytes.data() + bytes.size();
    for (const char *at = bytes.data() + from; end - at >= hello.size(); ++at) {
        at = static_cast<const char *>(std::memchr(at, 'H', std::size_t(end - at) - std::size_t(hello.size() - 1)));
        if (!at)
            return -1;
        if (std::memcmp(at + 1, hello.data() + 1, std::size_t(hello.size() - 1)) == 0)
            return at - bytes.data();
    }
    return -1;
}

} // namespace

LibraryPage::LibraryPage(const QiroLibrary &library, QObject *parent)
    : QObject(parent), m_library(library), m_receiver(new LibraryReceiver(this)), m_reader(new RequestReader(this)),
      m_countShown(new PacedAction(
          kCountPacingMs, [this] { emit receivedCountChanged(m_receivedCount); }, this)),
      m_connectDone(new ThreadWakeUp(this))
{
    QObject::connect(m_receiver, &LibraryReceiver::messagesArrived, this, &LibraryPage::LibraryReceive);
    QObject::connect(m_connectDone, &ThreadWakeUp::woken, this, [this] { finishConnect(m_connectResult); });
    QObject::connect(m_reader, &RequestReader::failed, this, &LibraryPage::sendFailed);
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
    const LibraryReceiver::Release release;
    return m_library.connect(ServerAddress::kHost, ServerAddress::kPort);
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
    const LibraryReceiver::Release release;
    m_library.disconnect();
}

void LibraryPage::debugChange(qint32 level)
{
    m_library.debugEnable(level);
}

void LibraryPage::sendDocument(RequestDocuments::Request request, quint32 ownHandle)
{
    if (!m_library.isConnected())
        return;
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
    m_library.send(SendBuffer);
}

void LibraryPage::LibraryReceive(const LibraryReceiver::Block &messages)
{
    // A block of messages goes to the pane as one piece, joined as they came;
    // each is decoded on its own, counted and checked for the greeting in order.
    const QByteArrayView bytes(messages.bytes().data(), qsizetype(messages.bytes().size()));
    const std::vector<std::uint32_t> &ends = messages.ends();
    auto message = [&](std::size_t index) {
        const std::uint32_t start = index == 0 ? 0 : ends[index - 1];
        return QByteArray::fromRawData(bytes.data() + start, qsizetype(ends[index] - start));
    };

    // Plain ASCII decodes to itself: all the messages go to the pane as they
    // are. ASCII in CR LF lines goes as Latin-1 with its CRs taken out;
    // anything else is decoded message by message.
    const bool plain = ReceivedTextDecoder::isPlainText(bytes);
    bool latin1 = !plain;
    m_shownLatin1.resize(0);
    for (std::size_t i = 0; latin1 && i < ends.size(); ++i) {
        latin1 = m_decoder.decodeAsciiLines(message(i), m_shownLatin1);
        m_decoder.finish(); // each message is a stream of its own
    }
    m_shown.resize(0);
    if (!plain && !latin1) {
        for (std::size_t i = 0; i < ends.size(); ++i) {
            m_decoder.decodeAppend(message(i), m_shown);
            m_shown += m_decoder.finish();
        }
    }
    // The count is the library's 32-bit integer; past its range it wraps.
    m_receivedCount = qint32(quint32(m_receivedCount) + quint32(ends.size()));

    // Only a message whose first "Hello" stands where a greeting's does needs the
    // whole check: one search through the block finds them.
    bool greeting = false;
    std::size_t index = 0;
    for (qsizetype at = indexOfHello(bytes, 0); at >= 0 && index < ends.size();) {
        while (index < ends.size() && qsizetype(ends[index]) <= at)
            ++index;
        if (index == ends.size())
            break;
        const GreetingCheckResult check = checkGreeting(message(index));
        if (check.kind == GreetingCheckResult::Kind::Handle) {
            m_serviceWindow = check.handle;
            greeting = true;
        } else if (check.kind == GreetingCheckResult::Kind::UnreadableHandle) {
            m_serviceWindow = 0;
        }
        // On to the first "Hello" of a later message.
        at = indexOfHello(bytes, qsizetype(ends[index]));
        ++index;
    }
    if (plain)
        emit messagesShown(QLatin1StringView(bytes.data(), bytes.size()));
    else if (latin1)
        emit messagesShown(QLatin1StringView(m_shownLatin1));
    else
        emit messagesShown(QStringView(m_shown));
    showCount();
    if (greeting)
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
