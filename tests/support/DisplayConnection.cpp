#include "DisplayConnection.h"

#include "Waiting.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// Deep enough for a reparenting window manager's frames around the programs'
// windows, and a bound on a tree that is not what it should be.
constexpr int kMaxTreeDepth = 8;

} // namespace

std::unique_ptr<DisplayConnection> DisplayConnection::open(int number, qint64 serverPid, QString &error)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = QStringLiteral("no socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    // The abstract name the X server took for the display; unlike a socket file
    // in /tmp/.X11-unix, no other X server can unlink or replace it.
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        error = QStringLiteral("cannot connect to display :%1: %2")
                    .arg(number)
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return {};
    }
    ucred peer{};
    socklen_t peerLength = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.pid != serverPid) {
        error = QStringLiteral("display :%1 is served by process %2, not by the X server started (%3)")
                    .arg(number)
                    .arg(peer.pid)
                    .arg(serverPid);
        ::close(fd);
        return {};
    }
    // The connection owns the socket from here on, whatever becomes of it.
    std::unique_ptr<DisplayConnection> display(new DisplayConnection(xcb_connect_to_fd(fd, nullptr), true));
    if (display->hasError()) {
        error = QStringLiteral("display :%1 refused the connection").arg(number);
        return {};
    }
    return display;
}

std::unique_ptr<DisplayConnection> DisplayConnection::borrow(xcb_connection_t *connection)
{
    return std::unique_ptr<DisplayConnection>(new DisplayConnection(connection, false));
}

DisplayConnection::DisplayConnection(xcb_connection_t *connection, bool owned)
    : m_connection(connection), m_owned(owned)
{
    if (!hasError()) {
        const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        if (screens.rem > 0)
            m_root = screens.data->root;
    }
}

DisplayConnection::~DisplayConnection()
{
    if (m_owned)
        xcb_disconnect(m_connection);
}

bool DisplayConnection::hasError() const
{
    return !m_connection || xcb_connection_has_error(m_connection) != 0;
}

quint32 DisplayConnection::atom(const char *name) const
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : 0;
}

namespace {

// The first window of a window-valued property; 0 when unset or unreadable.
quint32 windowProperty(xcb_connection_t *connection, quint32 window, quint32 property)
{
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || reply->type != XCB_ATOM_WINDOW || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
}

} // namespace

quint32 DisplayConnection::activeWindow() const
{
    return hasError() ? 0 : windowProperty(m_connection, m_root, atom("_NET_ACTIVE_WINDOW"));
}

bool DisplayConnection::windowManagerAnnounced() const
{
    if (hasError())
        return false;
    const quint32 check = atom("_NET_SUPPORTING_WM_CHECK");
    const quint32 own = windowProperty(m_connection, m_root, check);
    // Its own window names itself too: a property left by a window manager
    // that has gone would not.
    return own != 0 && windowProperty(m_connection, own, check) == own;
}

QString DisplayConnection::windowName(quint32 window) const
{
    // The title as xdotool reads it: _NET_WM_NAME, else WM_NAME.
    for (const quint32 property : {atom("_NET_WM_NAME"), quint32(XCB_ATOM_WM_NAME)}) {
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr));
        if (reply && reply->type != XCB_ATOM_NONE) {
            const auto *text = static_cast<const char *>(xcb_get_property_value(reply.get()));
            return QString::fromUtf8(text, xcb_get_property_value_length(reply.get()));
        }
    }
    return {};
}

bool DisplayConnection::isViewable(quint32 window) const
{
    if (hasError())
        return false;
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

void DisplayConnection::collectViewable(quint32 window, const QRegularExpression &name, QList<quint32> &found,
                                        int depth) const
{
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
    if (!tree)
        return; // gone while we looked
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
        // An unmapped window hides its whole subtree.
        if (!isViewable(children[i]))
            continue;
        if (name.match(windowName(children[i])).hasMatch())
            found << children[i];
        if (depth < kMaxTreeDepth)
            collectViewable(children[i], name, found, depth + 1);
    }
}

QList<quint32> DisplayConnection::viewableWindows(const QRegularExpression &name) const
{
    QList<quint32> found;
    if (!hasError())
        collectViewable(m_root, name, found, 0);
    return found;
}

QSize DisplayConnection::windowSize(quint32 window) const
{
    if (hasError())
        return {};
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    return geometry ? QSize(geometry->width, geometry->height) : QSize();
}

quint64 DisplayConnection::selectionTakings(const char *selection)
{
    if (hasError() || !m_owned)
        return 0;
    const quint32 name = atom(selection);
    if (m_selectionNotify < 0) {
        const xcb_query_extension_reply_t *fixes = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
        if (!fixes || !fixes->present)
            return 0;
        // The extension answers nothing before a client has said which version it speaks.
        std::free(xcb_xfixes_query_version_reply(
            m_connection, xcb_xfixes_query_version(m_connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
        m_selectionNotify = fixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
    }
    if (!m_takings.contains(name)) {
        m_takings.insert(name, 0);
        xcb_xfixes_select_selection_input(m_connection, m_root, name,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
        // Watched from here on: a round trip, and whatever comes after counts.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    readEvents();
    return m_takings.value(name);
}

void DisplayConnection::readEvents()
{
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        if ((event->response_type & 0x7f) == m_selectionNotify) {
            const auto *notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
            if (notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
                m_takings.contains(notify->selection))
                ++m_takings[notify->selection];
        }
        std::free(event);
    }
}

void DisplayConnection::requestActivation(quint32 window)
{
    if (hasError())
        return;
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = window;
    request.type = atom("_NET_ACTIVE_WINDOW");
    request.data.data32[0] = 2; // from a pager, on the user's behalf
    request.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&request));
    xcb_flush(m_connection);
}

bool DisplayConnection::activate(quint32 window, const std::function<bool()> &stillPossible)
{
    const QString hex = QString::number(window, 16);
    const auto running = [&] { return !hasError() && (!stillPossible || stillPossible()); };
    // Asked again whenever the window manager has dealt with the request and
    // the window is still not the active one: a request that came before it
    // managed the window, or while another window was taking the focus, is
    // not followed.
    return waitUntil(
        QStringLiteral("window 0x%1 to become the active one").arg(hex),
        [&] {
            if (activeWindow() == window)
                return true;
            requestActivation(window);
            return windowManagerBrings(
                QStringLiteral("the window manager to activate window 0x%1").arg(hex),
                [&] { return activeWindow() == window; }, running);
        },
        [&] { return running() && isViewable(window); });
}

// A question the window manager answers in turn with every other: frame extents
// for a window of ours that it does not manage (_NET_REQUEST_FRAME_EXTENTS),
// answered as a property on that window.
quint32 DisplayConnection::askWindowManager()
{
    if (hasError())
        return 0;
    // A borrowed connection's events are its owner's to read.
    if (m_owned)
        readEvents();
    const xcb_window_t question = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, question, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = question;
    request.type = atom("_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&request));
    xcb_flush(m_connection);
    return question;
}

bool DisplayConnection::windowManagerAnswered(quint32 question) const
{
    if (hasError() || question == 0)
        return false;
    const Reply<xcb_get_property_reply_t> extents(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, question, atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4),
        nullptr));
    return extents && extents->type == XCB_ATOM_CARDINAL;
}

void DisplayConnection::forget(const QList<quint32> &questions)
{
    if (hasError())
        return;
    for (const quint32 question : questions) {
        if (question != 0)
            xcb_destroy_window(m_connection, question);
    }
    xcb_flush(m_connection);
}

bool DisplayConnection::windowManagerAnswers(const QString &what, const std::function<bool()> &stop)
{
    // Asked again after 1, 2, 4, ... 64 looks: soon while it starts up, and
    // seldom enough not to pile questions on a window manager that is slow.
    constexpr int kMostLooksBetweenQuestions = 64;
    QList<quint32> asked{askWindowManager()};
    int looksBetween = 1;
    int looks = 0;
    bool answered = false;
    waitUntil(what, [&] {
        for (const quint32 question : asked) {
            if (windowManagerAnswered(question))
                return answered = true;
        }
        if (stop())
            return true;
        if (++looks == looksBetween) {
            asked << askWindowManager();
            looks = 0;
            looksBetween = std::min(2 * looksBetween, kMostLooksBetweenQuestions);
        }
        return false;
    });
    forget(asked);
    return answered;
}

bool DisplayConnection::waitForWindowManager(const std::function<bool()> &stillPossible)
{
    const auto gone = [&] { return hasError() || (stillPossible && !stillPossible()); };
    // Twice: what the window manager did about the requests before the first
    // question (giving a window the focus) comes back to it as events, which
    // reach it before the second question does.
    for (int round = 0; round < 2; ++round) {
        if (!windowManagerAnswers(QStringLiteral("the window manager to answer"), gone))
            return false;
    }
    return true;
}

bool DisplayConnection::windowManagerBrings(const QString &what, const std::function<bool()> &effect,
                                            const std::function<bool()> &stillPossible)
{
    const auto doneOrGone = [&] { return effect() || hasError() || (stillPossible && !stillPossible()); };
    for (int round = 0; round < 2; ++round) {
        if (!windowManagerAnswers(what, doneOrGone))
            break;
    }
    return effect();
}
