// Measures start-up: the time from starting a program to its main window showing
// painted on the screen, for Quillet and for a bare window with the same form.
//
//   startup-bench PROGRAM BASELINE [REPETITIONS]
//
// Both run on a private virtual X server (Xvfb, no window manager, black root),
// watched from outside, so neither program carries any measuring code. A run's
// time goes from just before the program is spawned to the first moment the X
// server holds drawn pixels in its top-level window: the window is noticed when
// it is mapped (MapNotify on the root) and its pixels are then read back
// (GetImage) every millisecond until they are no longer of one colour, which is
// when the program's first paint has reached the screen. The two programs take
// turns, after one unmeasured start of each to warm the file cache. Prints the
// median of each and every single figure.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kGiveUp = std::chrono::seconds(30);

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "startup-bench: %s\n", message.c_str());
    std::exit(1);
}

pid_t spawn(const std::vector<std::string> &arguments, const std::vector<std::string> &extraEnvironment)
{
    std::vector<std::string> environment = extraEnvironment;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const bool replaced = std::any_of(extraEnvironment.begin(), extraEnvironment.end(), [&](const std::string &e) {
            return text.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0;
        });
        if (!replaced)
            environment.push_back(text);
    }
    std::vector<char *> argv, envp;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : environment)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        fail("cannot start " + arguments[0]);
    return pid;
}

void stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

// The virtual X server, for as long as the object lives.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            fail("no pipe");
        m_pid = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1280x1024x24",
                       "-nolisten", "tcp", "-br", "-noreset"},
                      {});
        ::close(pipeFds[1]);
        std::string number;
        char c = 0;
        pollfd wait{pipeFds[0], POLLIN, 0};
        while (::poll(&wait, 1, 10000) > 0 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipeFds[0]);
        if (number.empty())
            fail("Xvfb did not start");
        m_name = ":" + number;
    }
    ~VirtualDisplay() { stop(m_pid); }
    const std::string &name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

class Watcher {
public:
    explicit Watcher(const std::string &display)
    {
        m_connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection))
            fail("cannot open the display " + display);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    ~Watcher() { xcb_disconnect(m_connection); }

    // The next top-level window mapped, or none by the deadline.
    std::optional<xcb_window_t> nextMapped(Clock::time_point deadline)
    {
        while (Clock::now() < deadline) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(m_connection),
                                                                             &std::free);
            if (!event) {
                pollfd wait{xcb_get_file_descriptor(m_connection), POLLIN, 0};
                ::poll(&wait, 1, 5);
                continue;
            }
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event.get());
                if (map->event == m_root && !map->override_redirect)
                    return map->window;
            }
        }
        return std::nullopt;
    }

    // Whether the window's pixels on the screen are of more than one colour.
    bool showsDrawing(xcb_window_t window)
    {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr), &std::free);
        if (!geometry)
            return false;
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
            xcb_get_image_reply(m_connection,
                                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width,
                                              geometry->height, ~0u),
                                nullptr),
            &std::free);
        if (!image)
            return false;
        const int length = xcb_get_image_data_length(image.get());
        const uint8_t *data = xcb_get_image_data(image.get());
        for (int i = 4; i + 4 <= length; i += 4) {
            if (std::memcmp(data, data + i, 3) != 0)
                return true;
        }
        return false;
    }

    void drainEvents()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            std::free(event);
    }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
};

struct Run {
    double mappedMs;
    double paintedMs;
};

Run startOnce(const std::string &program, const std::string &display, Watcher &watcher)
{
    watcher.drainEvents();
    const Clock::time_point start = Clock::now();
    const pid_t pid = spawn({program}, {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"});
    const Clock::time_point deadline = start + kGiveUp;
    const std::optional<xcb_window_t> window = watcher.nextMapped(deadline);
    if (!window)
        fail(program + " mapped no window");
    const Clock::time_point mapped = Clock::now();
    while (!watcher.showsDrawing(*window)) {
        if (Clock::now() > deadline)
            fail(program + " painted nothing");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Clock::time_point painted = Clock::now();
    stop(pid);
    auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
    return {ms(mapped), ms(painted)};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string joined(const std::vector<double> &values)
{
    std::string text;
    for (const double v : values) {
        char figure[32];
        std::snprintf(figure, sizeof figure, "%s%.0f", text.empty() ? "" : ",", v);
        text += figure;
    }
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s PROGRAM BASELINE [REPETITIONS]\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const std::string baseline = argv[2];
    const int repetitions = argc == 4 ? std::max(1, std::atoi(argv[3])) : 7;

    const VirtualDisplay display;
    Watcher watcher(display.name());
    startOnce(program, display.name(), watcher);
    startOnce(baseline, display.name(), watcher);

    std::vector<double> programMs, baselineMs, programMapMs, baselineMapMs;
    for (int i = 0; i < repetitions; ++i) {
        // Alternating which goes first evens out whatever else the machine does.
        for (int turn = 0; turn < 2; ++turn) {
            const bool programTurn = (turn == 0) == (i % 2 == 0);
            const Run run = startOnce(programTurn ? program : baseline, display.name(), watcher);
            (programTurn ? programMs : baselineMs).push_back(run.paintedMs);
            (programTurn ? programMapMs : baselineMapMs).push_back(run.mappedMs);
        }
    }
    std::printf("mode=startup reps=%d program_ms=%.0f baseline_ms=%.0f program_map_ms=%.0f baseline_map_ms=%.0f "
                "program_runs=%s baseline_runs=%s\n",
                repetitions, median(programMs), median(baselineMs), median(programMapMs), median(baselineMapMs),
                joined(programMs).c_str(), joined(baselineMs).c_str());
    return 0;
}
