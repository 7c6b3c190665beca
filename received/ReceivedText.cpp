#include "ReceivedText.h"

qsizetype ReceivedText::Piece::lineBreaksBefore(qsizetype before) const
{
    if (before >= length)
        return lineBreaks;
    // Whole paragraphs by their counts, the one cut short by looking.
    qsizetype count = 0;
    qsizetype at = 0;
    for (const ReceivedParagraph &paragraph : paragraphs) {
        if (at + qsizetype(paragraph.length) > before)
            break;
        count += paragraph.breaks + (paragraph.endsWithBreak ? 1 : 0);
        at += paragraph.length;
    }
    for (; at < before; ++at)
        count += (wide ? wideText()[at] : narrowText()[at]) == u'\n';
    return count;
}

void ReceivedText::append(Piece piece)
{
    if (piece.length == 0)
        return;
    m_size += piece.length;
    if (m_pieces.empty() || !piece.continues(m_pieces.back())) {
        m_pieces.push_back(std::move(piece));
        return;
    }
    // The maker cut nothing before the end of what it had given out, so the
    // paragraph that ran on into this piece is whole once joined.
    Piece &last = m_pieces.back();
    last.length += piece.length;
    last.lineBreaks += piece.lineBreaks;
    ReceivedParagraph &joined = last.paragraphs.back();
    const ReceivedParagraph &rest = piece.paragraphs.front();
    if (rest.length > 0) {
        joined.breaks += (joined.endsWithBreak ? 1 : 0) + rest.breaks;
        joined.endsWithBreak = rest.endsWithBreak;
        joined.length += rest.length;
    }
    last.paragraphs.insert(last.paragraphs.end(), piece.paragraphs.begin() + 1, piece.paragraphs.end());
}

void ReceivedText::append(ReceivedText &&later)
{
    if (m_pieces.empty()) {
        *this = std::move(later);
        return;
    }
    for (Piece &piece : later.m_pieces)
        append(std::move(piece));
    later.m_pieces.clear();
    later.m_size = 0;
}
