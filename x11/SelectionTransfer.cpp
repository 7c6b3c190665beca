#include "SelectionTransfer.h"

#include "BackgroundThread.h"

#include <xcb/xcb.h>

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// A piece is what one property change carries: large enough that a gigabyte
// goes in a thousand turns, small enough that the X server, which serves one
// request at a time, takes only a moment over it between the window's own.
constexpr qsizetype kPieceBytes = qsizetype(1) << 20;
// A requestor that takes nothing for this long has stopped listening.
constexpr std::chrono::milliseconds kPatience{30000};

struct Disconnect {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};
struct Free {
    void operator()(void *memory) const { std::free(memory); }
};
using Event = std::unique_ptr<xcb_generic_event_t, Free>;

xcb_atom_t intern(xcb_connection_t *connection, const char *name)
{
    const std::unique_ptr<xcb_intern_atom_reply_t, Free> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

} // namespace

void SelectionTransfer::notify(xcb_connection_t *connection, const Request &request, xcb_atom_t property)
{
    // SendEvent takes 32 bytes; the notification is 24 of them.
    union {
        xcb_selection_notify_event_t notification;
        char bytes[32];
    } event;
    std::memset(&event, 0, sizeof event);
    event.notification.response_type = XCB_SELECTION_NOTIFY;
    event.notification.time = request.time;
    event.notification.requestor = request.requestor;
    event.notification.selection = request.selection;
    event.notification.target = request.target;
    event.notification.property = property;
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event.bytes);
}

SelectionTransfer::SelectionTransfer(const QByteArray &display, const Request &request,
                                     std::unique_ptr<SelectionAnswers::Bytes> bytes)
    : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    m_thread = std::thread([this, display, request, bytes = std::move(bytes)]() mutable {
        // Another program's wait for a gigabyte may take longer; the window's may not.
        yieldToTheWindow();
        run(display, request, *bytes);
        bytes.reset(); // not on the window's thread
        m_finished.store(true, std::memory_order_release);
    });
}

SelectionTransfer::~SelectionTransfer()
{
    m_stop.store(true, std::memory_order_relaxed);
    if (m_wake >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }
    m_thread.join();
    if (m_wake >= 0)
        ::close(m_wake);
}

xcb_generic_event_t *SelectionTransfer::nextEvent(xcb_connection_t *connection) const
{
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        if (m_stop.load(std::memory_order_relaxed))
            return nullptr;
        if (xcb_generic_event_t *event = xcb_poll_for_event(connection))
            return event;
        if (xcb_connection_has_error(connection))
            return nullptr;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return nullptr;
        // Without an eventfd, a look at the stop flag now and then.
        const int waitMs = int(m_wake >= 0 ? left.count() : std::min<qint64>(left.count(), 100));
        pollfd descriptors[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(descriptors, m_wake >= 0 ? 2 : 1, waitMs) < 0 && errno != EINTR)
            return nullptr;
    }
}

void SelectionTransfer::run(const QByteArray &display, const Request &request, SelectionAnswers::Bytes &bytes)
{
    int screen = 0;
    const std::unique_ptr<xcb_connection_t, Disconnect> owned(
        xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screen));
    xcb_connection_t *connection = owned.get();
    if (xcb_connection_has_error(connection)) {
        qWarning("Cannot answer another program's request for the selection: no connection to the X server");
        return;
    }
    const xcb_atom_t incr = intern(connection, "INCR");
    // Less than the largest request, which holds the header as well.
    const qsizetype limit =
        std::min<qsizetype>(kPieceBytes, qsizetype(xcb_get_maximum_request_length(connection)) * 4 - 64);

    // The requestor's deletions say when to send the next piece, and its
    // window's end that nobody is taking any more.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const xcb_void_cookie_t selected =
        xcb_change_window_attributes_checked(connection, request.requestor, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t *error = xcb_request_check(connection, selected)) {
        std::free(error); // the requestor has gone already
        return;
    }
    const uint32_t least = uint32_t(std::min<quint64>(bytes.leastSize(), UINT32_MAX));
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property, incr, 32, 1, &least);
    notify(connection, request, request.property);
    xcb_flush(connection);

    QByteArray piece;
    for (bool ended = false; !ended;) {
        const Event event(nextEvent(connection));
        if (!event)
            return;
        switch (event->response_type & 0x7f) {
        case 0: // an error: the requestor's window has gone
            return;
        case XCB_DESTROY_NOTIFY:
            if (reinterpret_cast<const xcb_destroy_notify_event_t *>(event.get())->window == request.requestor)
                return;
            break;
        case XCB_PROPERTY_NOTIFY: {
            const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event.get());
            if (change->window != request.requestor || change->atom != request.property ||
                change->state != XCB_PROPERTY_DELETE)
                break;
            // Taken: the next piece, or the empty one that ends the answer.
            if (!bytes.next(piece, limit)) {
                piece.clear();
                ended = true;
            }
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property, request.type, 8,
                                uint32_t(piece.size()), piece.constData());
            xcb_flush(connection);
            break;
        }
        default:
            break;
        }
    }
    // The X server drops what it has not yet done of a connection that
    // closes: the empty piece must be done before this one goes.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}
