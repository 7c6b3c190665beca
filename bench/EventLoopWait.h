#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

// Runs the event loop until `done()` holds or `giveUpMs` have passed, the way
// the window's own loop runs: asleep while nothing happens. (processEvents
// with a time limit never waits for events: a loop of it keeps the thread
// busy, which is no figure of the window's own.) `done` is looked at whenever
// `sender` emits `signal`, so what a benchmark times ends with it, and a few
// times a second besides.
template <typename Sender, typename Signal, typename Done>
void runEventLoopUntil(const Sender *sender, Signal signal, Done done, qint64 giveUpMs)
{
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    auto look = [&] {
        if (done() || waited.elapsed() >= giveUpMs)
            loop.quit();
    };
    QObject::connect(sender, signal, &loop, look, Qt::QueuedConnection);
    QTimer now_and_then;
    QObject::connect(&now_and_then, &QTimer::timeout, &loop, look);
    now_and_then.start(100);
    if (!done())
        loop.exec();
}
