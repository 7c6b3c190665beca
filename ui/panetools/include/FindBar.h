#pragma once

#include "TextDocument.h"
#include "TextNavigation.h"
#include "TextSearch.h"

#include <QWidget>

class FindField;
class PacedAction;
class QCheckBox;
class QLabel;
class TextPane;

// The find bar under a pane: a field, Previous and Next, Match case, the
// result ("3 of 17") and Close. Typing searches from where the bar started;
// Enter and F3 go on, Shift with them goes back, both round the ends. The
// current match is the pane's selection; every match in view is highlighted.
// The count runs beside the window (TextSearch) and follows text as it arrives.
class FindBar : public QWidget {
    Q_OBJECT

public:
    explicit FindBar(TextPane &pane, QWidget *parent = nullptr);
    ~FindBar() override;

    // Shows the bar with the focus in the field, the pane's selection in it
    // when that is short and on one line.
    void open();
    // Shown, or would be if its page were: a bar on a page behind another stays open.
    bool isOpen() const { return !isHidden(); }
    void findNext();
    void findPrevious();
    // What the result label says.
    QString resultText() const;
    const TextSearch &search() const { return m_search; }

    // The background of the matches in view other than the current one.
    static QColor matchBackground();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void closeBar();
    void step(int direction);
    void patternChanged();
    void found(qsizetype position);
    void paneTextChanged(qsizetype position, qsizetype removed, qsizetype inserted);
    void showResult();
    QString countText() const;
    void showMatchesInView();
    void matchesInViewFound();
    void showHighlights(std::vector<TextNavigation::Range> ranges);
    Qt::CaseSensitivity sensitivity() const;
    // Whether the pane's selection is still the match found last.
    bool currentIsSelected() const;

    TextPane &m_pane;
    QObject *m_viewport; // the pane's, whose resizing moves the matches in view
    TextSearch m_search;
    FindField *m_field;
    QCheckBox *m_matchCase;
    QLabel *m_result;
    PacedAction *m_resultPacing;
    PacedAction *m_highlightPacing;
    // Where typing searches from: the caret when the bar opened, then the
    // match that Next or Previous went to.
    qsizetype m_origin = 0;
    qsizetype m_current = -1;                         // the match shown, or -1
    std::vector<TextNavigation::Range> m_highlighted; // the matches in view the pane shows
    int m_findsUnderWay = 0;                          // asked of the search, not yet found
    int m_stepsWaiting = 0;                           // Next (+1) and Previous (-1) pressed meanwhile
    bool m_settled = false;                           // the result shown is a final count of this search

    // The bar hears of each change of the pane's text from its document.
    class TextFollower final : public TextDocument::Listener {
    public:
        explicit TextFollower(FindBar &bar) : m_bar(bar) {}
        void textChanged(const TextDocument::Change &change) override
        {
            m_bar.paneTextChanged(change.position, change.removed, change.inserted);
        }

    private:
        FindBar &m_bar;
    };
    TextFollower m_follower{*this};
    TextDocument::Subscription m_following;
};
