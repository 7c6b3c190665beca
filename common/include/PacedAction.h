#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Work done at most once per interval, however often it is asked for: asked
// for sooner, it runs once, when the interval is over. A flood of small
// pieces then costs one repaint, count or delivery per interval instead of
// one per piece, and the last piece is never left waiting.
class PacedAction : public QObject {
    Q_OBJECT

public:
    PacedAction(int intervalMs, std::function<void()> action, QObject *parent = nullptr);

    // Runs the action now if the interval has passed since it last ran, and
    // once the interval is over otherwise.
    void request();
    // Runs the action now.
    void runNow();
    // The action's work was done another way (a paint that came anyway): the
    // interval starts again and nothing is left to run.
    void done();
    bool isPending() const { return m_timer.isActive(); }
    // The interval from the next run on.
    void setInterval(int intervalMs) { m_intervalMs = intervalMs; }

private:
    std::function<void()> m_action;
    int m_intervalMs;
    QElapsedTimer m_sinceRun;
    QTimer m_timer;
};
