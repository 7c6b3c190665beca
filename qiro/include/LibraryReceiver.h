#pragma once

#include <QObject>
#include <QTimer>

#include "HugePageBuffer.h"

#include <cstdint>
#include <string_view>
#include <vector>

// Carries the client library's messages from its I/O thread to the GUI thread.
//
// The library calls LibraryReceive on its own thread. A message is copied into a
// block of messages under a short lock, and the GUI thread is woken once, through
// an eventfd its event loop watches, for however many pile up meanwhile; it takes
// a block per turn of its event loop, so a flood costs one bounded update of the
// window per turn. The library's thread runs no Qt code.
//
// What waits for the window is bounded: when it holds kMaxQueuedBytes, the
// library's thread waits inside the callback until the window has taken a block,
// so the library stops reading and TCP holds the server back; nothing is lost.
// Library calls that wait for the library's thread (connect, disconnect) must be
// made inside a Release, which lets a waiting callback go on meanwhile.
class PacedAction;

class LibraryReceiver : public QObject {
    Q_OBJECT

public:
    // Messages, joined, with where each ends. Blocks are reused, so that a
    // flood does not touch fresh memory for every block.
    class Block {
    public:
        // A block's storage is one huge page, filled: what waits in memory is
        // what the queue counts, and one turn of the GUI thread shows at most
        // 2 MiB (a few milliseconds), unless one message is longer.
        static constexpr std::size_t kCapacity = HugePageBuffer::kHugePage;

        std::string_view bytes() const { return {m_buffer.as<const char>(), m_used}; }
        const std::vector<std::uint32_t> &ends() const { return m_ends; }
        bool isEmpty() const { return m_ends.empty(); }
        bool hasRoomFor(std::size_t length) const
        {
            return m_buffer && m_used + length <= m_buffer.size();
        }
        bool isStandard() const { return m_buffer.size() == kCapacity; }
        // Appends a message; a block without room for it must be empty.
        void append(const char *message, std::size_t length);
        void clear();

    private:
        HugePageBuffer m_buffer;
        std::size_t m_used = 0;
        std::vector<std::uint32_t> m_ends;
    };

    // Messages go to this receiver from now on, until it is destroyed.
    explicit LibraryReceiver(QObject *parent = nullptr);
    ~LibraryReceiver() override;

    // The receive callback for QIRORegisterReceive.
    static void LibraryReceive(const char *message);

    // While one exists, a callback never waits for room: the queue may then pass
    // its bound by what the library delivers during the call.
    class Release {
    public:
        Release();
        ~Release();
        Release(const Release &) = delete;
        Release &operator=(const Release &) = delete;
    };

    // What may wait for the window: a few seconds of a fast server's output,
    // far more than one turn of the event loop takes. A smaller bound, set after
    // the receiver was made, is for tests.
    static constexpr qsizetype kMaxQueuedBytes = qsizetype(64) << 20;
    static void setQueueBound(qsizetype bytes);
    // Bytes waiting for the window now.
    static qsizetype queuedBytes();

signals:
    // The next messages in arrival order; the block is valid during the call.
    void messagesArrived(const LibraryReceiver::Block &block);

private:
    void deliver();

    int m_wakeFd;
    PacedAction *m_delivery; // child of this
    QTimer m_nextBlock;      // the next block, when more than one waits
};
