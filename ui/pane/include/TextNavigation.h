#pragma once

#include <QTextLayout>
#include <QtGlobal>

class ParagraphLayouts;
class Paragraphs;
class TextStore;

// Where the caret goes in a pane's text: by character, word and visual line, as
// the layouts of the paragraphs have it, across the seams between paragraphs.
// Every position is a position in the whole text.
class TextNavigation {
public:
    TextNavigation(const TextStore &store, const Paragraphs &paragraphs, ParagraphLayouts &layouts);

    struct Range {
        qsizetype start = 0;
        qsizetype end = 0;
    };
    struct VisualLine {
        qsizetype paragraph = 0;
        qsizetype line = 0;
        bool operator==(const VisualLine &) const = default;
    };

    // By grapheme, as the arrow keys move.
    qsizetype nextCharacter(qsizetype position) const;
    qsizetype previousCharacter(qsizetype position) const;
    // One code point back, as Backspace erases.
    qsizetype previousCodePoint(qsizetype position) const;
    qsizetype nextWord(qsizetype position) const;
    qsizetype previousWord(qsizetype position) const;

    VisualLine lineOf(qsizetype position) const;
    // The positions a visual line shows, its wrapping blank included.
    Range lineRange(const VisualLine &line) const;
    // Where Home and End go on the visual line of `position`.
    qsizetype lineStart(qsizetype position) const;
    qsizetype lineEnd(qsizetype position) const;
    // The visual line `lines` below `from` (above, when negative), clamped to the text.
    VisualLine step(const VisualLine &from, qsizetype lines) const;
    // The position on `line` nearest to `x`, or with `onCharacter` the
    // position of the character under `x`.
    qsizetype positionOnLine(const VisualLine &line, qreal x, bool onCharacter = false) const;
    qreal xOf(qsizetype position) const;

    Range wordAt(qsizetype position) const;
    Range sentenceAt(qsizetype position) const;
    // The line between line breaks that holds `position`.
    Range logicalLineAt(qsizetype position) const;

private:
    // Whether the visual line goes on in the next one (no line break ends it).
    bool isWrapped(const VisualLine &line) const;
    // The next or previous place the caret may stop at, by character or word.
    qsizetype nextStop(qsizetype position, QTextLayout::CursorMode mode) const;
    qsizetype previousStop(qsizetype position, QTextLayout::CursorMode mode) const;
    // The word or sentence (a QTextBoundaryFinder kind) within the paragraph of `position`.
    Range unitAt(int kind, qsizetype position) const;

    const TextStore &m_store;
    const Paragraphs &m_paragraphs;
    ParagraphLayouts &m_layouts;
};
