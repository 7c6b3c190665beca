/*
 * Shows two texts side by side and walks through their differences while a comparison runs in the
 * background. Each side's text comes from a snapshot, from a file read by FileLoad, or from a
 * snapshot of a source pane's store. Once both sides are ready, startComparison builds a
 * TextComparison whose wake callback reaches comparisonChanged through ThreadWakeUp, and that
 * method copies the comparison's state into m_state. Three PacedActions throttle the summary
 * label, the marks on the visible text, and restarts while a source pane keeps changing. m_current
 * indexes the difference selected in both views, with -1 meaning none, and wraps at the ends only
 * once the count is final.
 */
#include "CompareWindow.h"

#include "ComparisonSummary.h"
#include "DifferenceMarks.h"
#include "FileLoad.h"
#include "PacedAction.h"
#include "ReleaseBeside.h"
#include "TextPane.h"
#include "ThreadWakeUp.h"
#include "ViewFill.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

#include <limits>

namespace {

// The label changes at most this often while the differences are counted, so
// a screen reader announces it a few times a second.
constexpr int kSummaryIntervalMs = 250;
// The marks follow scrolling at the screen's pace.
constexpr int kMarksIntervalMs = 16;
// A pane that keeps changing has the comparison start again this often at most.
constexpr int kRestartIntervalMs = 250;

constexpr int kLeft = 0;

// A file's reading, let go of from inside its own signal: it goes once that is
// over, or with the window.
void goesLater(std::unique_ptr<FileLoad> load, QObject *window)
{
    FileLoad *reading = load.release();
    reading->setParent(window);
    reading->deleteLater();
}
constexpr int kRight = 1;

} // namespace

CompareWindow::CompareWindow(CompareSide left, CompareSide right, QWidget *parent)
    : QWidget(parent, Qt::Window), m_summary(new QLabel(this)),
      m_previous(new QPushButton(tr("Previous difference"), this)),
      m_next(new QPushButton(tr("Next difference"), this)), m_cancel(new QPushButton(tr("Cancel"), this)),
      m_summaryPacing(new PacedAction(
          kSummaryIntervalMs, [this] { showSummary(); }, this)),
      m_marksPacing(new PacedAction(
          kMarksIntervalMs, [this] { markInView(); }, this)),
      m_restartPacing(new PacedAction(
          kRestartIntervalMs, [this] { takeTexts(); }, this)),
      m_wakeUp(new ThreadWakeUp(this)), m_fill(new ViewFill(this))
{
    setObjectName(QStringLiteral("compareWindow"));
    setWindowTitle(tr("Compare"));
    // The sources are moved in before sidePanel runs, because sidePanel reads each source's
    // heading and pane.
    m_sides[kLeft].source = std::move(left);
    m_sides[kRight].source = std::move(right);

    m_summary->setObjectName(QStringLiteral("compareSummary"));
    m_summary->setAccessibleDescription(tr("Comparison"));
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_previous->setObjectName(QStringLiteral("previousDifference"));
    m_next->setObjectName(QStringLiteral("nextDifference"));
    m_cancel->setObjectName(QStringLiteral("compareCancel"));
    for (QPushButton *button : {m_previous, m_next, m_cancel})
        button->setAutoDefault(false);
    m_previous->setToolTip(tr("Previous difference (Shift+F7)"));
    m_next->setToolTip(tr("Next difference (F7)"));

    auto *top = new QHBoxLayout;
    top->addWidget(m_summary, 1);
    top->addWidget(m_previous);
    top->addWidget(m_next);
    top->addWidget(m_cancel);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(sidePanel(kLeft));
    splitter->addWidget(sidePanel(kRight));
    splitter->setChildrenCollapsible(false);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(splitter, 1);
    // This needs both views, so it comes after the sidePanel calls.
    setTabOrder(m_sides[kLeft].view, m_sides[kRight].view);

    // Each shortcut is a QAction on the window with WindowShortcut context, so it fires wherever
    // focus is inside this window.
    auto addKey = [this](const QKeySequence &key, const char *name, auto &&act) {
        auto *action = new QAction(this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, act);
        addAction(action);
    };
    addKey(QKeySequence(Qt::Key_F7), "compare-next", [this] { nextDifference(); });
    addKey(QKeySequence(Qt::SHIFT | Qt::Key_F7), "compare-previous", [this] { previousDifference(); });
    addKey(QKeySequence(Qt::Key_Escape), "compare-close", [this] { close(); });
    connect(m_previous, &QPushButton::clicked, this, &CompareWindow::previousDifference);
    connect(m_next, &QPushButton::clicked, this, &CompareWindow::nextDifference);
    connect(m_cancel, &QPushButton::clicked, this, &CompareWindow::cancel);
    connect(m_wakeUp, &ThreadWakeUp::woken, this, &CompareWindow::comparisonChanged);
    // When a view's filled text grows, a selection that could not be shown earlier is tried again.
    // That happens when the selection's end lay past what had been filled; see currentShown in
    // showCurrentIn.
    connect(m_fill, &ViewFill::grew, this, [this](TextPane *view) {
        const int side = view == m_sides[kLeft].view ? kLeft : kRight;
        if (!m_sides[side].currentShown)
            showCurrentIn(side);
        m_marksPacing->request();
    });

    resize(1000, 700);
    // takeTexts may start reading or comparing. showSummary then sets the label's first text at
    // once instead of waiting for a pacer.
    takeTexts();
    showSummary();
    updateButtons();
}

CompareWindow::~CompareWindow()
{
    // The comparison is destroyed before the texts it compared are moved out below.
    m_comparison.reset();
    // The texts, a gigabyte each maybe, go back to the kernel beside the
    // window rather than while it closes.
    m_fill->stop();
    // Each view is emptied, dropping its filled text, before the snapshots leave the window.
    for (Side &s : m_sides)
        s.view->setText(QString());
    // The lambda takes both snapshots by move, so disposing of it through releaseBeside also
    // disposes of the texts.
    releaseBeside([texts = std::array{std::move(m_sides[kLeft].text), std::move(m_sides[kRight].text)}] {});
}

CompareWindow *CompareWindow::open(CompareSide left, CompareSide right, QWidget *parent)
{
    auto *window = new CompareWindow(std::move(left), std::move(right), parent);
    // Closing the window, Escape included, destroys it, so the returned pointer holds only while
    // the window is open.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void CompareWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A resize changes which characters are on screen, so the marks are redone.
    m_marksPacing->request();
}

QColor CompareWindow::differenceBackground()
{
    return QColor(0xff, 0xe3, 0xe3);
}

QColor CompareWindow::changedBackground()
{
    return QColor(0xf5, 0x9a, 0x9a);
}

// Builds one side's heading label and read-only view. A source pane's textChanged is wired to
// sourceChanged, so edits there can restart the comparison.
QWidget *CompareWindow::sidePanel(int side)
{
    Side &s = m_sides[side];
    auto *panel = new QWidget(this);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    s.heading = new QLabel(s.source.heading, panel);
    s.heading->setObjectName(side == kLeft ? QStringLiteral("leftHeading") : QStringLiteral("rightHeading"));
    s.heading->setTextFormat(Qt::PlainText);
    s.heading->setWordWrap(true);
    s.view = new TextPane(panel);
    s.view->setObjectName(side == kLeft ? QStringLiteral("leftText") : QStringLiteral("rightText"));
    s.view->setReadOnly(true);
    s.view->setCapacity(std::numeric_limits<qsizetype>::max());
    // Named apart from the pane a side may come from, which has the same heading.
    s.view->setAccessibleName((side == kLeft ? tr("First text: %1") : tr("Second text: %1")).arg(s.source.heading));
    s.heading->setBuddy(s.view);
    layout->addWidget(s.heading);
    layout->addWidget(s.view, 1);

    // Scrolling either view changes the visible range, so the marks are redone at the paced rate.
    connect(s.view->verticalScrollBar(), &QScrollBar::valueChanged, m_marksPacing, &PacedAction::request);
    if (s.source.pane)
        connect(s.source.pane, &TextPane::textChanged, this, &CompareWindow::sourceChanged);
    return panel;
}

// ---- Taking the texts and comparing them --------------------------------------------

void CompareWindow::takeTexts()
{
    // Everything tied to the previous comparison is reset here, a cancellation included, so each
    // call begins a new comparison.
    m_comparison.reset();
    m_state = TextComparison::State();
    m_current = -1;
    m_answered = false;
    m_cancelled = false;
    // Every pane is taken anew before any starts the comparison.
    for (Side &s : m_sides) {
        // Without this step, textReady for the left pane would find the right pane still ready
        // from the last round and would start comparing against its stale snapshot.
        if (s.source.pane)
            s.ready = false;
    }
    for (int side : {kLeft, kRight}) {
        Side &s = m_sides[side];
        if (s.source.pane) {
            // A pane's snapshot is taken at once, so textReady runs right here.
            textReady(side, s.source.pane->store().snapshot());
        } else if (!s.source.filePath.isEmpty()) {
            if (s.ready || s.load)
                continue; // a file is read once
            s.load = std::make_unique<FileLoad>(s.source.filePath);
            connect(s.load.get(), &FileLoad::loaded, this,
                    [this, side](const TextStore::Snapshot &text) { textReady(side, text); });
            // A failed read keeps its reason as the side's failure. summary shows that failure
            // ahead of anything else, and it disables Cancel. The side never becomes ready, so no
            // comparison starts.
            connect(s.load.get(), &FileLoad::failed, this, [this, side](const QString &reason) {
                m_sides[side].failure = tr("Cannot read %1: %2").arg(m_sides[side].source.heading, reason);
                goesLater(std::move(m_sides[side].load), this);
                m_summaryPacing->runNow();
                updateButtons();
            });
        } else if (!s.ready) {
            // A snapshot side is handed over once; on later rounds it is already ready and keeps
            // its text.
            textReady(side, s.source.text);
        }
    }
    // This is harmless when textReady has already started the comparison, because an existing
    // m_comparison makes it return early.
    startComparison();
}

void CompareWindow::textReady(int side, TextStore::Snapshot text)
{
    Side &s = m_sides[side];
    // For a loaded file, a cut-short read is noted in the heading. The FileLoad is then let go of
    // from within its own loaded signal.
    if (s.load) {
        if (s.load->isCut())
            s.heading->setText(
                tr("%1 (its first %2 bytes)").arg(s.source.heading, ComparisonSummary::grouped(FileLoad::kMaxBytes)));
        goesLater(std::move(s.load), this);
    }
    s.text = std::move(text);
    s.ready = true;
    s.currentShown = false;
    // The view is refilled from the new snapshot. With currentShown false, the selection is put
    // back once the fill reaches it.
    m_fill->start(*s.view, s.text);
    startComparison();
}

void CompareWindow::startComparison()
{
    // A comparison starts only when both sides are ready, none is running, and nothing has been
    // cancelled.
    if (m_comparison || m_cancelled || !m_sides[kLeft].ready || !m_sides[kRight].ready)
        return;
    // The callback copies the ThreadWakeUp pointer rather than this; ThreadWakeUp's woken signal
    // carries the wake to comparisonChanged.
    ThreadWakeUp *wakeUp = m_wakeUp;
    m_comparison =
        std::make_unique<TextComparison>(m_sides[kLeft].text, m_sides[kRight].text, [wakeUp] { wakeUp->wake(); });
    m_summaryPacing->runNow();
    updateButtons();
}

// Edits to a source pane during a running comparison restart it through the restart pacer, so a
// pane that keeps changing restarts the comparison a few times a second rather than on every edit.
void CompareWindow::sourceChanged()
{
    // A finished or cancelled comparison stands for the texts it compared.
    if (!m_cancelled && (!m_comparison || !m_comparison->state().done()))
        m_restartPacing->request();
}

void CompareWindow::comparisonChanged()
{
    if (!m_comparison)
        return;
    // The state is read once, so every decision below sees the same values. m_state keeps it for
    // state() and showCurrentIn.
    const TextComparison::State state = m_comparison->state();
    m_state = state;
    // Cancelled before it knew, a comparison has no answer to give.
    const bool wasAnswered = m_answered;
    // Once true, m_answered stays true until takeTexts resets it.
    m_answered = m_answered || (state.answered() && state.stage != TextComparison::Stage::Cancelled);
    // The first difference found is selected automatically. Without a listed difference, the
    // moment the texts are first known to differ, both views put an empty selection at the first
    // differing position.
    if (m_current < 0 && state.differences > 0) {
        go(0);
    } else if (m_current < 0 && m_answered && !wasAnswered && !state.identical) {
        // Where they first differ, while the differences are still being found.
        for (int side : {kLeft, kRight}) {
            m_sides[side].currentShown = false;
            showCurrentIn(side);
        }
    }
    // The first answer and the end show at once; the rising count a few times a second.
    if ((m_answered && !wasAnswered) || state.done())
        m_summaryPacing->runNow();
    else
        m_summaryPacing->request();
    m_marksPacing->request();
    updateButtons();
}

void CompareWindow::cancel()
{
    // Cancelling drops any file reads in progress and stops the comparison. The flag keeps
    // startComparison and sourceChanged from starting another.
    m_cancelled = true;
    for (Side &s : m_sides)
        s.load.reset();
    if (m_comparison)
        m_comparison->cancel(); // its worker wakes the window with the state it stopped in
    m_summaryPacing->runNow();
    updateButtons();
}

TextComparison::State CompareWindow::state() const
{
    // With no comparison, a default state is reported. A cancel that is not yet done reads as
    // Cancelled before the worker reports it, so the summary and buttons change at once.
    TextComparison::State shown = m_comparison ? m_state : TextComparison::State();
    if (m_cancelled && !shown.done())
        shown.stage = TextComparison::Stage::Cancelled;
    return shown;
}

TextDifference CompareWindow::difference(qsizetype index) const
{
    return m_comparison ? m_comparison->difference(index) : TextDifference();
}

// ---- What the window says -----------------------------------------------------------

QString CompareWindow::summary() const
{
    // A read failure on either side outranks every other message.
    for (const Side &s : m_sides) {
        if (!s.failure.isEmpty())
            return s.failure;
    }
    const TextComparison::State now = state();
    if (!m_answered) {
        if (now.stage == TextComparison::Stage::Cancelled)
            return tr("Cancelled");
        return m_comparison ? tr("Comparing\u2026") : tr("Reading\u2026");
    }
    QString text = ComparisonSummary::answer(now);
    if (now.identical)
        return text;
    // The count is added once any difference is listed or the search has ended. m_current + 1
    // turns the index into a one-based position, and 0 means none is selected.
    if (now.differences > 0 || now.done())
        text += QStringLiteral("; ") + ComparisonSummary::count(now, m_current + 1);
    if (now.stage == TextComparison::Stage::Cancelled)
        text += tr("; cancelled");
    else if (now.stage == TextComparison::Stage::Failed)
        text += tr("; not enough memory to find every difference");
    return text;
}

void CompareWindow::showSummary()
{
    const QString text = summary();
    if (m_summary->text() != text)
        m_summary->setText(text); // a label's name is its text: the change is announced
}

void CompareWindow::updateButtons()
{
    const TextComparison::State now = state();
    const bool any = now.differences > 0;
    m_previous->setEnabled(any);
    m_next->setEnabled(any);
    // Cancel stays enabled only while work remains: the comparison is not done, nothing was
    // cancelled, and no side failed to read.
    bool working = !now.done() && !m_cancelled;
    for (const Side &s : m_sides)
        working = working && s.failure.isEmpty();
    m_cancel->setEnabled(working);
}

// ---- Going from one difference to the next ---------------------------------------------

void CompareWindow::nextDifference()
{
    step(+1);
}

void CompareWindow::previousDifference()
{
    step(-1);
}

void CompareWindow::step(int direction)
{
    const TextComparison::State now = state();
    const qsizetype count = now.differences;
    // With no difference to go to, the keys just beep.
    if (count == 0) {
        QApplication::beep();
        return;
    }
    qsizetype target = m_current + direction;
    // From the caret, where the tester moved it away from the difference shown.
    for (int side : {kLeft, kRight}) {
        const TextPane &view = *m_sides[side].view;
        if (!view.hasFocus() || m_current < 0)
            continue;
        const TextDifference shown = m_comparison->difference(m_current);
        const TextSpan &span = side == kLeft ? shown.left : shown.right;
        if (view.selectionStart() != span.from || view.selectionEnd() != span.to) {
            const qsizetype after = m_comparison->differenceAfter(view.caretPosition(), side == kRight);
            target = direction > 0 ? after : after - 1;
        }
    }
    // Round the ends once every difference is known; while they are still
    // being counted, the last one found is as far as it goes.
    const bool complete = now.done();
    // Worked example with 5 differences found: next from index 4 gives 5. If the search is done
    // this wraps to 0; otherwise it stays at 4 and beeps, since the target equals m_current.
    if (target >= count)
        target = complete ? 0 : count - 1;
    else if (target < 0)
        target = complete ? count - 1 : 0;
    if (target == m_current)
        QApplication::beep();
    go(target);
}

void CompareWindow::go(qsizetype index)
{
    // Both views are reselected at once. A side whose view is not yet filled that far keeps
    // currentShown false, and the grew handler finishes it later.
    m_current = index;
    for (int side : {kLeft, kRight}) {
        m_sides[side].currentShown = false;
        showCurrentIn(side);
    }
    m_summaryPacing->runNow();
    m_marksPacing->request();
}

void CompareWindow::showCurrentIn(int side)
{
    Side &s = m_sides[side];
    qsizetype from, to;
    // A selected difference gives each side its own span. An answer with no selected difference
    // gives an empty selection at the first differing position. Otherwise nothing is selected.
    if (m_current >= 0) {
        const TextDifference current = m_comparison->difference(m_current);
        const TextSpan &span = side == kLeft ? current.left : current.right;
        from = span.from;
        to = span.to;
    } else if (m_answered && !m_state.identical) {
        from = to = m_state.first.position;
    } else {
        return;
    }
    s.view->setSelection(from, to);
    s.view->ensureVisible(from);
    // The selection counts as shown only if the view already holds text up to the span's end;
    // otherwise the grew handler calls this again as the fill goes on.
    s.currentShown = s.view->length() >= to;
}

void CompareWindow::markInView()
{
    if (!m_comparison)
        return;
    for (int side : {kLeft, kRight}) {
        TextPane &view = *m_sides[side].view;
        // Only the characters between the viewport's corners are marked, so the cost follows the
        // screen rather than the text length. The +1 makes the end exclusive, one past the last
        // visible character.
        const QRect shown = view.viewport()->rect();
        const qsizetype from = view.positionAt(shown.topLeft());
        const qsizetype to = view.positionAt(shown.bottomRight()) + 1;
        DifferenceMarks marks =
            DifferenceMarks::within(*m_comparison, m_sides[kLeft].text, m_sides[kRight].text, side == kRight, from, to);
        // Layers 0 and 1 keep the whole-difference background and the changed-part background
        // apart.
        view.setExtraHighlights(std::move(marks.differences), differenceBackground(), 0);
        view.setExtraHighlights(std::move(marks.changed), changedBackground(), 1);
    }
}
