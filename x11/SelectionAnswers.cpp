/*
 * Answers other X programs' requests for the PRIMARY and CLIPBOARD selections with text this
 * program offers. offer stores one maker per selection, and the first offer installs a native
 * event filter on the application and looks up the atoms it needs. The filter passes each
 * selection request to answer, which picks an encoding from the target, asks the maker for the
 * bytes and hands them to a SelectionTransfer that sends them from its own thread, or refuses the
 * request. Requests for TARGETS or TIMESTAMP, and selections with no offer, are left to Qt.
 * Finished transfers are dropped when a new request arrives or when answersUnderWay is called.
 */
#include "SelectionAnswers.h"

#include "SelectionTransfer.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <X11/Xlib.h> // DisplayString: the display Qt's connection went to
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

namespace SelectionAnswers {
namespace {

// Answers sent at once at most: each holds a thread and a connection to the
// X server, which serves a few hundred clients in all.
constexpr std::size_t kMostUnderWay = 8;

// Filled by install; each stays XCB_NONE until then, or when its lookup fails.
struct Atoms {
    xcb_atom_t clipboard = XCB_NONE;
    xcb_atom_t utf8String = XCB_NONE;
    xcb_atom_t text = XCB_NONE;
    xcb_atom_t targets = XCB_NONE;
    xcb_atom_t timestamp = XCB_NONE;
    xcb_atom_t plainText = XCB_NONE;
    xcb_atom_t plainUtf8 = XCB_NONE;
};

class Answers {
public:
    void offer(Selection selection, const void *owner, Maker maker)
    {
        // On a platform other than xcb the offer is dropped without notice.
        if (!install())
            return;
        // Replaces any earlier offer for this selection, whoever made it.
        m_offers[index(selection)] = {owner, std::move(maker)};
    }

    void withdraw(Selection selection, const void *owner)
    {
        Offer &offer = m_offers[index(selection)];
        // Only the owner that made the current offer can withdraw it, so an older owner cannot
        // clear a newer offer.
        if (offer.owner == owner)
            offer = {};
    }

    int underWay()
    {
        reap();
        return int(m_transfers.size());
    }

    // A selection request from Qt's event queue: true when it is answered here.
    bool answer(const xcb_selection_request_event_t &event);

private:
    struct Offer {
        const void *owner = nullptr;
        Maker maker;
    };

    // Clipboard is slot 0; Primary is slot 1.
    static std::size_t index(Selection selection) { return selection == Selection::Clipboard ? 0 : 1; }
    bool install();
    void reap()
    {
        // Erasing destroys a transfer, whose destructor joins its thread; only transfers that
        // report finished are removed here.
        std::erase_if(m_transfers, [](const std::unique_ptr<SelectionTransfer> &t) { return t->finished(); });
    }
    void refuse(const SelectionTransfer::Request &request)
    {
        // Naming no property tells the requestor that its request failed.
        SelectionTransfer::notify(m_connection, request, XCB_NONE);
        xcb_flush(m_connection);
    }

    Offer m_offers[2];
    // Destroyed last of all (at exit, after the application): each stops at once.
    std::vector<std::unique_ptr<SelectionTransfer>> m_transfers;
    // Becomes null when the application is destroyed, so a later application is installed on
    // again.
    QPointer<QCoreApplication> m_installedOn;
    xcb_connection_t *m_connection = nullptr; // Qt's, used on the window's thread only
    QByteArray m_display;
    Atoms m_atoms;
};

Answers &answers()
{
    // Built on first use and shared by every caller.
    static Answers answers;
    return answers;
}

class RequestFilter final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The top bit marks events sent by another client, so it is masked off to match those as
        // well.
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
            return false;
        // Returning true keeps Qt from handling the request a second time.
        return answers().answer(*reinterpret_cast<const xcb_selection_request_event_t *>(event));
    }
};

bool Answers::install()
{
    QCoreApplication *application = QCoreApplication::instance();
    if (m_installedOn && m_installedOn == application)
        return true;
    if (!application || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    m_connection = x11->connection();
    Display *display = x11->display();
    // Transfers open their own connections, so they need the display name; DISPLAY is used when Qt
    // gives no Display.
    m_display = display ? QByteArray(DisplayString(display)) : qgetenv("DISPLAY");

    // One round trip for all of them.
    const char *names[] = {
        "CLIPBOARD", "UTF8_STRING", "TEXT", "TARGETS", "TIMESTAMP", "text/plain", "text/plain;charset=utf-8"};
    // All lookups are sent before any reply is awaited.
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(names[i])), names[i]);
    xcb_atom_t *into[] = {&m_atoms.clipboard, &m_atoms.utf8String, &m_atoms.text,     &m_atoms.targets,
                          &m_atoms.timestamp, &m_atoms.plainText,  &m_atoms.plainUtf8};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection, cookies[i], nullptr);
        *into[i] = reply ? reply->atom : XCB_NONE;
        std::free(reply);
    }

    // Never destroyed: the event dispatcher it joins goes with the
    // application, and a filter outliving it is never asked again.
    static RequestFilter *const filter = new RequestFilter;
    // The same filter object is installed on every new application.
    application->installNativeEventFilter(filter);
    m_installedOn = application;
    return true;
}

bool Answers::answer(const xcb_selection_request_event_t &event)
{
    Selection selection;
    if (event.selection == XCB_ATOM_PRIMARY)
        selection = Selection::Primary;
    else if (event.selection == m_atoms.clipboard)
        selection = Selection::Clipboard;
    else
        return false;
    const Offer &offer = m_offers[index(selection)];
    // Returning false lets Qt answer the request itself.
    if (!offer.maker || event.target == m_atoms.targets || event.target == m_atoms.timestamp)
        return false;

    SelectionTransfer::Request request;
    request.requestor = event.requestor;
    request.selection = event.selection;
    request.target = event.target;
    // A requestor that names no property is an old one: the target names it.
    request.property = event.property != XCB_NONE ? event.property : event.target;
    request.time = event.time;
    std::optional<Encoding> encoding;
    // UTF-8 targets are answered under their own type; STRING and TEXT are answered in Latin-1 as
    // STRING; any other target leaves the encoding empty.
    if (event.target == m_atoms.utf8String || event.target == m_atoms.plainText || event.target == m_atoms.plainUtf8) {
        encoding = Encoding::Utf8;
        request.type = event.target;
    } else if (event.target == XCB_ATOM_STRING || event.target == m_atoms.text) {
        encoding = Encoding::Latin1;
        request.type = XCB_ATOM_STRING;
    }

    // The maker is asked even for an unknown target; if it returns nothing, the request goes to
    // Qt.
    std::unique_ptr<Bytes> bytes = offer.maker(encoding.value_or(Encoding::Utf8));
    if (!bytes)
        return false;
    reap();
    // An unknown target, such as an image type, is refused; so is a ninth request while eight
    // transfers are still running.
    if (!encoding || m_transfers.size() >= kMostUnderWay)
        refuse(request);
    else
        m_transfers.push_back(std::make_unique<SelectionTransfer>(m_display, request, std::move(bytes)));
    return true;
}

} // namespace

// The functions in this namespace forward to the single shared Answers.
void offer(Selection selection, const void *owner, Maker maker)
{
    answers().offer(selection, owner, std::move(maker));
}

void withdraw(Selection selection, const void *owner)
{
    answers().withdraw(selection, owner);
}

int answersUnderWay()
{
    return answers().underWay();
}

} // namespace SelectionAnswers
