/*
 * Shows a long edit's progress in a strip laid over the pane's bottom edge. start() arms a
 * half-second timer, advance() records progress and moves the bar at most every 100 ms once the
 * strip shows, and finish() stops the timer and hides the strip, so an edit ending within half a
 * second never shows it. The strip's Cancel asks the document to cancel its long edit.
 */
#include "LongEditProgress.h"

#include "TextDocument.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>

#include <QFrame>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QToolButton>

namespace {

// Shorter edits come and go without a strip.
constexpr int kShowAfterMs = 500;
// The bar moves at most this often.
constexpr int kUpdateMs = 100;
// The bar's steps: a gigabyte in thousandths.
constexpr int kSteps = 1000;

} // namespace

LongEditProgress::LongEditProgress(QAbstractScrollArea *pane, TextDocument &document) : QObject(pane), m_pane(pane)
{
    // Made now, hidden: made when first needed, it would cost a frame or two
    // in the middle of the edit.
    m_strip = new QFrame(m_pane);
    m_strip->setObjectName(QStringLiteral("longEditProgress"));
    m_strip->setFrameShape(QFrame::StyledPanel);
    m_strip->setAutoFillBackground(true);
    m_strip->hide();
    auto *layout = new QHBoxLayout(m_strip);
    layout->setContentsMargins(4, 2, 4, 2);
    m_bar = new QProgressBar(m_strip);
    m_bar->setRange(0, kSteps);
    m_bar->setAccessibleName(QCoreApplication::translate("TextPane", "Putting the text in"));
    auto *cancel = new QToolButton(m_strip);
    cancel->setText(QCoreApplication::translate("TextPane", "Cancel"));
    cancel->setAccessibleName(QCoreApplication::translate("TextPane", "Cancel"));
    // The connection goes with the pane; the document is captured by reference, so it has to live
    // as long as the pane.
    connect(cancel, &QToolButton::clicked, m_pane, [&document] { document.cancelLongEdit(); });
    layout->addWidget(m_bar, 1);
    layout->addWidget(cancel);
    m_showTimer.setSingleShot(true);
    m_showTimer.setInterval(kShowAfterMs);
    connect(&m_showTimer, &QTimer::timeout, this, &LongEditProgress::show);
}

LongEditProgress::~LongEditProgress() = default;

void LongEditProgress::start(qsizetype total)
{
    // A total of zero or less counts as one, so the bar's division never divides by zero.
    m_total = std::max<qsizetype>(total, 1);
    m_done = 0;
    m_showTimer.start();
}

void LongEditProgress::advance(qsizetype done)
{
    m_done = done;
    // Before the strip shows only m_done moves; show() sets the bar to where the edit has got to.
    if (isShown() && m_sinceUpdate.elapsed() >= kUpdateMs) {
        m_sinceUpdate.restart();
        // Thousandths of the total, held below the last step so the bar never looks full mid-edit:
        // 750 of 1000 gives 750, and done equal to total gives 999.
        m_bar->setValue(int(std::min<qsizetype>(m_done * kSteps / m_total, kSteps - 1)));
    }
}

void LongEditProgress::finish()
{
    m_showTimer.stop();
    m_strip->hide();
}

bool LongEditProgress::isShown() const
{
    return m_strip->isVisible();
}

void LongEditProgress::place()
{
    const QRect area = m_pane->viewport()->geometry();
    const int height = m_strip->sizeHint().height();
    // QRect::bottom() is one less than top plus height, hence the + 1, so the strip's bottom meets
    // the viewport's.
    m_strip->setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
}

void LongEditProgress::show()
{
    m_bar->setValue(int(std::min<qsizetype>(m_done * kSteps / m_total, kSteps - 1)));
    place();
    m_strip->show();
    // The viewport is another child of the pane; raising keeps the strip drawn above it.
    m_strip->raise();
    // Started here, so the first advance after showing waits 100 ms before moving the bar.
    m_sinceUpdate.start();
}
