/*
 * An eventfd carries the wake-up: wake() adds one to its counter from any thread, and the owner's
 * notifier reads the counter and emits woken() once for all wakes that came before.
 */
#include "ThreadWakeUp.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

ThreadWakeUp::ThreadWakeUp(QObject *parent) : QObject(parent), m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_fd < 0)
        qFatal("cannot create the eventfd that wakes the window for a worker's results");
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        std::uint64_t count = 0;
        // Reading resets the counter to zero; unread, the descriptor would stay readable and the
        // notifier would fire again and again.
        [[maybe_unused]] const ssize_t n = ::read(m_fd, &count, sizeof count);
        emit woken();
    });
}

ThreadWakeUp::~ThreadWakeUp()
{
    m_notifier->setEnabled(false);
    ::close(m_fd);
}

void ThreadWakeUp::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
}
