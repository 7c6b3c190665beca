#pragma once

#include <QObject>

class QSocketNotifier;

// A wake-up that the thread owning it hears from any other thread: a worker
// leaves its results under a lock of its own and calls wake(); the owner's
// thread gets woken() from its event loop and takes them. An eventfd carries
// it, not a queued call, so that nothing the worker allocates is freed or read
// by the owner behind a reference count the sanitizers cannot see in Qt.
class ThreadWakeUp : public QObject {
    Q_OBJECT

public:
    explicit ThreadWakeUp(QObject *parent = nullptr);
    ~ThreadWakeUp() override;

    // From any thread; wake-ups that come before the owner hears them are one.
    void wake();

signals:
    void woken();

private:
    int m_fd;
    QSocketNotifier *m_notifier;
};
