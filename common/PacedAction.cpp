/*
 * request() runs the action at once when the interval has passed, or else arms one single-shot
 * timer for the time left; runNow() and done() both restart the interval.
 */
#include "PacedAction.h"

PacedAction::PacedAction(int intervalMs, std::function<void()> action, QObject *parent)
    : QObject(parent), m_action(std::move(action)), m_intervalMs(intervalMs)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PacedAction::runNow);
    m_sinceRun.start();
}

void PacedAction::request()
{
    const qint64 since = m_sinceRun.elapsed();
    if (since >= m_intervalMs)
        runNow();
    else if (!m_timer.isActive())
        m_timer.start(int(m_intervalMs - since));
}

void PacedAction::runNow()
{
    // Done before the action, so an action that calls request() again waits a full interval.
    done();
    m_action();
}

void PacedAction::done()
{
    m_timer.stop();
    m_sinceRun.restart();
}
