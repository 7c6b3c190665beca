#include "FindBar.h"

#include "FindField.h"
#include "PacedAction.h"
#include "TextPane.h"
#include "ToolAction.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>

namespace {

// A selection longer than this, or on more than one line, does not fill the field.
constexpr qsizetype kLongestPrefill = 256;
// The result changes at most this often while a count runs, so a screen
// reader announces it a few times a second, not at every block.
constexpr int kResultIntervalMs = 250;
// The matches in view follow scrolling and arriving text at the screen's pace.
constexpr int kHighlightIntervalMs = 16;

QString withEllipsis(QString text, bool counting)
{
    return counting ? text + u'\u2026' : text;
}

} // namespace

FindBar::FindBar(TextPane &pane, QWidget *parent)
    : QWidget(parent), m_pane(pane), m_viewport(pane.viewport()), m_search(pane.store()), m_field(new FindField(this)),
      m_matchCase(new QCheckBox(tr("Match case"), this)), m_result(new QLabel(this)),
      m_resultPacing(new PacedAction(
          kResultIntervalMs, [this] { showResult(); }, this)),
      m_highlightPacing(new PacedAction(
          kHighlightIntervalMs, [this] { showMatchesInView(); }, this)),
      m_following(pane.document(), m_follower)
{
    setObjectName(QStringLiteral("findBar"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 0);

    m_field->setObjectName(QStringLiteral("findField"));
    m_field->setAccessibleName(tr("Find"));
    m_field->setClearButtonEnabled(true);
    m_field->installEventFilter(this);
    auto *previous = new QPushButton(tr("Previous"), this);
    previous->setObjectName(QStringLiteral("findPrevious"));
    auto *next = new QPushButton(tr("Next"), this);
    next->setObjectName(QStringLiteral("findNext"));
    for (QPushButton *button : {previous, next}) {
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::TabFocus);
    }
    m_matchCase->setObjectName(QStringLiteral("findMatchCase"));
    m_result->setObjectName(QStringLiteral("findResult"));
    m_result->setAccessibleDescription(tr("Matches"));
    m_result->setMinimumWidth(m_result->fontMetrics().horizontalAdvance(QStringLiteral("000000 of 000000\u2026")));
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("findClose"));
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setAccessibleName(tr("Close"));
    close->setToolTip(tr("Close"));
    close->setAutoRaise(true);

    layout->addWidget(m_field, 1);
    layout->addWidget(previous);
    layout->addWidget(next);
    layout->addWidget(m_matchCase);
    layout->addWidget(m_result);
    layout->addWidget(close);

    connect(m_field, &QLineEdit::textChanged, this, &FindBar::patternChanged);
    connect(m_field, &FindField::cutChanged, this, &FindBar::showResult);
    connect(m_matchCase, &QCheckBox::toggled, this, &FindBar::patternChanged);
    connect(previous, &QPushButton::clicked, this, &FindBar::findPrevious);
    connect(next, &QPushButton::clicked, this, &FindBar::findNext);
    connect(close, &QToolButton::clicked, this, &FindBar::closeBar);

    connect(&m_search, &TextSearch::found, this, &FindBar::found);
    connect(&m_search, &TextSearch::matchesInFound, this, &FindBar::matchesInViewFound);
    connect(&m_search, &TextSearch::countChanged, this, [this] {
        // The first final count of a search shows at once; a rising one, and
        // the count of text that keeps arriving, a few times a second.
        if (!m_search.isCounting() && !m_settled)
            m_resultPacing->runNow();
        else
            m_resultPacing->request();
    });
    const auto keys = [](QKeySequence::StandardKey key) { return QKeySequence::keyBindings(key); };
    addToolAction(m_pane, *this, "edit-find", tr("Find\u2026"), keys(QKeySequence::Find),
                  TextPane::ToolListing::InContextMenu, [this] { open(); });
    addToolAction(m_pane, *this, "edit-find-next", tr("Find Next"), keys(QKeySequence::FindNext),
                  TextPane::ToolListing::KeyOnly, [this] { findNext(); });
    addToolAction(m_pane, *this, "edit-find-previous", tr("Find Previous"), keys(QKeySequence::FindPrevious),
                  TextPane::ToolListing::KeyOnly, [this] { findPrevious(); });
    connect(m_pane.verticalScrollBar(), &QScrollBar::valueChanged, m_highlightPacing, &PacedAction::request);
    m_viewport->installEventFilter(this);
    hide();
}

FindBar::~FindBar() = default;

QColor FindBar::matchBackground()
{
    return QColor(0xff, 0xe4, 0x7a); // a marker's yellow, apart from the selection's colour
}

Qt::CaseSensitivity FindBar::sensitivity() const
{
    return m_matchCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

void FindBar::open()
{
    const QString selected = m_pane.hasSelection() && m_pane.selectionEnd() - m_pane.selectionStart() <= kLongestPrefill
                                 ? m_pane.selectedText()
                                 : QString();
    m_origin = m_pane.selectionStart();
    const bool wasOpen = isOpen();
    show();
    if (!selected.isEmpty() && !selected.contains(u'\n') && selected != m_field->text()) {
        m_field->setText(selected); // searches from the selection's start: finds it
    } else if (!wasOpen && !m_field->text().isEmpty()) {
        patternChanged(); // the search stopped when the bar closed
    }
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

void FindBar::closeBar()
{
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    m_search.clear();
    m_current = -1;
    m_findsUnderWay = 0;
    m_stepsWaiting = 0;
    showHighlights({});
    hide();
    showResult();
    if (hadFocus)
        m_pane.setFocus(Qt::OtherFocusReason);
}

void FindBar::patternChanged()
{
    m_current = -1;
    m_stepsWaiting = 0;
    m_settled = false;
    m_search.setPattern(m_field->needle(), sensitivity(), m_origin);
    m_findsUnderWay = m_search.isActive() ? 1 : 0; // those of the pattern before are dropped
    m_resultPacing->runNow();
    m_highlightPacing->request();
}

void FindBar::findNext()
{
    step(+1);
}

void FindBar::findPrevious()
{
    step(-1);
}

void FindBar::step(int direction)
{
    if (!isOpen() || m_field->text().isEmpty()) {
        open();
        return;
    }
    // Enter pressed before the match typed for has come goes on from that
    // match, not from where the caret stood.
    if (m_findsUnderWay > 0) {
        m_stepsWaiting += direction;
        return;
    }
    ++m_findsUnderWay;
    if (direction > 0)
        m_search.findNext(currentIsSelected() ? m_current + m_search.pattern().size() : m_pane.caretPosition());
    else
        m_search.findPrevious(currentIsSelected() ? m_current : m_pane.selectionStart());
}

bool FindBar::currentIsSelected() const
{
    return m_current >= 0 && m_pane.selectionStart() == m_current &&
           m_pane.selectionEnd() == m_current + m_search.pattern().size();
}

void FindBar::found(qsizetype position)
{
    m_findsUnderWay = std::max(m_findsUnderWay - 1, 0);
    const qsizetype length = m_search.pattern().size();
    if (position < 0 || position + length > m_pane.length()) {
        m_current = -1;
    } else {
        m_current = position;
        m_origin = position;
        m_pane.setSelection(position, position + length); // the caret at its end, in view
    }
    m_resultPacing->runNow();
    m_highlightPacing->request();
    if (m_stepsWaiting != 0 && m_findsUnderWay == 0) {
        const int direction = m_stepsWaiting > 0 ? 1 : -1;
        m_stepsWaiting -= direction;
        step(direction);
    }
}

void FindBar::paneTextChanged(qsizetype position, qsizetype removed, qsizetype inserted)
{
    if (m_search.textReplaced(position, removed, inserted)) {
        // The count starts again, finds under way are dropped, and the match
        // shown may have moved or gone.
        m_current = -1;
        m_findsUnderWay = 0;
        m_stepsWaiting = 0;
        m_settled = false;
        m_origin = std::min(m_origin, m_pane.length());
    }
    if (m_search.isActive()) {
        m_resultPacing->request();
        m_highlightPacing->request();
    }
}

QString FindBar::resultText() const
{
    if (!m_search.isActive())
        return QString();
    const QString result = countText();
    if (m_field->wasCut())
        return tr("%1 (find text cut to its first %2 characters)").arg(result, QString::number(FindField::kLongest));
    return result;
}

QString FindBar::countText() const
{
    const bool counting = m_search.isCounting();
    const qsizetype total = m_search.total();
    if (total == 0)
        return counting ? tr("Searching\u2026") : tr("No matches");
    const qsizetype number = m_current >= 0 ? m_search.numberOf(m_current) : 0;
    if (number > 0)
        return withEllipsis(tr("%1 of %2").arg(number).arg(total), counting);
    return withEllipsis(total == 1 ? tr("1 match") : tr("%1 matches").arg(total), counting);
}

void FindBar::showResult()
{
    if (m_search.isActive() && !m_search.isCounting())
        m_settled = true;
    const QString text = resultText();
    if (m_result->text() != text)
        m_result->setText(text); // a label's name is its text: the change is announced
}

void FindBar::showMatchesInView()
{
    // Asked of the search, which finds them beside the window: matchesInFound().
    if (!isOpen() || !m_search.isActive()) {
        showHighlights({});
        return;
    }
    const qsizetype length = m_search.pattern().size();
    const QRect area = m_pane.viewport()->rect();
    const qsizetype first = m_pane.positionAt(area.topLeft());
    const qsizetype last = m_pane.positionAt(area.bottomRight());
    m_search.findMatchesIn(std::max<qsizetype>(first - length + 1, 0), last + 1);
}

void FindBar::matchesInViewFound()
{
    std::vector<TextNavigation::Range> ranges;
    const qsizetype length = m_search.pattern().size();
    if (isOpen() && m_search.isActive()) {
        for (const qsizetype at : m_search.matchesIn()) {
            if (at + length <= m_pane.length())
                ranges.push_back({at, at + length});
        }
    }
    showHighlights(std::move(ranges));
}

void FindBar::showHighlights(std::vector<TextNavigation::Range> ranges)
{
    // The same again, as while text arrives beside the view, is not painted again.
    auto same = [](const TextNavigation::Range &a, const TextNavigation::Range &b) {
        return a.start == b.start && a.end == b.end;
    };
    if (std::equal(ranges.begin(), ranges.end(), m_highlighted.begin(), m_highlighted.end(), same))
        return;
    m_highlighted = ranges;
    m_pane.setExtraHighlights(std::move(ranges), matchBackground());
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_viewport) { // compared only: it may be on its way out
        if (event->type() == QEvent::Resize && isOpen())
            m_highlightPacing->request();
        return false;
    }
    if (watched != m_field || event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if ((enter && key->modifiers() & Qt::ShiftModifier) || key->matches(QKeySequence::FindPrevious)) {
        findPrevious();
        return true;
    }
    if (enter || key->matches(QKeySequence::FindNext)) {
        findNext();
        return true;
    }
    return false;
}

void FindBar::keyPressEvent(QKeyEvent *event)
{
    // Escape from anywhere in the bar, the field's own key presses included.
    if (event->key() == Qt::Key_Escape) {
        closeBar();
        return;
    }
    if (event->matches(QKeySequence::FindNext)) {
        findNext();
        return;
    }
    if (event->matches(QKeySequence::FindPrevious)) {
        findPrevious();
        return;
    }
    QWidget::keyPressEvent(event);
}
