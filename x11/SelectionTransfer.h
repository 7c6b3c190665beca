#pragma once

#include "SelectionAnswers.h"

#include <QByteArray>

#include <xcb/xproto.h>

#include <atomic>
#include <memory>
#include <thread>

// One answer to a selection request, sent from a thread and an X connection of
// its own: the announcement of its size (INCR), the notification the
// requestor waits for, then a piece each time the requestor has taken the one
// before, and an empty piece to end. A requestor that goes away, or that takes
// nothing for half a minute, ends it.
class SelectionTransfer {
public:
    struct Request {
        xcb_window_t requestor = XCB_NONE;
        xcb_atom_t selection = XCB_NONE;
        xcb_atom_t target = XCB_NONE;
        xcb_atom_t property = XCB_NONE;
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        xcb_atom_t type = XCB_NONE; // of the bytes sent
    };

    SelectionTransfer(const QByteArray &display, const Request &request,
                      std::unique_ptr<SelectionAnswers::Bytes> bytes);
    // Stops at once, wherever it is: the requestor gets no more.
    ~SelectionTransfer();
    SelectionTransfer(const SelectionTransfer &) = delete;
    SelectionTransfer &operator=(const SelectionTransfer &) = delete;

    bool finished() const { return m_finished.load(std::memory_order_acquire); }

    // Tells the requestor where its answer is: in `property`, or nowhere
    // (XCB_NONE) when there is none.
    static void notify(xcb_connection_t *connection, const Request &request, xcb_atom_t property);

private:
    void run(const QByteArray &display, const Request &request, SelectionAnswers::Bytes &bytes);
    // The next event, or null once stopped, broken or left waiting too long.
    xcb_generic_event_t *nextEvent(xcb_connection_t *connection) const;

    int m_wake = -1; // an eventfd: written to stop
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};
