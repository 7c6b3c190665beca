#include "ConnectionIo.h"

#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// What one read takes from the system at most: room enough that a flood is
// read in few calls, little enough to stay in the cache while it is decoded.
constexpr std::size_t kReadBytes = std::size_t(256) << 10;
// What one write hands the system at most, so that a document of many
// megabytes goes out as the socket takes it.
constexpr qsizetype kWriteBytes = qsizetype(256) << 10;

struct AddressesDeleter {
    void operator()(addrinfo *list) const { ::freeaddrinfo(list); }
};

void closeSocket(int &socket)
{
    if (socket >= 0)
        ::close(socket);
    socket = -1;
}

// A peer that is gone, by whichever call notices it first.
int peerGone(int error)
{
    return error == EPIPE ? ECONNRESET : error;
}

} // namespace

ConnectionIo::ConnectionIo(const QString &host, quint16 port, bool decodesText, std::function<void()> wakeWindow,
                           ConnectionWatch watch)
    : m_decodesText(decodesText), m_watch(std::move(watch)), m_wakeWindow(std::move(wakeWindow)),
      m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_wakeFd < 0)
        qFatal("cannot create the eventfd that wakes a connection's thread");
    m_thread = std::thread([this, host, port] { run(host, port); });
}

ConnectionIo::~ConnectionIo()
{
    stop();
    m_thread.join();
    ::close(m_wakeFd);
}

void ConnectionIo::wakeIo()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void ConnectionIo::drainWake()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
}

bool ConnectionIo::stopping()
{
    const std::lock_guard guard(m_lock);
    return m_stop;
}

// ---- The window's side ----------------------------------------------------------

ConnectionIo::News ConnectionIo::takeNews()
{
    const std::lock_guard guard(m_lock);
    News news = m_news;
    m_news.connected = false;
    m_news.arrived = false;
    m_windowWoken = false;
    return news;
}

void ConnectionIo::takeBytes(QByteArray &bytes)
{
    bool roomMade = false;
    {
        const std::lock_guard guard(m_lock);
        bytes.swap(m_bytes);
        m_bytes.resize(0);
        roomMade = std::exchange(m_roomWanted, false);
    }
    if (roomMade)
        wakeIo();
}

ReceivedText ConnectionIo::takeText()
{
    ReceivedText text;
    bool roomMade = false;
    {
        const std::lock_guard guard(m_lock);
        text = std::move(m_text);
        m_text = ReceivedText();
        roomMade = std::exchange(m_roomWanted, false);
    }
    if (roomMade)
        wakeIo();
    return text;
}

void ConnectionIo::send(QByteArray block)
{
    if (block.isEmpty())
        return;
    {
        const std::lock_guard guard(m_lock);
        if (m_stop)
            return;
        m_unsentBytes += block.size();
        m_toSend.push_back(std::move(block));
    }
    wakeIo();
}

void ConnectionIo::stop()
{
    {
        const std::lock_guard guard(m_lock);
        m_stop = true;
        m_toSend.clear();
        m_bytes.clear();
        m_text = ReceivedText();
    }
    m_unsentBytes = 0;
    wakeIo();
}

// ---- The connection's thread ------------------------------------------------------

void ConnectionIo::run(const QString &host, quint16 port)
{
    ::pthread_setname_np(::pthread_self(), "quillet-direct");
    int socket = -1;
    if (!connectTo(host, port, socket))
        return;
    if (m_watch.connected)
        m_watch.connected();
    {
        const std::lock_guard guard(m_lock);
        m_news.connected = true;
    }
    m_wakeWindow();
    serve(socket);
    closeSocket(socket);
}

bool ConnectionIo::connectTo(const QString &host, quint16 port, int &socket)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int lookup = ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found);
    const std::unique_ptr<addrinfo, AddressesDeleter> addresses(found);
    if (stopping())
        return false;
    if (lookup != 0 || !addresses) {
        end(Failure{Failure::Stage::Lookup, 0, false});
        return false;
    }

    // Each address in turn, as the resolver ordered them. A refusal says that
    // nothing listens there; otherwise the first address's error is told.
    int told = 0;
    for (const addrinfo *address = addresses.get(); address; address = address->ai_next) {
        socket =
            ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        int error = socket < 0 ? errno : 0;
        if (error == 0 && ::connect(socket, address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS)
                error = waitForConnect(socket);
        }
        if (error == 0)
            return true;
        closeSocket(socket);
        if (error == EINTR) // the window stopped the connection
            return false;
        if (told == 0 || error == ECONNREFUSED)
            told = error;
    }
    end(Failure{Failure::Stage::Connect, told, false});
    return false;
}

int ConnectionIo::waitForConnect(int socket)
{
    pollfd waits[] = {{socket, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (waits[1].revents) {
            drainWake();
            if (stopping())
                return EINTR;
        }
        if (waits[0].revents) {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                return errno;
            return error;
        }
    }
}

void ConnectionIo::serve(int socket)
{
    bool hungUp = false; // the peer hung up while the thread waited for room to read
    for (;;) {
        bool reading = true;
        {
            const std::lock_guard guard(m_lock);
            if (m_stop)
                return;
            // What the window sent goes out after what is being written, in order.
            for (QByteArray &block : m_toSend)
                m_sending.append(std::move(block));
            m_toSend.clear();
            if (waiting() >= kWaitingBound) {
                m_roomWanted = true;
                reading = false;
            }
        }
        if (reading)
            hungUp = false;
        short events = reading ? POLLIN : 0;
        if (!m_sending.isEmpty() && !hungUp)
            events |= POLLOUT;
        // A negative descriptor is left out: the thread then waits for the window alone.
        pollfd waits[] = {{events != 0 ? socket : -1, events, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            end(Failure{Failure::Stage::Connected, errno, !m_sending.isEmpty()});
            return;
        }
        if (waits[1].revents)
            drainWake();
        const short happened = waits[0].revents;
        if (happened & (POLLIN | POLLERR | POLLHUP)) {
            if (!reading) {
                hungUp = true; // read, and told, once there is room
                continue;
            }
            // Whatever arrived before an error or the end is read first.
            const Reading read = readAvailable(socket);
            if (read == Reading::Ended)
                return;
            if (read == Reading::Drained && (happened & POLLERR)) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
                end(Failure{Failure::Stage::Connected, peerGone(error != 0 ? error : ECONNRESET),
                            !m_sending.isEmpty()});
                return;
            }
        }
        if ((happened & POLLOUT) && !writeQueued(socket))
            return;
    }
}

qsizetype ConnectionIo::waiting() const
{
    return m_decodesText ? m_text.size() : m_bytes.size();
}

ConnectionIo::Reading ConnectionIo::readAvailable(int socket)
{
    m_readBuffer.resize(kReadBytes);
    for (;;) {
        const ssize_t got = ::recv(socket, m_readBuffer.data(), m_readBuffer.size(), 0);
        if (got > 0) {
            arrived(m_readBuffer.data(), got);
            const std::lock_guard guard(m_lock);
            if (m_stop || waiting() >= kWaitingBound)
                return Reading::Paused; // the loop sees to both
            continue;
        }
        if (got == 0) {
            // The server closed the connection: the normal end of a session.
            end(std::nullopt);
            return Reading::Ended;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Reading::Drained;
        end(Failure{Failure::Stage::Connected, peerGone(errno), !m_sending.isEmpty()});
        return Reading::Ended;
    }
}

void ConnectionIo::arrived(const char *bytes, qsizetype count)
{
    if (m_watch.read) {
        // Under the lock: a read the window's close came before is told to nobody.
        const std::lock_guard guard(m_lock);
        if (m_stop)
            return;
        m_watch.read(QByteArrayView(bytes, count));
    }
    ReceivedText text;
    if (m_decodesText) {
        // Decoded and stored here, in one pass, beside the window.
        m_stream.append(QByteArrayView(bytes, count));
        text = m_stream.take();
    }
    bool wake = false;
    {
        const std::lock_guard guard(m_lock);
        if (m_stop)
            return;
        if (m_decodesText)
            m_text.append(std::move(text));
        else
            m_bytes.append(bytes, count);
        m_news.arrived = true;
        wake = !std::exchange(m_windowWoken, true);
    }
    if (wake)
        m_wakeWindow();
}

bool ConnectionIo::writeQueued(int socket)
{
    while (!m_sending.isEmpty()) {
        const QByteArrayView piece = m_sending.nextPiece(kWriteBytes);
        const ssize_t written = ::send(socket, piece.data(), std::size_t(piece.size()), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            end(Failure{Failure::Stage::Connected, peerGone(errno), true});
            return false;
        }
        m_sending.consume(qsizetype(written));
        m_unsentBytes -= written;
    }
    return true;
}

void ConnectionIo::end(std::optional<Failure> failure)
{
    // A character the end cut off still shows, before the end is told.
    if (m_decodesText && (!failure || failure->stage == Failure::Stage::Connected)) {
        m_stream.finish();
        ReceivedText text = m_stream.take();
        if (!text.isEmpty()) {
            const std::lock_guard guard(m_lock);
            m_text.append(std::move(text));
            m_news.arrived = true;
        }
    }
    bool wake = false;
    {
        const std::lock_guard guard(m_lock);
        if (m_stop)
            return;
        m_news.ended = true;
        m_news.failure = failure;
        wake = !std::exchange(m_windowWoken, true);
    }
    if (wake)
        m_wakeWindow();
}
