#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

// Waits until `window` is on the screen and painted: on a desktop that comes
// a moment after show(), and the first paint of a whole window is no part of
// what a benchmark measures after it.
inline void waitUntilPainted(QWidget &window)
{
    QElapsedTimer waited;
    waited.start();
    while ((!window.windowHandle() || !window.windowHandle()->isExposed()) && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    window.repaint();
    QCoreApplication::processEvents();
}
