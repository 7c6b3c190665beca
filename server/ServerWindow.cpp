/*
 * Provides a read-only, non-wrapping log view capped at 1000 lines. addLine only queues a line and
 * starts a 100 ms single-shot timer if it is idle. When the timer fires, the whole batch is shown
 * in one append.
 */
#include "ServerWindow.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

constexpr int kShownLines = 1000;

} // namespace

ServerWindow::ServerWindow(QWidget *parent) : QWidget(parent), m_lines(new QPlainTextEdit(this))
{
    setWindowTitle(QStringLiteral("QIRO sample server"));
    m_lines->setReadOnly(true);
    m_lines->setMaximumBlockCount(kShownLines);
    m_lines->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_lines);
    resize(560, 320);

    m_showTimer.setSingleShot(true);
    m_showTimer.setInterval(100);
    connect(&m_showTimer, &QTimer::timeout, this, &ServerWindow::showPendingLines);
}

void ServerWindow::addLine(const QString &line)
{
    m_pending.append(line);
    // Dropping the oldest queued line keeps the queue within what the view could show anyway.
    if (m_pending.size() > kShownLines)
        m_pending.removeFirst();
    if (!m_showTimer.isActive())
        m_showTimer.start();
}

void ServerWindow::showPendingLines()
{
    m_lines->appendPlainText(m_pending.join(QLatin1Char('\n')));
    m_pending.clear();
}
