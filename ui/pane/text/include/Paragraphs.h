#pragma once

#include "LineCut.h"
#include "ParagraphIndex.h"
#include "ReceivedText.h"

#include <QtGlobal>

#include <vector>

class TextStore;

// How the pane's text is cut into paragraphs, the units it lays out and paints,
// and how tall each paragraph is in visual lines.
//
// A paragraph is a stretch of at most kMaxLength characters. Short lines share
// one; a longer line is cut after its last line break that fits, and a line
// longer than a paragraph is cut as LineCut says (after a tag or a blank near
// the bound), so that laying one out never costs the whole line.
// The last paragraph never ends with a line break: after a final LF it is an
// empty paragraph, the line where the caret can go.
//
// Heights are estimated from the length of a paragraph until it is laid out,
// and exact afterwards, so that only what the tester sees is ever laid out.
// Where a paragraph starts, in characters and in lines, is looked up in an
// index whose cost does not grow with the text (ParagraphIndex).
class Paragraphs {
public:
    static constexpr qsizetype kMaxLength = LineCut::kMaxLength;

    Paragraphs();

    qsizetype count() const { return m_index.count(); }
    qsizetype start(qsizetype index) const;
    qsizetype length(qsizetype index) const { return m_index.at(index).length; }
    // What is shown: the paragraph without a line break that ends it.
    qsizetype shownLength(qsizetype index) const;
    bool endsWithLineBreak(qsizetype index) const { return m_index.at(index).endsWithBreak; }
    // The paragraph that holds `position`; the end of the text is in the last one.
    qsizetype indexAt(qsizetype position) const;

    qsizetype lines(qsizetype index) const { return m_index.at(index).lines; }
    void setMeasuredLines(qsizetype index, qsizetype lines);
    qsizetype linesBefore(qsizetype index) const;
    qsizetype totalLines() const;
    // The paragraph that shows visual line `line`, and that line's number within it.
    qsizetype indexAtLine(qsizetype line, qsizetype *lineWithin) const;

    // The width, in characters per line, that estimates assume from now on.
    void setCharactersPerLine(qsizetype characters);
    // Forgets every measured height (a new width or font) and estimates anew.
    void forgetMeasurements();

    // What an edit did to the division: `removed` paragraphs from `first` on
    // gave way to `added` new ones.
    struct Change {
        qsizetype first;
        qsizetype removed;
        qsizetype added;
    };

    // The store's characters [position, position + removed) were replaced by
    // `inserted` characters; the store already holds the new text.
    Change textReplaced(const TextStore &store, qsizetype position, qsizetype removed, qsizetype inserted);
    // The store's text gained the first `length` characters of `piece` at its
    // end, `position`, cut into paragraphs as they were made ready. Only where
    // they meet the text before them is looked at afresh: the cost does not
    // grow with the piece.
    Change textAdopted(const TextStore &store, qsizetype position, const ReceivedText::Piece &piece, qsizetype length);
    // The store was emptied or filled anew.
    void reset(const TextStore &store);

private:
    using Entry = ParagraphIndex::Entry;

    Entry entryFor(const TextStore &store, qsizetype from, qsizetype to) const;
    void divide(const TextStore &store, qsizetype from, qsizetype to, std::vector<Entry> &out) const;
    static qsizetype cutPoint(const TextStore &store, qsizetype from);
    quint32 estimatedLines(const Entry &entry) const;
    Change replaceEntries(qsizetype first, qsizetype removed, const std::vector<Entry> &added);

    ParagraphIndex m_index;
    qsizetype m_charactersPerLine = 80;
};
