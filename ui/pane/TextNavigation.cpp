/*
 * Answers where the caret may stop, which visual line a position sits on, what x it has there, and
 * which word, sentence or line holds it, for text kept in a store, cut into paragraphs and laid
 * out one paragraph at a time. Most queries find the paragraph with indexAt and make the position
 * local to its start. They translate it with toLayoutPosition, ask that paragraph's layout,
 * translate the answer back with fromLayoutPosition and add the start again. Text past a
 * paragraph's shown length, such as the break that ends it, lies outside its layout and is handled
 * here as a character of its own. A visual line is named by its paragraph and its line number in
 * that paragraph's layout.
 */
#include "TextNavigation.h"

#include "ParagraphLayouts.h"
#include "Paragraphs.h"
#include "TextStore.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// The unit of `kind` (a word, a sentence, or the stretch between two) that
// starts at or holds `local` in `text`; at the end of the text, the last one.
TextNavigation::Range unitAround(QTextBoundaryFinder::BoundaryType kind, const QString &text, qsizetype local)
{
    // An empty text gives an empty range at 0 without asking the finder.
    if (text.isEmpty())
        return {0, 0};
    QTextBoundaryFinder finder(kind, text);
    // Inside a unit, or at the very end where the unit starting there would be empty, the start
    // moves back to the previous boundary; toPreviousBoundary gives -1 when there is none, hence
    // the floor at 0.
    finder.setPosition(local);
    qsizetype start = local;
    if (!finder.isAtBoundary() || local == text.size())
        start = std::max<qsizetype>(finder.toPreviousBoundary(), 0);
    finder.setPosition(start);
    // Searched from the unit's start, so this is that unit's end; -1 means no later boundary, and
    // the text's end serves.
    qsizetype end = finder.toNextBoundary();
    if (end < 0)
        end = text.size();
    // Word example on "ab cd", boundaries 0, 2, 3, 5: local 1 gives {0, 2}, local 2 is a boundary
    // and gives the blank {2, 3}, and local 5 is the end and gives {3, 5}. The max keeps local
    // inside the range if the finder returns less.
    return {start, std::max(end, local)};
}

} // namespace

TextNavigation::TextNavigation(const TextStore &store, const Paragraphs &paragraphs, ParagraphLayouts &layouts)
    : m_store(store), m_paragraphs(paragraphs), m_layouts(layouts)
{
}

qsizetype TextNavigation::nextCharacter(qsizetype position) const
{
    // SkipCharacters lets the layout step over a whole grapheme cluster, so a letter with a
    // combining mark is one move.
    return nextStop(position, QTextLayout::SkipCharacters);
}

qsizetype TextNavigation::previousCharacter(qsizetype position) const
{
    return previousStop(position, QTextLayout::SkipCharacters);
}

// Unlike previousCharacter, steps back one code point: two UTF-16 units when they form a surrogate
// pair, else one, and never below 0. With a pair at 1 and 2, position 3 gives 1.
qsizetype TextNavigation::previousCodePoint(qsizetype position) const
{
    if (position >= 2 && m_store.at(position - 1).isLowSurrogate() && m_store.at(position - 2).isHighSurrogate())
        return position - 2;
    return std::max<qsizetype>(position - 1, 0);
}

qsizetype TextNavigation::nextWord(qsizetype position) const
{
    return nextStop(position, QTextLayout::SkipWords);
}

qsizetype TextNavigation::previousWord(qsizetype position) const
{
    return previousStop(position, QTextLayout::SkipWords);
}

// The layout decides where the caret may stop within a paragraph; a move
// always goes at least one character, and over a paragraph's seam or line
// break as over any other character.
qsizetype TextNavigation::nextStop(qsizetype position, QTextLayout::CursorMode mode) const
{
    // At or past the end the caret stays at the store's size.
    if (position >= m_store.size())
        return m_store.size();
    const qsizetype k = m_paragraphs.indexAt(position);
    const qsizetype start = m_paragraphs.start(k);
    const qsizetype local = position - start;
    const qsizetype shown = m_paragraphs.shownLength(k);
    // The position is on the paragraph's break, past its shown text, so the move lands on the next
    // paragraph's start.
    if (local >= shown)
        return start + m_paragraphs.length(k); // over the line break
    const auto layout = m_layouts.layout(k);
    // Layout positions need not equal text positions, so the local position goes in translated and
    // the answer comes back translated.
    const qsizetype next =
        m_layouts.fromLayoutPosition(k, layout->nextCursorPosition(m_layouts.toLayoutPosition(k, local), mode));
    // The clamp makes each move go forward at least one and never past the shown text. With local
    // 4 and shown 10, a layout that finds no later stop and returns 4 still gives 5, and 12
    // becomes 10.
    return start + std::clamp(next, local + 1, shown);
}

qsizetype TextNavigation::previousStop(qsizetype position, QTextLayout::CursorMode mode) const
{
    if (position <= 0)
        return 0;
    // A position past the end is taken as the end, so indexAt gets a position inside the text.
    position = std::min(position, m_store.size());
    qsizetype k = m_paragraphs.indexAt(position);
    qsizetype local = position - m_paragraphs.start(k);
    // At a paragraph's start the move crosses into the one before. If that paragraph ended in a
    // break, one step back lands just before the break. Otherwise it was cut from a longer line,
    // and the search goes on from the end of its layout as if the two were one line.
    if (local == 0) {
        --k;
        if (m_paragraphs.endsWithLineBreak(k))
            return position - 1; // to the end of the line before
        local = m_paragraphs.length(k);
    }
    const qsizetype start = m_paragraphs.start(k);
    const auto layout = m_layouts.layout(k);
    const qsizetype previous =
        m_layouts.fromLayoutPosition(k, layout->previousCursorPosition(m_layouts.toLayoutPosition(k, local), mode));
    // The min forces a move of at least one; the max keeps the result inside the paragraph.
    return start + std::max<qsizetype>(std::min(previous, local - 1), 0);
}

TextNavigation::VisualLine TextNavigation::lineOf(qsizetype position) const
{
    position = std::clamp<qsizetype>(position, 0, m_store.size());
    const qsizetype k = m_paragraphs.indexAt(position);
    // Capping at the shown length puts a position on a paragraph's closing break on that
    // paragraph's last line.
    const qsizetype local = std::min(position - m_paragraphs.start(k), m_paragraphs.shownLength(k));
    const auto layout = m_layouts.layout(k);
    const QTextLine line = layout->lineForTextPosition(m_layouts.toLayoutPosition(k, local));
    if (!line.isValid())
        return {k, std::max(layout->lineCount() - 1, 0)};
    return {k, line.lineNumber()};
}

TextNavigation::Range TextNavigation::lineRange(const VisualLine &line) const
{
    // An out-of-range line number is clamped to the paragraph's lines, and a layout without lines
    // gives an empty range at the paragraph's start. The end is capped at the shown length so the
    // range leaves out the paragraph's closing break.
    const qsizetype start = m_paragraphs.start(line.paragraph);
    const auto layout = m_layouts.layout(line.paragraph);
    if (layout->lineCount() == 0)
        return {start, start};
    const QTextLine textLine = layout->lineAt(int(std::clamp<qsizetype>(line.line, 0, layout->lineCount() - 1)));
    const qsizetype from = m_layouts.fromLayoutPosition(line.paragraph, textLine.textStart());
    const qsizetype to = m_layouts.fromLayoutPosition(line.paragraph, textLine.textStart() + textLine.textLength());
    return {start + from, start + std::min(to, m_paragraphs.shownLength(line.paragraph))};
}

qsizetype TextNavigation::lineStart(qsizetype position) const
{
    return lineRange(lineOf(position)).start;
}

bool TextNavigation::isWrapped(const VisualLine &line) const
{
    // A line goes on in the next one when the layout wrapped it, or when it is
    // the last of a paragraph cut from a longer line.
    if (line.line < m_layouts.layout(line.paragraph)->lineCount() - 1)
        return true;
    // Neither test holds for the last line of the last paragraph, so it never counts as wrapped.
    return line.paragraph < m_paragraphs.count() - 1 && !m_paragraphs.endsWithLineBreak(line.paragraph);
}

qsizetype TextNavigation::lineEnd(qsizetype position) const
{
    // For "one two" wrapped after "one ", the first line's range is {0, 4}; store[3] is a blank,
    // so this gives 3, before the blank.
    const VisualLine line = lineOf(position);
    const Range range = lineRange(line);
    // A wrapped line ends before the blank it wrapped at, as in any text box.
    if (isWrapped(line) && range.end > range.start && m_store.at(range.end - 1).isSpace())
        return range.end - 1;
    return range.end;
}

TextNavigation::VisualLine TextNavigation::step(const VisualLine &from, qsizetype lines) const
{
    VisualLine at = from;
    const qsizetype last = m_paragraphs.count() - 1;
    while (lines > 0) {
        const qsizetype count = m_layouts.layout(at.paragraph)->lineCount();
        if (at.line + 1 < count) {
            const qsizetype advance = std::min(lines, count - 1 - at.line);
            at.line += advance;
            lines -= advance;
        } else if (at.paragraph < last) {
            ++at.paragraph;
            at.line = 0;
            --lines;
        } else {
            break;
        }
    }
    while (lines < 0) {
        if (at.line > 0) {
            const qsizetype back = std::min(-lines, at.line);
            at.line -= back;
            lines += back;
        } else if (at.paragraph > 0) {
            --at.paragraph;
            at.line = std::max(m_layouts.layout(at.paragraph)->lineCount() - 1, 0);
            ++lines;
        } else {
            break;
        }
    }
    return at;
}

qsizetype TextNavigation::positionOnLine(const VisualLine &line, qreal x, bool onCharacter) const
{
    // onCharacter picks the character under x rather than the nearest gap between characters. The
    // result is clamped to the line's range, so an x past either end lands on that end.
    const auto layout = m_layouts.layout(line.paragraph);
    const qsizetype start = m_paragraphs.start(line.paragraph);
    if (layout->lineCount() == 0)
        return start;
    const QTextLine textLine = layout->lineAt(int(std::clamp<qsizetype>(line.line, 0, layout->lineCount() - 1)));
    const qsizetype local = m_layouts.fromLayoutPosition(
        line.paragraph,
        textLine.xToCursor(x, onCharacter ? QTextLine::CursorOnCharacter : QTextLine::CursorBetweenCharacters));
    const Range range = lineRange(line);
    qsizetype position = std::clamp(start + local, range.start, range.end);
    // Past the end of a wrapped line the caret stays on that line.
    if (position == range.end && isWrapped(line))
        position = lineEnd(range.start);
    return position;
}

qreal TextNavigation::xOf(qsizetype position) const
{
    // The x is measured on the line lineOf picks, with the position capped at the shown text; a
    // paragraph without lines gives 0.
    const VisualLine line = lineOf(position);
    const auto layout = m_layouts.layout(line.paragraph);
    if (layout->lineCount() == 0)
        return 0;
    const qsizetype local =
        std::min(position - m_paragraphs.start(line.paragraph), m_paragraphs.shownLength(line.paragraph));
    return layout->lineAt(int(line.line)).cursorToX(m_layouts.toLayoutPosition(line.paragraph, local));
}

TextNavigation::Range TextNavigation::unitAt(int kind, qsizetype position) const
{
    position = std::clamp<qsizetype>(position, 0, m_store.size());
    const qsizetype k = m_paragraphs.indexAt(position);
    const qsizetype start = m_paragraphs.start(k);
    // Only the shown text is searched, so a unit never runs into the closing break or the next
    // paragraph.
    const QString text = m_store.text(start, m_paragraphs.shownLength(k));
    // At the shown end of a paragraph closed by a break, the unit is that break alone.
    if (position - start == text.size() && m_paragraphs.endsWithLineBreak(k))
        return {position, position + 1}; // the line break is a unit of its own
    const Range local =
        unitAround(QTextBoundaryFinder::BoundaryType(kind), text, std::min(position - start, text.size()));
    return {start + local.start, start + local.end};
}

TextNavigation::Range TextNavigation::wordAt(qsizetype position) const
{
    return unitAt(QTextBoundaryFinder::Word, position);
}

TextNavigation::Range TextNavigation::sentenceAt(qsizetype position) const
{
    return unitAt(QTextBoundaryFinder::Sentence, position);
}

TextNavigation::Range TextNavigation::logicalLineAt(qsizetype position) const
{
    position = std::clamp<qsizetype>(position, 0, m_store.size());
    // Searches the store for line feeds rather than using paragraphs, so a logical line spans
    // every paragraph cut from it. In "ab\ncd", position 4 gives start 3, one past the feed at 2,
    // and end 5, since no feed follows; the feed itself stays outside the range.
    const qsizetype start = m_store.lastIndexOf(u'\n', 0, position) + 1;
    qsizetype end = m_store.indexOf(u'\n', position, m_store.size());
    if (end < 0)
        end = m_store.size();
    return {start, end};
}
