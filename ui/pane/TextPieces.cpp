/*
 * Turns a snapshot of the pane's text into a run of byte pieces that the taker pulls one at a
 * time. next lists the snapshot's runs at the first call, then fills each piece with as many
 * UTF-16 units as are sure to fit. It keeps its place in m_run and m_offset and carries a dangling
 * first half of a surrogate pair from one piece into the next. After the last run, it finishes the
 * UTF-8 encoding once, and an empty piece then tells the taker the text is done. The destructor
 * passes the snapshot to releaseBeside.
 */
#include "TextPieces.h"

#include "ReleaseBeside.h"
#include "TextUtf8.h"

#include <algorithm>
#include <cstring>

namespace {

// A character's bytes at most, and room for a first half of a surrogate pair
// carried in from the piece before.
constexpr qsizetype kCarriedBytes = 4;
qsizetype mostBytesPerUnit(SelectionAnswers::Encoding encoding, const TextStore::Run &run)
{
    if (encoding == SelectionAnswers::Encoding::Latin1)
        return 1;
    return run.wide ? 3 : 2;
}

void appendLatin1(QByteArray &piece, const TextStore::Run &run)
{
    const qsizetype before = piece.size();
    piece.resize(before + run.length);
    char *at = piece.data() + before;
    if (run.narrow) {
        std::memcpy(at, run.narrow, std::size_t(run.length));
        return;
    }
    for (qsizetype i = 0; i < run.length; ++i)
        at[i] = run.wide[i] > 0xff ? '?' : char(run.wide[i]);
}

} // namespace

TextPieces::TextPieces(TextStore::Snapshot text, SelectionAnswers::Encoding encoding)
    : m_text(std::move(text)), m_encoding(encoding)
{
}

TextPieces::~TextPieces()
{
    releaseBeside([text = std::move(m_text)] {});
}

bool TextPieces::next(QByteArray &piece, qsizetype limit)
{
    piece.clear();
    if (!m_listed) {
        m_runs = m_text.runs();
        m_listed = true;
    }
    while (m_run < m_runs.size()) {
        const TextStore::Run &run = m_runs[m_run];
        // Units are counted at the worst case for the run, keeping kCarriedBytes spare. For
        // example, with a limit of 1024, an empty piece and a wide run as UTF-8, (1024 - 4) / 3 =
        // 340 units.
        const qsizetype units =
            std::min(run.length - m_offset, (limit - piece.size() - kCarriedBytes) / mostBytesPerUnit(m_encoding, run));
        // The piece is full, or the limit leaves no room for a unit; the next call resumes at the
        // same run and offset.
        if (units <= 0)
            break;
        TextStore::Run slice = run;
        slice.narrow = run.narrow ? run.narrow + m_offset : nullptr;
        slice.wide = run.wide ? run.wide + m_offset : nullptr;
        slice.length = units;
        slice.position = run.position + m_offset;
        if (m_encoding == SelectionAnswers::Encoding::Latin1)
            appendLatin1(piece, slice);
        else
            TextUtf8::append(piece, {slice}, m_highHalf);
        m_offset += units;
        if (m_offset == run.length) {
            ++m_run;
            m_offset = 0;
        }
    }
    // Only the call that passes the last run flushes any carried half, so the flush is never done
    // twice.
    if (m_run == m_runs.size() && !m_finished) {
        if (m_encoding == SelectionAnswers::Encoding::Utf8)
            TextUtf8::finish(piece, m_highHalf);
        m_finished = true;
    }
    return !piece.isEmpty();
}
