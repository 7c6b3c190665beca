#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// The longest time the event loop went without running a 1 ms timer: the
// longest the GUI thread was blocked while it runs, to within a millisecond.
// (A coarser timer adds its interval: with 10 ms, a block of B ms could show
// as anything up to B + 10.)
class StallMeter {
public:
    StallMeter()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.start(1);
        m_clock.start();
    }
    qint64 longestMs() const { return m_longest / 1000000; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};
