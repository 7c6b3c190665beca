#include "TextViewport.h"

#include "ParagraphLayouts.h"
#include "TextDocument.h"
#include "TextStore.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Space between the viewport's edges and the text, as a plain text box leaves.
constexpr int kMargin = 4;

// While text pours in the view is painted at most this often: a screen does not
// show more, and each paint lays out what came into view. Where painting takes
// long, less often: a flood scrolls past faster than anyone reads, and its
// frames take a small share of the window's time, down to ten a second. The
// view's own painting is one part in kFloodPaintShare; the rest of a frame
// (the backing store, now and then the scroll bar) costs about as much again.
constexpr int kFloodFrameMs = 16;
constexpr int kSlowestFloodFrameMs = 100;
constexpr int kFloodPaintShare = 50;

// While text pours in the scroll bar, and so the value assistive tools hear
// of, follows it at most this often.
constexpr int kScrollBarIntervalMs = 500;

// The caret is drawn at the edge of a character's cell and may be antialiased
// onto its neighbours: a blink repaints this much more on either side.
constexpr int kCaretSlack = 2;

// Within this many screens of the top, the distance to a line is counted from
// laid-out paragraphs rather than taken from the estimates.
constexpr qsizetype kExactReachScreens = 2;

// Where a character far out of view stands: off screen, yet safe to move by a screen.
constexpr qsizetype kFarAbove = INT_MIN / 2;
constexpr qsizetype kFarBelow = INT_MAX / 2;

// No character's cell is narrower than this.
constexpr qreal kMinCharacterWidth = 1;

} // namespace

TextViewport::TextViewport(QAbstractScrollArea &pane, const TextDocument &document, ParagraphLayouts &layouts,
                           TextNavigation &navigation)
    : m_pane(pane), m_document(document), m_store(document.store()), m_paragraphs(document.paragraphs()),
      m_layouts(layouts), m_navigation(navigation),
      m_floodRepaint(kFloodFrameMs, [viewport = pane.viewport()] { viewport->update(); }),
      m_scrollBarPacing(kScrollBarIntervalMs, [this] { syncScrollBar(); })
{
}

TextViewport::ScrollBarHold::~ScrollBarHold()
{
    if (--m_view.m_scrollBarHolds == 0 && m_view.m_scrollBarStale)
        m_view.syncScrollBar();
}

// ---- Where the view stands ----------------------------------------------------

qsizetype TextViewport::topCharacter()
{
    // What stands at the top of the view stays there, unless the view follows the end.
    return m_followEnd ? -1 : m_navigation.lineRange({m_topParagraph, m_topLine}).start;
}

void TextViewport::textReplaced(const Paragraphs::Change &change, qsizetype position, qsizetype removed,
                                qsizetype inserted, qsizetype topCharacter)
{
    if (m_followEnd) {
        // Laid out when it is next needed: a flood of small pieces costs one layout.
        m_topStale = true;
    } else if (change.first + change.removed <= m_topParagraph) {
        m_topParagraph += change.added - change.removed;
    } else if (change.first <= m_topParagraph) {
        if (topCharacter >= position + removed)
            topCharacter += inserted - removed;
        else if (topCharacter > position)
            topCharacter = position;
        setTop(m_navigation.lineOf(topCharacter));
    }
}

void TextViewport::textReset()
{
    m_followEnd = true;
    m_topParagraph = m_topLine = 0;
}

qsizetype TextViewport::visibleLines() const
{
    return std::max<qsizetype>(1, (m_pane.viewport()->height() - 2 * kMargin) / m_layouts.lineHeight());
}

qreal TextViewport::contentWidth() const
{
    // Room for the caret after the last character of a line.
    return std::max(1, m_pane.viewport()->width() - 2 * kMargin - kCaretWidth);
}

void TextViewport::updateGeometryFromWidget()
{
    m_layouts.setWidth(contentWidth());
    m_topParagraph = std::min(m_topParagraph, m_paragraphs.count() - 1);
    m_topStale = m_topStale || m_followEnd;
    syncScrollBar();
}

void TextViewport::resized()
{
    // What is in view wraps anew at the new width when it is painted next.
    updateGeometryFromWidget();
    m_pane.viewport()->update();
}

void TextViewport::fontChanged()
{
    m_layouts.setFont(m_pane.font(), m_pane.viewport());
    m_topStale = m_followEnd;
    refresh();
}

void TextViewport::setTop(const TextNavigation::VisualLine &line)
{
    m_topParagraph = std::clamp<qsizetype>(line.paragraph, 0, m_paragraphs.count() - 1);
    m_topLine = std::max<qsizetype>(line.line, 0);
    m_topStale = false;
}

void TextViewport::ensureTop()
{
    if (m_topStale) {
        m_topStale = false;
        anchorToEnd();
        return;
    }
    m_topParagraph = std::clamp<qsizetype>(m_topParagraph, 0, m_paragraphs.count() - 1);
    const qsizetype lines = m_layouts.layout(m_topParagraph)->lineCount();
    m_topLine = std::clamp<qsizetype>(m_topLine, 0, std::max<qsizetype>(lines - 1, 0));
}

void TextViewport::anchorToEnd()
{
    const qsizetype last = m_paragraphs.count() - 1;
    const qsizetype lastLine = std::max(m_layouts.layout(last)->lineCount() - 1, 0);
    setTop(m_navigation.step({last, lastLine}, -(visibleLines() - 1)));
}

bool TextViewport::viewReachesEnd()
{
    qsizetype room = visibleLines() + m_topLine;
    const qsizetype last = m_paragraphs.count() - 1;
    for (qsizetype k = m_topParagraph; k <= last; ++k) {
        room -= m_layouts.layout(k)->lineCount();
        if (room < 0)
            return false;
    }
    return true;
}

void TextViewport::scrollByLines(qsizetype lines)
{
    ensureTop();
    setTop(m_navigation.step({m_topParagraph, m_topLine}, lines));
    m_followEnd = viewReachesEnd();
    m_topStale = false;
    refresh();
}

void TextViewport::ensureVisible(qsizetype position)
{
    ensureTop();
    const TextNavigation::VisualLine line = m_navigation.lineOf(position);
    const qsizetype visible = visibleLines();
    if (line.paragraph < m_topParagraph || (line.paragraph == m_topParagraph && line.line < m_topLine)) {
        setTop(line);
    } else {
        // Lines from the top of the view down to the line: estimated first,
        // counted exactly when the line may be in view.
        qsizetype distance = m_paragraphs.linesBefore(line.paragraph) + line.line -
                             (m_paragraphs.linesBefore(m_topParagraph) + m_topLine);
        if (distance < kExactReachScreens * visible) {
            distance = line.line - m_topLine;
            for (qsizetype k = m_topParagraph; k < line.paragraph && distance < visible; ++k)
                distance += m_layouts.layout(k)->lineCount();
        }
        if (distance >= visible)
            setTop(m_navigation.step(line, -(visible - 1)));
    }
    m_followEnd = viewReachesEnd();
    refresh();
}

void TextViewport::syncScrollBar()
{
    if (m_scrollBarHolds > 0) {
        m_scrollBarStale = true;
        return;
    }
    m_scrollBarStale = false;
    // Up to date now: a paced sync still waiting has nothing left to do.
    m_scrollBarPacing.done();
    QScrollBar *bar = m_pane.verticalScrollBar();
    const qsizetype visible = visibleLines();
    const qsizetype maximum = std::clamp<qsizetype>(m_paragraphs.totalLines() - visible, 0, INT_MAX);
    qsizetype value = maximum;
    if (!m_followEnd)
        value = std::clamp<qsizetype>(m_paragraphs.linesBefore(m_topParagraph) + m_topLine, 0, maximum);
    m_settingScrollBar = true;
    bar->setRange(0, int(maximum));
    bar->setPageStep(int(visible));
    bar->setSingleStep(1);
    bar->setValue(int(value));
    m_settingScrollBar = false;
}

void TextViewport::scrollBarMoved()
{
    if (m_settingScrollBar)
        return;
    // Its value is a line of the estimated whole; the view goes there and stays there.
    const QScrollBar *bar = m_pane.verticalScrollBar();
    if (bar->value() >= bar->maximum()) {
        m_followEnd = true;
        m_topStale = true;
    } else {
        qsizetype within = 0;
        const qsizetype k = m_paragraphs.indexAtLine(bar->value(), &within);
        setTop({k, within});
        m_followEnd = false;
    }
    m_pane.viewport()->update();
}

// ---- Geometry ---------------------------------------------------------------------

QRect TextViewport::characterRect(qsizetype position)
{
    ensureTop();
    position = std::clamp<qsizetype>(position, 0, m_store.size());
    const TextNavigation::VisualLine line = m_navigation.lineOf(position);
    const int lineHeight = m_layouts.lineHeight();
    const qsizetype linesFromTop =
        m_paragraphs.linesBefore(line.paragraph) + line.line - (m_paragraphs.linesBefore(m_topParagraph) + m_topLine);
    const qreal x = m_navigation.xOf(position);
    qreal width = QFontMetricsF(m_pane.font()).averageCharWidth();
    if (position < m_store.size() && m_navigation.lineOf(m_navigation.nextCharacter(position)) == line)
        width = std::max(kMinCharacterWidth, m_navigation.xOf(m_navigation.nextCharacter(position)) - x);
    const qsizetype y = kMargin + linesFromTop * lineHeight;
    return QRect(kMargin + int(x), int(std::clamp(y, kFarAbove, kFarBelow)), int(std::ceil(width)), lineHeight);
}

qsizetype TextViewport::positionAt(const QPoint &point, bool onCharacter)
{
    ensureTop();
    const int lineHeight = m_layouts.lineHeight();
    const qsizetype last = m_paragraphs.count() - 1;
    const qreal x = point.x() - kMargin;
    // Lines above the top of the view do not count: the caller scrolls first.
    const qsizetype row = std::max(point.y() - kMargin, 0) / lineHeight;
    const TextNavigation::VisualLine line = m_navigation.step({m_topParagraph, m_topLine}, row);
    const TextNavigation::VisualLine lastLine{last, std::max(m_layouts.layout(last)->lineCount() - 1, 0)};
    // Below the end of the text a click goes to the end.
    if (line == lastLine && row > 0 && m_navigation.step({m_topParagraph, m_topLine}, row - 1) == lastLine)
        return m_store.size();
    return m_navigation.positionOnLine(line, x, onCharacter);
}

// ---- Painting ---------------------------------------------------------------------

void TextViewport::refresh()
{
    syncScrollBar();
    m_pane.viewport()->update();
}

void TextViewport::paceRepaint()
{
    // The text is brought up to date when the view is painted, the scroll bar then at its own pace.
    m_floodRepaint.request();
}

void TextViewport::restartCaretBlink()
{
    m_caretShown = true;
    // The flash time is one whole period: shown for half of it, hidden for the other.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash > 0 && m_pane.hasFocus())
        m_caretBlink.start(flash / 2, &m_pane);
    else
        m_caretBlink.stop();
    m_pane.viewport()->update();
}

void TextViewport::hideCaret()
{
    m_caretBlink.stop();
    m_caretShown = false;
    m_pane.viewport()->update();
}

bool TextViewport::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_caretBlink.timerId())
        return false;
    m_caretShown = !m_caretShown;
    m_pane.viewport()->update(characterRect(m_document.caretPosition()).adjusted(-kCaretSlack, 0, kCaretSlack, 0));
    return true;
}

void TextViewport::setDropCaret(qsizetype position)
{
    m_dropCaret = position;
    m_pane.viewport()->update();
}

void TextViewport::setPreeditCursor(int position, bool visible)
{
    m_preeditCursor = position;
    m_preeditCursorVisible = visible;
}

void TextViewport::setExtraHighlights(std::vector<TextNavigation::Range> ranges, const QColor &background, int layer)
{
    HighlightLayer &shown = m_extraHighlights[std::clamp(layer, 0, kHighlightLayers - 1)];
    // In order and merged where they touch, so that painting finds those of a
    // paragraph by a binary search.
    std::erase_if(ranges, [](const TextNavigation::Range &range) { return range.end <= range.start; });
    std::sort(ranges.begin(), ranges.end(),
              [](const TextNavigation::Range &a, const TextNavigation::Range &b) { return a.start < b.start; });
    shown.ranges.clear();
    for (const TextNavigation::Range &range : ranges) {
        if (!shown.ranges.empty() && range.start <= shown.ranges.back().end)
            shown.ranges.back().end = std::max(shown.ranges.back().end, range.end);
        else
            shown.ranges.push_back(range);
    }
    shown.color = background;
    m_pane.viewport()->update();
}

void TextViewport::addExtraHighlights(qsizetype k, QList<QTextLayout::FormatRange> &formats) const
{
    const qsizetype start = m_paragraphs.start(k);
    const qsizetype shown = m_paragraphs.shownLength(k);
    for (const HighlightLayer &layer : m_extraHighlights) {
        auto range =
            std::upper_bound(layer.ranges.begin(), layer.ranges.end(), start,
                             [](qsizetype position, const TextNavigation::Range &r) { return position < r.end; });
        for (; range != layer.ranges.end() && range->start < start + shown; ++range) {
            const int from = m_layouts.toLayoutPosition(k, std::max<qsizetype>(range->start - start, 0));
            const int to = m_layouts.toLayoutPosition(k, std::min(range->end - start, shown));
            QTextLayout::FormatRange format;
            format.start = from;
            format.length = to - from;
            format.format.setBackground(layer.color);
            formats.append(format);
        }
    }
}

void TextViewport::paint(QPaintEvent *event)
{
    QElapsedTimer painting;
    painting.start();
    // A paint that came anyway does what a paced one would have done.
    m_floodRepaint.done();
    ensureTop();
    QWidget *viewport = m_pane.viewport();
    QPainter painter(viewport);
    const QPalette &palette = m_pane.palette();
    const QRect clip = event->rect();
    const int lineHeight = m_layouts.lineHeight();
    const qsizetype caret = m_document.caretPosition();
    const qsizetype selectionFrom = m_document.selectionStart();
    const qsizetype selectionTo = m_document.selectionEnd();
    const qsizetype caretParagraph = m_paragraphs.indexAt(caret);
    const bool drawCaret = m_caretShown && m_pane.hasFocus();
    painter.setPen(palette.color(QPalette::Text));

    // Scrolled into the text, the line above the top must not peek into the margin.
    if (m_topParagraph > 0 || m_topLine > 0)
        painter.setClipRect(QRect(0, kMargin, viewport->width(), viewport->height() - kMargin) & clip);
    qreal y = kMargin - qreal(m_topLine) * lineHeight;
    for (qsizetype k = m_topParagraph; k < m_paragraphs.count() && y < viewport->height(); ++k) {
        const auto layout = m_layouts.layout(k);
        const qsizetype start = m_paragraphs.start(k);
        const qsizetype shown = m_paragraphs.shownLength(k);
        const qreal height = qreal(std::max(layout->lineCount(), 1)) * lineHeight;
        if (y + height >= clip.top()) {
            QList<QTextLayout::FormatRange> selections;
            // The selection comes last: drawn over any other highlight.
            addExtraHighlights(k, selections);
            if (selectionTo > start && selectionFrom < start + m_paragraphs.length(k)) {
                const int from = m_layouts.toLayoutPosition(k, std::max<qsizetype>(selectionFrom - start, 0));
                const int to = m_layouts.toLayoutPosition(k, std::min(selectionTo - start, shown));
                QTextLayout::FormatRange range;
                range.start = from;
                range.length = to - from;
                range.format.setBackground(palette.brush(QPalette::Highlight));
                range.format.setForeground(palette.brush(QPalette::HighlightedText));
                selections.append(range);
            }
            layout->draw(&painter, QPointF(kMargin, y), selections, clip);
            if (k == caretParagraph && drawCaret) {
                int cursor = m_layouts.toLayoutPosition(k, std::min(caret - start, shown));
                if (m_layouts.hasPreedit()) {
                    if (!m_preeditCursorVisible)
                        cursor = -1;
                    else
                        cursor = int(m_layouts.preeditPosition()) + m_preeditCursor;
                }
                if (cursor >= 0)
                    layout->drawCursor(&painter, QPointF(kMargin, y), cursor, kCaretWidth);
            }
            if (m_dropCaret >= start && m_dropCaret <= start + shown && m_paragraphs.indexAt(m_dropCaret) == k) {
                const int dropCursor = m_layouts.toLayoutPosition(k, m_dropCaret - start);
                layout->drawCursor(&painter, QPointF(kMargin, y), dropCursor, kDropCaretWidth);
            }
        }
        y += height;
    }
    // Painting measured what came into view: the scroll bar learns the
    // heights, and the length of text that keeps coming, at its own pace.
    m_scrollBarPacing.request();
    const qint64 frameMs = painting.nsecsElapsed() * kFloodPaintShare / 1'000'000;
    m_floodRepaint.setInterval(int(std::clamp<qint64>(frameMs, kFloodFrameMs, kSlowestFloodFrameMs)));
}
