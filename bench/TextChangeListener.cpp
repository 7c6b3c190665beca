// A small assistive client, as a screen reader starts: it registers for every
// change of text on the desktop's accessibility bus and counts what it is told.
//
//   text-change-listener
//
// Prints "listening" once registered, and on SIGTERM or SIGINT one line of
// key=value results: the events and the characters they carried.
#include <atspi/atspi.h>

#include <glib-unix.h>

#include <cstdio>

namespace {

struct Heard {
    long long events = 0;
    long long characters = 0;
};

void onTextChanged(AtspiEvent *event, void *data)
{
    auto *heard = static_cast<Heard *>(data);
    ++heard->events;
    if (G_VALUE_HOLDS_STRING(&event->any_data)) {
        if (const gchar *text = g_value_get_string(&event->any_data))
            heard->characters += g_utf8_strlen(text, -1);
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

gboolean stop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main()
{
    if (atspi_init() > 1) {
        std::fprintf(stderr, "text-change-listener: AT-SPI could not be initialised\n");
        return 1;
    }
    Heard heard;
    AtspiEventListener *listener = atspi_event_listener_new(onTextChanged, &heard, nullptr);
    GError *error = nullptr;
    if (!atspi_event_listener_register(listener, "object:text-changed", &error)) {
        std::fprintf(stderr, "text-change-listener: %s\n", error ? error->message : "cannot register");
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, stop, loop);
    g_unix_signal_add(SIGINT, stop, loop);
    g_main_loop_run(loop);
    std::printf("listener_events=%lld listener_chars=%lld\n", heard.events, heard.characters);
    std::fflush(stdout);
    atspi_event_listener_deregister(listener, "object:text-changed", nullptr);
    g_object_unref(listener);
    g_main_loop_unref(loop);
    return 0;
}
