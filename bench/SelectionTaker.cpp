// Another program taking a selection, as a tester's editor or terminal takes
// it: it asks the owner for the selection in one target, reads the answer (in
// INCR pieces when it is large) and keeps nothing but a count and a
// fingerprint of the bytes.
//
//   selection-taker clipboard|primary TARGET
//
// Prints one line of key=value results: bytes, hash (TakenHash), ms from the
// request to the last byte, first_ms to the first one, pieces, and refused=1
// when the owner answered that it has nothing in that target. No Qt of its own.

#include "TakenHash.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;
// An owner that has said nothing for this long has gone: the taker says so
// rather than wait for ever in a benchmark.
constexpr int kSilenceMs = 60000;

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "selection-taker: %s\n", message.c_str());
    std::exit(1);
}

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t intern(xcb_connection_t *connection, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr),
        &std::free);
    if (!reply)
        fail(std::string("cannot intern ") + name);
    return reply->atom;
}

Reply<xcb_generic_event_t> nextEvent(xcb_connection_t *connection)
{
    for (;;) {
        if (xcb_generic_event_t *event = xcb_poll_for_event(connection))
            return {event, &std::free};
        if (xcb_connection_has_error(connection))
            fail("the X connection broke");
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        if (::poll(&descriptor, 1, kSilenceMs) == 0)
            fail("the owner stopped answering");
    }
}

// Reads and deletes the property: its type and, into `hash`, its bytes.
xcb_atom_t takeProperty(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property, TakenHash &hash,
                        std::uint32_t &length)
{
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
            nullptr),
        &std::free);
    if (!reply)
        fail("cannot read the property");
    length = std::uint32_t(xcb_get_property_value_length(reply.get()));
    if (reply->type != XCB_ATOM_NONE)
        hash.add(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
    return reply->type;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s clipboard|primary TARGET\n", argv[0]);
        return 2;
    }
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection))
        fail("cannot connect to the X server");
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);

    const xcb_atom_t selection =
        std::strcmp(argv[1], "primary") == 0 ? xcb_atom_t(XCB_ATOM_PRIMARY) : intern(connection, "CLIPBOARD");
    const xcb_atom_t target = intern(connection, argv[2]);
    const xcb_atom_t incr = intern(connection, "INCR");
    const xcb_atom_t property = intern(connection, "SELECTION_TAKER");

    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);

    const Clock::time_point asked = Clock::now();
    xcb_convert_selection(connection, window, selection, target, property, XCB_CURRENT_TIME);
    xcb_flush(connection);

    xcb_atom_t answered = XCB_ATOM_NONE;
    for (;;) {
        const Reply<xcb_generic_event_t> event = nextEvent(connection);
        if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
            answered = reinterpret_cast<xcb_selection_notify_event_t *>(event.get())->property;
            break;
        }
    }
    if (answered == XCB_ATOM_NONE) {
        std::printf("bytes=0 refused=1\n");
        return 0;
    }

    TakenHash hash;
    std::uint32_t length = 0;
    long long pieces = 0;
    Clock::time_point first{};
    const xcb_atom_t type = takeProperty(connection, window, property, hash, length);
    if (type == incr) {
        // The first property only announced the size: the pieces follow, each
        // written once the one before is deleted, and an empty one ends them.
        hash = TakenHash();
        for (;;) {
            const Reply<xcb_generic_event_t> event = nextEvent(connection);
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event.get());
            if (notify->atom != property || notify->state != XCB_PROPERTY_NEW_VALUE)
                continue;
            takeProperty(connection, window, property, hash, length);
            xcb_flush(connection);
            if (length == 0)
                break;
            if (pieces++ == 0)
                first = Clock::now();
        }
    } else {
        first = Clock::now();
        pieces = 1;
    }
    const Clock::time_point done = Clock::now();
    const auto ms = [&](Clock::time_point at) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(at - asked).count());
    };
    std::printf("bytes=%" PRIu64 " hash=%" PRIu64 " ms=%lld first_ms=%lld pieces=%lld refused=0\n", hash.bytes(),
                hash.value(), ms(done), ms(first), pieces);
    xcb_disconnect(connection);
    return 0;
}
