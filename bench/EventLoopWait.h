#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

// Runs the event loop until `done()` holds or `giveUpMs` have passed, the way
// the window's own loop runs: asleep while nothing happens. (processEvents
// with a time limit never waits for events: a loop of it keeps the thread
// busy, which is no figure of the window's own.) `done` is looked at every
// millisecond, so what a benchmark times ends within one of its end.
template <typename Done>
void runEventLoopUntil(Done done, qint64 giveUpMs)
{
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || waited.elapsed() >= giveUpMs)
            loop.quit();
    });
    check.start(1);
    if (!done())
        loop.exec();
}
