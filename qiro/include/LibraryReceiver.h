#pragma once

#include "ReceivedText.h"

#include <QObject>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

// Carries the client library's messages from its I/O thread to the GUI thread.
//
// The library calls LibraryReceive on its own thread, which only copies the
// message into a block of messages under a short lock: the library goes on
// reading at once. A thread of the receiver's own takes the blocks, makes each
// message ready for the pane (decoded, stored, its line breaks counted and cut
// into paragraphs, ReceivedTextStream) and checks it for the server's greeting.
// What comes of it joins a delivery, and the GUI thread is woken once, through
// an eventfd its event loop watches, for however many messages pile up
// meanwhile; it takes the whole delivery at once, at a cost that does not grow
// with it. No byte of a message is read on the GUI thread.
//
// What waits for the window is bounded: when it holds kMaxQueuedBytes, the
// library's thread waits inside the callback until the window has taken the
// delivery, so the library stops reading and TCP holds the server back; nothing
// is lost. Library calls that wait for the library's thread (connect,
// disconnect) must be made inside a Release, which lets a waiting callback go
// on meanwhile.
class PacedAction;

class LibraryReceiver : public QObject {
    Q_OBJECT

public:
    // Messages that arrived since the window last took them, in order.
    struct Delivery {
        // Their text, joined exactly as they came, each message a stream of its own.
        ReceivedText text;
        qint32 messages = 0;
        // What the last greeting among them left serviceWindow at, if any did.
        std::optional<qint32> serviceWindow;
        // A greeting among them named a window that Set Focus can bring to the front.
        bool greeted = false;
    };

    // Messages go to this receiver from now on, until it is destroyed.
    explicit LibraryReceiver(QObject *parent = nullptr);
    ~LibraryReceiver() override;

    // The receive callback for QIRORegisterReceive.
    static void LibraryReceive(const char *message);

    // Hears of the messages as the receiver's thread takes them, on that
    // thread: joined, where each ends, and when the library handed each over
    // (the steady clock, nanoseconds). Set before messages come, or empty.
    using Watch = std::function<void(std::string_view bytes, const std::vector<std::uint32_t> &ends,
                                     const std::vector<std::int64_t> &times)>;
    void setWatch(Watch watch);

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
    // Bytes of messages waiting for the window now.
    static qsizetype queuedBytes();

signals:
    // The next messages in arrival order; valid during the call.
    void messagesArrived(const LibraryReceiver::Delivery &delivery);

private:
    void deliver();

    int m_wakeFd;
    PacedAction *m_delivery; // child of this
    std::thread m_preparer;  // makes the messages ready; started last
};
