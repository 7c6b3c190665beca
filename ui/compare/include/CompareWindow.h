#pragma once

#include "CompareSide.h"
#include "TextComparison.h"

#include <QWidget>

#include <array>
#include <memory>

class FileLoad;
class PacedAction;
class QLabel;
class QPushButton;
class TextPane;
class ThreadWakeUp;
class ViewFill;

// Two texts side by side, each in a read-only view of the pane's kind under a
// heading that says where it comes from, and above them what the comparison
// found: "Identical" or where they first differ as soon as that is known, then
// which difference is shown of how many. F7 and Shift+F7 (Next difference,
// Previous difference) go from one difference to the next, round the ends;
// both views scroll to it and select it, and the differences in view are
// marked, their changed characters in a stronger colour.
//
// The comparison runs beside the window (TextComparison) over snapshots of the
// texts; a pane that changes while it runs has it start again. Cancel stops it,
// keeping what it found. The window is not modal and belongs to no handler.
class CompareWindow : public QWidget {
    Q_OBJECT

public:
    CompareWindow(CompareSide left, CompareSide right, QWidget *parent = nullptr);
    ~CompareWindow() override;

    // Shows a window of its own comparing the two, which goes when it is closed.
    static CompareWindow *open(CompareSide left, CompareSide right, QWidget *parent = nullptr);

    // What the label says.
    QString summary() const;
    // The difference shown (from 0), or -1 while none is.
    qsizetype currentDifference() const { return m_current; }
    // The comparison as the window last heard of it; Comparing while a text
    // is still being read.
    TextComparison::State state() const;
    TextDifference difference(qsizetype index) const;
    TextPane &view(int side) const { return *m_sides[side].view; }

    void nextDifference();
    void previousDifference();
    void cancel();

    // The differences in view, and their changed characters.
    static QColor differenceBackground();
    static QColor changedBackground();

protected:
    // More or less of each text comes into view: the marks follow.
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Side {
        CompareSide source;
        TextPane *view = nullptr;
        QLabel *heading = nullptr;
        std::unique_ptr<FileLoad> load;
        TextStore::Snapshot text;
        bool ready = false;
        // The view holds the whole current difference (or the first position
        // that differs, before any difference is found) and shows it.
        bool currentShown = false;
        QString failure;
    };

    QWidget *sidePanel(int side);
    void takeTexts();
    void textReady(int side, TextStore::Snapshot text);
    void startComparison();
    void comparisonChanged();
    void sourceChanged();
    void showSummary();
    void updateButtons();
    void step(int direction);
    void go(qsizetype index);
    void showCurrentIn(int side);
    void markInView();

    std::array<Side, 2> m_sides;
    QLabel *m_summary;
    QPushButton *m_previous;
    QPushButton *m_next;
    QPushButton *m_cancel;
    PacedAction *m_summaryPacing;
    PacedAction *m_marksPacing;
    PacedAction *m_restartPacing;
    ThreadWakeUp *m_wakeUp;
    ViewFill *m_fill;
    TextComparison::State m_state; // as last heard from the comparison
    qsizetype m_current = -1;
    bool m_answered = false;  // the comparison has told where they first differ, or that they do not
    bool m_cancelled = false; // before the comparison could start
    // Last, so that it goes first: its worker wakes m_wakeUp until then.
    std::unique_ptr<TextComparison> m_comparison;
};
