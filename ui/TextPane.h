#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

#include <deque>

// The text pane of both pages: an ordinary editable, word-wrapped text box that
// takes replies of any size and shape at a cost that grows with what arrives.
//
// Received text is queued and inserted at the end in slices of bounded time, so
// the window keeps serving events during a flood. No display block grows past a
// bounded length: a giant line becomes a run of blocks joined by soft breaks, and
// many short lines share one block, joined by line separators, so the layout of
// one block stays cheap and the blocks stay few. text() and the clipboard give
// back the text exactly as it arrived: a soft break contributes nothing and a line
// separator is the line break it stands for.
class TextPane : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TextPane(QWidget *parent = nullptr);

    // Queues `text` to go at the end of the pane, after everything queued before.
    void appendText(const QString &text);

    // The whole text, including what is still queued; line breaks are LF.
    QString text() const;

    // Replaces the whole text; queued text is dropped.
    void setText(const QString &text);

    // Inserts everything still queued now.
    void flushPending();

    bool hasPendingText() const { return !m_pending.empty(); }

    // Selects the whole text and copies it to the clipboard, leaving it selected.
    void selectAllAndCopy();

    // Longest display block; lines longer than this are cut into soft-joined blocks.
    static constexpr int kMaxBlockLength = 4096;

signals:
    // Everything queued so far has been inserted.
    void caughtUp();

protected:
    QMimeData *createMimeDataFromSelection() const override;

private:
    void insertSlice();
    void insertPiece(QTextCursor &cursor, QStringView piece);
    QString textBetween(int from, int to) const;

    std::deque<QString> m_pending;
    qsizetype m_pendingOffset = 0; // characters of m_pending.front() already inserted
    QTimer m_sliceTimer;
};
