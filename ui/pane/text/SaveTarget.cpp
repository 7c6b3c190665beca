#include "SaveTarget.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

// How often a write that waits for a slow reader looks whether it was cancelled.
constexpr int kCancelCheckMs = 50;

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A pipe whose reader went away raises SIGPIPE in the writing thread, which
// would end the program. While one of these stands, the signal waits blocked
// in this thread; one that a write raised is taken away again, so the write
// only fails with EPIPE.
class SigpipeHeld {
public:
    SigpipeHeld()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_before);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    SigpipeHeld(const SigpipeHeld &) = delete;
    SigpipeHeld &operator=(const SigpipeHeld &) = delete;
    ~SigpipeHeld()
    {
        if (m_raised && !m_wasPending) {
            const timespec now{};
            while (sigtimedwait(&m_pipe, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
    }
    void raised() { m_raised = true; }

private:
    sigset_t m_pipe;
    sigset_t m_before;
    bool m_wasPending = false;
    bool m_raised = false;
};

} // namespace

SaveTarget::SaveTarget(const QString &path) : m_path(path) {}

SaveTarget::~SaveTarget()
{
    closeInPlace();
}

bool SaveTarget::open()
{
    // One open says what the name is, through every link: O_NONBLOCK makes a
    // pipe nobody reads fail at once (ENXIO) instead of waiting for a reader,
    // O_NOCTTY keeps a terminal from becoming ours, and without O_CREAT or
    // O_TRUNC nothing is made or emptied. What is then written in place is
    // written through this very descriptor, so nothing swapped in after the
    // look can receive it.
    const QByteArray name = QFile::encodeName(m_path);
    const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat status {};
        // No such name (or a link to none) is a new file; a program that runs
        // from the file (ETXTBSY) is replaced as any regular file is.
        if (error != ENOENT && error != ETXTBSY) {
            if (error == ENXIO && ::stat(name.constData(), &status) == 0 && S_ISFIFO(status.st_mode))
                m_error = QStringLiteral("Nothing reads from this pipe");
            else if (error == ENXIO && ::stat(name.constData(), &status) == 0 && S_ISSOCK(status.st_mode))
                m_error = QStringLiteral("Is a socket");
            else
                m_error = systemText(error);
            return false;
        }
    } else {
        struct stat status {};
        if (::fstat(fd, &status) != 0) {
            m_error = systemText(errno);
            ::close(fd);
            return false;
        }
        if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
            m_fd = fd;
            return true;
        }
        ::close(fd);
        if (S_ISBLK(status.st_mode)) {
            // A disk named by a slip in the dialog is not worth a reply.
            m_error = QStringLiteral("Is a block device");
            return false;
        }
    }
    m_replaced = std::make_unique<QSaveFile>(m_path);
    if (!m_replaced->open(QIODevice::WriteOnly)) {
        m_error = m_replaced->errorString();
        return false;
    }
    return true;
}

bool SaveTarget::write(QByteArrayView bytes, const std::atomic<bool> &cancel)
{
    if (writesInPlace())
        return writeInPlace(bytes, cancel);
    if (m_replaced->write(bytes.data(), bytes.size()) != bytes.size()) {
        m_error = m_replaced->errorString();
        return false;
    }
    return true;
}

bool SaveTarget::writeInPlace(QByteArrayView bytes, const std::atomic<bool> &cancel)
{
    SigpipeHeld sigpipe;
    const char *at = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        if (cancel)
            return false;
        const ssize_t written = ::write(m_fd, at, std::size_t(left));
        if (written > 0) {
            at += written;
            left -= written;
            continue;
        }
        // A device that takes nothing more is full.
        const int error = written < 0 ? errno : ENOSPC;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            pollfd ready{m_fd, POLLOUT, 0};
            ::poll(&ready, 1, kCancelCheckMs);
            continue;
        }
        if (error == EPIPE)
            sigpipe.raised();
        m_error = systemText(error);
        return false;
    }
    return true;
}

bool SaveTarget::commit()
{
    if (!writesInPlace()) {
        if (m_replaced->commit())
            return true;
        m_error = m_replaced->errorString();
        return false;
    }
    // A character device may report what it could not write only now.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR) {
        m_error = systemText(errno);
        return false;
    }
    return true;
}

void SaveTarget::cancelWriting()
{
    if (m_replaced)
        m_replaced->cancelWriting();
    closeInPlace();
}

void SaveTarget::closeInPlace()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}
