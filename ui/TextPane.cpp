#include "ui/TextPane.h"

#include <QElapsedTimer>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// The state of a block says how it joins the block before it: a continuation goes
// on with the same line, anything else (a typed line break too) starts a new line.
constexpr int kContinuationBlock = 1;
constexpr int kLineBlock = 2;

// Time one slice of insertion may take before the event loop gets a turn.
constexpr qint64 kSliceBudgetMs = 12;

// Characters handed to the document in one step of a slice.
constexpr qsizetype kStepLength = 16 * 1024;

// Where to cut a line that is too long: just after a tag or a blank within the
// last stretch before the limit, so the visual break falls at a natural place.
qsizetype softBreakPoint(QStringView line, qsizetype limit)
{
    constexpr qsizetype kLookBack = 512;
    for (qsizetype i = limit; i > limit - kLookBack && i > 0; --i) {
        const QChar c = line[i - 1];
        if (c == u'>' || c == u' ')
            return i;
    }
    // Never split a surrogate pair.
    if (line[limit - 1].isHighSurrogate())
        return limit - 1;
    return limit;
}

} // namespace

TextPane::TextPane(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_sliceTimer.setSingleShot(true);
    m_sliceTimer.setInterval(0);
    connect(&m_sliceTimer, &QTimer::timeout, this, &TextPane::insertSlice);
}

void TextPane::appendText(const QString &text)
{
    if (text.isEmpty())
        return;
    m_pending.push_back(text);
    if (!m_sliceTimer.isActive())
        m_sliceTimer.start();
}

void TextPane::setText(const QString &text)
{
    m_pending.clear();
    m_pendingOffset = 0;
    m_sliceTimer.stop();
    document()->clear();
    appendText(text);
    flushPending();
}

void TextPane::flushPending()
{
    if (m_pending.empty())
        return;
    QTextDocument *doc = document();
    // Programmatic appends are not undo steps; keeping them would double the memory.
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    while (!m_pending.empty()) {
        insertPiece(cursor, QStringView(m_pending.front()).sliced(m_pendingOffset));
        m_pending.pop_front();
        m_pendingOffset = 0;
    }
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(true);
    m_sliceTimer.stop();
    emit caughtUp();
}

void TextPane::insertSlice()
{
    if (m_pending.empty())
        return;
    QScrollBar *bar = verticalScrollBar();
    const bool followEnd = bar->value() >= bar->maximum();

    QElapsedTimer clock;
    clock.start();
    QTextDocument *doc = document();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    // One edit block per slice: the layout reacts once, at its end, not per step.
    cursor.beginEditBlock();
    while (!m_pending.empty() && clock.elapsed() < kSliceBudgetMs) {
        const QString &front = m_pending.front();
        qsizetype length = std::min(kStepLength, front.size() - m_pendingOffset);
        // Keep a surrogate pair in one step.
        if (m_pendingOffset + length < front.size() && front[m_pendingOffset + length - 1].isHighSurrogate())
            ++length;
        insertPiece(cursor, QStringView(front).sliced(m_pendingOffset, length));
        m_pendingOffset += length;
        if (m_pendingOffset >= front.size()) {
            m_pending.pop_front();
            m_pendingOffset = 0;
        }
    }
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(true);

    if (followEnd)
        bar->setValue(bar->maximum());
    if (m_pending.empty())
        emit caughtUp();
    else
        m_sliceTimer.start();
}

void TextPane::insertPiece(QTextCursor &cursor, QStringView piece)
{
    // Received text is plain: passing the formats saves a format look-up per call.
    const QTextCharFormat charFormat;
    const QTextBlockFormat blockFormat;
    qsizetype blockLength = cursor.block().length() - 1;
    QString run;
    while (!piece.isEmpty()) {
        const qsizetype room = kMaxBlockLength - blockLength;
        qsizetype take = piece.size();
        qsizetype skip = 0;
        int boundary = 0; // 0: the block goes on; else the next block's state
        if (piece.size() > room) {
            // End this block at the last line break that fits, else cut the line.
            const qsizetype newline = room > 0 ? piece.first(room).lastIndexOf(u'\n') : -1;
            if (newline >= 0) {
                take = newline;
                skip = 1;
                boundary = kLineBlock;
            } else {
                take = room > 0 ? softBreakPoint(piece, room) : 0;
                boundary = kContinuationBlock;
            }
        }
        if (take > 0) {
            // Lines share a block, joined by line separators, so that many short
            // lines cost one block rather than one each.
            run.resize(take);
            std::replace_copy(piece.begin(), piece.begin() + take, run.begin(), QChar(u'\n'),
                              QChar(QChar::LineSeparator));
            cursor.insertText(run, charFormat);
            blockLength += take;
        }
        if (boundary != 0) {
            cursor.insertBlock(blockFormat, charFormat);
            cursor.block().setUserState(boundary);
            blockLength = 0;
        }
        piece = piece.sliced(take + skip);
    }
}

QString TextPane::textBetween(int from, int to) const
{
    QString out;
    const QTextDocument *doc = document();
    out.reserve(to - from);
    for (QTextBlock block = doc->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        const int start = std::max(from, block.position());
        const int end = std::min(to, block.position() + block.length() - 1);
        if (block.position() > from && block.userState() != kContinuationBlock)
            out += u'\n';
        if (end > start) {
            const qsizetype at = out.size();
            out += QStringView(block.text()).sliced(start - block.position(), end - start);
            std::replace(out.begin() + at, out.end(), QChar(QChar::LineSeparator), QChar(u'\n'));
        }
    }
    return out;
}

QString TextPane::text() const
{
    QString out = textBetween(0, document()->characterCount() - 1);
    if (!m_pending.empty()) {
        out += QStringView(m_pending.front()).sliced(m_pendingOffset);
        for (auto it = std::next(m_pending.begin()); it != m_pending.end(); ++it)
            out += *it;
    }
    return out;
}

void TextPane::selectAllAndCopy()
{
    flushPending();
    selectAll();
    copy();
}

QMimeData *TextPane::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto *data = new QMimeData;
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}
