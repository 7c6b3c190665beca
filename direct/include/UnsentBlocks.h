#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <deque>

// Bytes waiting to be written to a connection, as the blocks they were sent in,
// oldest first. The connection takes them out piece by piece as the socket
// accepts them; a block is released as soon as its last byte has been taken.
class UnsentBlocks {
public:
    void append(QByteArray block);

    bool isEmpty() const { return m_blocks.empty(); }
    qint64 size() const { return m_size; }

    // The next bytes to write, at most maxBytes, all from the oldest block.
    QByteArrayView nextPiece(qsizetype maxBytes) const;

    // Removes the first `count` bytes of nextPiece() after they were written.
    void consume(qsizetype count);

    void clear();

private:
    std::deque<QByteArray> m_blocks;
    qsizetype m_offsetInFront = 0;
    qint64 m_size = 0;
};
