/*
 * Reads and drives another process's user interface over AT-SPI. connect points libatspi at a
 * session bus and initialises it. Every lookup then goes through findInApplication, which walks
 * the desktop's applications, keeps those whose process id matches, and searches each tree
 * depth-first with a predicate. findText keeps the matched text object and its text interface in
 * Objects, and the text accessors read only through that kept interface, giving -1, empty or false
 * until findText has succeeded. The two listen methods register callbacks that append to m_changes
 * and m_heard while the event loop runs, and Listener deregisters them when destroyed.
 */
#include "AccessibilityReader.h"

#include "Waiting.h"

// GLib's headers use `signals` as a name, which Qt defines as a keyword.
#undef signals
#include <atspi/atspi.h>

#include <functional>

namespace {

// Takes over a string that libatspi handed out: converts it from UTF-8, then frees it, so callers
// can wrap the call directly; a null pointer gives an empty QString.
QString takeString(gchar *text)
{
    const QString result = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return result;
}

// Frees and nulls the error, so the same GError pointer can go into the next call; GLib expects it
// to be null on entry.
void clearError(GError **error)
{
    if (*error) {
        g_error_free(*error);
        *error = nullptr;
    }
}

// Depth-first through the object tree from `root`, stopping at the first match.
AtspiAccessible *findIn(AtspiAccessible *root, const std::function<bool(AtspiAccessible *)> &matches, int depth = 0)
{
    // Objects more than 40 levels below the application are never visited, which bounds the
    // recursion.
    if (depth > 40)
        return nullptr;
    // The root is tested before its children, and a match gets its own reference for the caller;
    // the caller's reference to root stays with the caller.
    if (matches(root))
        return static_cast<AtspiAccessible *>(g_object_ref(root));
    GError *error = nullptr;
    // Errors are dropped here and below: an uncountable node or a child that cannot be fetched is
    // skipped rather than failing the search.
    const gint children = atspi_accessible_get_child_count(root, &error);
    clearError(&error);
    for (gint i = 0; i < children; ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(root, i, &error);
        clearError(&error);
        if (!child)
            continue;
        AtspiAccessible *found = findIn(child, matches, depth + 1);
        // The child's reference is given back whether or not it matched; a match already holds the
        // extra reference taken above.
        g_object_unref(child);
        if (found)
            return found;
    }
    return nullptr;
}

// Exact byte comparison against the UTF-8 name; an object without a name never matches.
bool isNamed(AtspiAccessible *object, const QByteArray &name)
{
    GError *problem = nullptr;
    gchar *objectName = atspi_accessible_get_name(object, &problem);
    clearError(&problem);
    const bool named = objectName && name == objectName;
    g_free(objectName);
    return named;
}

// The first object that `matches` in the application of process `pid`, with a
// reference the caller gives back; null when there is none.
AtspiAccessible *findInApplication(qint64 pid, const std::function<bool(AtspiAccessible *)> &matches)
{
    // The first desktop, whose children are the applications registered on the accessibility bus.
    AtspiAccessible *desktop = atspi_get_desktop(0);
    GError *failure = nullptr;
    const gint applications = atspi_accessible_get_child_count(desktop, &failure);
    clearError(&failure);
    AtspiAccessible *found = nullptr;
    // The loop stops at the first match, but it goes on past an application of the right pid that
    // holds no match, so another entry with the same pid is searched as well.
    for (gint i = 0; i < applications && !found; ++i) {
        AtspiAccessible *application = atspi_accessible_get_child_at_index(desktop, i, &failure);
        clearError(&failure);
        if (!application)
            continue;
        // Nothing cached: the program's tree changes as its pages turn.
        atspi_accessible_set_cache_mask(application, ATSPI_CACHE_NONE);
        const guint applicationPid = atspi_accessible_get_process_id(application, &failure);
        clearError(&failure);
        // The unsigned pid is widened before comparing, so the qint64 from the caller is matched
        // in full.
        if (qint64(applicationPid) == pid)
            found = findIn(application, matches);
        g_object_unref(application);
    }
    g_object_unref(desktop);
    return found;
}

// Maps the public enum to AT-SPI roles; a value outside the three enumerators falls through to
// ATSPI_ROLE_INVALID.
AtspiRole atspiRole(AccessibilityReader::Role role)
{
    switch (role) {
    case AccessibilityReader::Role::PushButton:
        return ATSPI_ROLE_PUSH_BUTTON;
    case AccessibilityReader::Role::PageTab:
        return ATSPI_ROLE_PAGE_TAB;
    case AccessibilityReader::Role::Notification:
        return ATSPI_ROLE_NOTIFICATION;
    }
    return ATSPI_ROLE_INVALID;
}

} // namespace

// Holds one reference each to the found text object and its text interface; replacing m_objects
// releases both.
struct AccessibilityReader::Objects {
    AtspiAccessible *textObject = nullptr;
    AtspiText *text = nullptr;
    ~Objects()
    {
        if (text)
            g_object_unref(text);
        if (textObject)
            g_object_unref(textObject);
    }
};

// types lists the event types to deregister in the destructor before the listener's own reference
// is dropped.
struct AccessibilityReader::Listener {
    AtspiEventListener *listener = nullptr;
    std::vector<const char *> types;
    ~Listener()
    {
        if (listener) {
            for (const char *type : types)
                atspi_event_listener_deregister(listener, type, nullptr);
            g_object_unref(listener);
        }
    }
};

// m_objects exists from construction, so the text accessors can test m_objects->text before any
// findText.
AccessibilityReader::AccessibilityReader() : m_objects(std::make_unique<Objects>()) {}

AccessibilityReader::~AccessibilityReader() = default;

bool AccessibilityReader::listenForTextChanges(QString &error)
{
    // A second call keeps the listener already registered and reports success.
    if (m_listener)
        return true;
    // Captureless, so it converts to the C callback type; `reader` is the `this` given as user
    // data below.
    auto heard = [](AtspiEvent *event, void *reader) {
        TextChange change;
        const QByteArray type(event->type);
        // The sub-type tells insertion from deletion: "object:text-changed:insert" gives true,
        // "object:text-changed:delete" false; detail1 and detail2 carry offset and length.
        change.inserted = type.contains(":insert");
        change.offset = event->detail1;
        change.length = event->detail2;
        if (G_VALUE_HOLDS_STRING(&event->any_data))
            change.text = QString::fromUtf8(g_value_get_string(&event->any_data));
        static_cast<AccessibilityReader *>(reader)->m_changes.push_back(change);
        // Each callback frees the event it received once it has copied what it needs.
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    };
    auto listener = std::make_unique<Listener>();
    listener->listener = atspi_event_listener_new(heard, this, nullptr);
    listener->types = {"object:text-changed"};
    GError *failure = nullptr;
    const gboolean registered = atspi_event_listener_register(listener->listener, "object:text-changed", &failure);
    if (!registered) {
        error = QStringLiteral("cannot listen for text changes: %1")
                    .arg(failure ? QString::fromUtf8(failure->message) : QString());
        clearError(&failure);
        return false;
    }
    m_listener = std::move(listener);
    return true;
}

bool AccessibilityReader::listenForCaretAndValues(QString &error)
{
    if (m_caretAndValueListener)
        return true;
    // Defaults to a caret move; the event type decides which of the two kinds it is.
    auto heard = [](AtspiEvent *event, void *reader) {
        Heard heard{Heard::CaretMoved};
        GError *problem = nullptr;
        // The sender's role is stored as an int, or -1 when the event has no source.
        heard.role = event->source ? int(atspi_accessible_get_role(event->source, &problem)) : -1;
        clearError(&problem);
        if (QByteArray(event->type).startsWith("object:text-caret-moved")) {
            // For a caret move detail1 is the new caret offset, e.g. 42 after the caret lands
            // before the 43rd character.
            heard.value = event->detail1;
        } else {
            heard.kind = Heard::ValueChanged;
            // A value change is read back from the sender's value interface at the time it is
            // heard; without that interface the value stays 0.
            if (AtspiValue *value = event->source ? atspi_accessible_get_value_iface(event->source) : nullptr) {
                heard.value = atspi_value_get_current_value(value, &problem);
                clearError(&problem);
                g_object_unref(value);
            }
        }
        static_cast<AccessibilityReader *>(reader)->m_heard.push_back(heard);
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    };
    auto listener = std::make_unique<Listener>();
    listener->listener = atspi_event_listener_new(heard, this, nullptr);
    // A type is recorded only after it registered, so when the second registration fails the
    // discarded Listener deregisters only the first.
    for (const char *type : {"object:text-caret-moved", "object:property-change:accessible-value"}) {
        GError *failure = nullptr;
        if (!atspi_event_listener_register(listener->listener, type, &failure)) {
            error = QStringLiteral("cannot listen for %1: %2")
                        .arg(QString::fromLatin1(type), failure ? QString::fromUtf8(failure->message) : QString());
            clearError(&failure);
            return false;
        }
        listener->types.push_back(type);
    }
    m_caretAndValueListener = std::move(listener);
    return true;
}

// Exposes AT-SPI role numbers as ints, so callers can compare them with Heard::role without
// including atspi.h.
int AccessibilityReader::scrollBarRole()
{
    return ATSPI_ROLE_SCROLL_BAR;
}

int AccessibilityReader::textRole()
{
    return ATSPI_ROLE_TEXT;
}

bool AccessibilityReader::isRegistered(qint64 pid) const
{
    // A predicate that accepts everything matches the application object itself, since findIn
    // tests the root first, so this only checks that the pid is on the desktop.
    AtspiAccessible *application = findInApplication(pid, [](AtspiAccessible *) { return true; });
    if (!application)
        return false;
    g_object_unref(application);
    return true;
}

bool AccessibilityReader::connect(const QString &sessionBusAddress, QString &error)
{
    // libatspi finds the accessibility bus through the session bus named here.
    qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBusAddress.toUtf8());
    // atspi_init gives 0 on first initialisation and 1 when already initialised; both count as
    // success.
    if (atspi_init() > 1) {
        error = QStringLiteral("AT-SPI could not be initialised");
        return false;
    }
    // Calls wait for their answer however long it takes (GetText of a reply of
    // many megabytes takes its time on both ends, more so on a busy machine);
    // one to a program that has gone ends with D-Bus's error at once.
    atspi_set_timeout(DBUS_TIMEOUT_INFINITE, 0);
    return true;
}

bool AccessibilityReader::findText(qint64 pid, const QString &name, const std::function<bool()> &programRuns,
                                   QString &error)
{
    const QByteArray wantedName = name.toUtf8();
    // Releases the previous text object before searching, so after a failed findText every text
    // accessor gives its empty result.
    m_objects = std::make_unique<Objects>(); // the text object found before is let go
    const bool found = waitUntil(
        QStringLiteral("a text object named '%1' on the accessibility bus").arg(name),
        [&] {
            // Each attempt overwrites textObject; an attempt that finds nothing leaves it null, so
            // there is nothing to release between attempts.
            m_objects->textObject = findInApplication(pid, [&](AtspiAccessible *object) {
                if (!isNamed(object, wantedName))
                    return false;
                // Only checks that the object has a text interface and gives that reference
                // straight back; the kept interface is fetched again once the search is over.
                AtspiText *text = atspi_accessible_get_text_iface(object);
                if (text)
                    g_object_unref(text);
                return text != nullptr;
            });
            return m_objects->textObject != nullptr;
        },
        programRuns);
    if (!found) {
        error = QStringLiteral("no text object named '%1' in process %2 on the accessibility bus").arg(name).arg(pid);
        return false;
    }
    m_objects->text = atspi_accessible_get_text_iface(m_objects->textObject);
    return true;
}

bool AccessibilityReader::press(qint64 pid, const QString &name, Role role, QString &error)
{
    const QByteArray wantedName = name.toUtf8();
    // Role is tested before name, which skips the name lookup for most objects.
    const AtspiRole wantedRole = atspiRole(role);
    AtspiAccessible *target = findInApplication(pid, [&](AtspiAccessible *object) {
        GError *problem = nullptr;
        const AtspiRole objectRole = atspi_accessible_get_role(object, &problem);
        clearError(&problem);
        if (objectRole != wantedRole || !isNamed(object, wantedName))
            return false;
        AtspiStateSet *states = atspi_accessible_get_state_set(object);
        // Only a showing object qualifies, so a hidden object with the same name and role is
        // passed over.
        const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        if (states)
            g_object_unref(states);
        return showing;
    });
    if (!target) {
        error = QStringLiteral("nothing showing named '%1' to press in process %2").arg(name).arg(pid);
        return false;
    }
    GError *failure = nullptr;
    AtspiAction *action = atspi_accessible_get_action_iface(target);
    // Action 0 is the object's first action; an object without an action interface counts as not
    // pressed.
    const gboolean done = action && atspi_action_do_action(action, 0, &failure);
    clearError(&failure);
    if (action)
        g_object_unref(action);
    g_object_unref(target);
    if (!done)
        error = QStringLiteral("'%1' would not be pressed").arg(name);
    return done;
}

// -1 means either no text object or a failed call.
int AccessibilityReader::characterCount() const
{
    if (!m_objects->text)
        return -1;
    GError *error = nullptr;
    const gint count = atspi_text_get_character_count(m_objects->text, &error);
    const bool failed = error != nullptr;
    clearError(&error);
    return failed ? -1 : count;
}

QString AccessibilityReader::text(int start, int end) const
{
    if (!m_objects->text)
        return {};
    GError *error = nullptr;
    QString result = takeString(atspi_text_get_text(m_objects->text, start, end, &error));
    clearError(&error);
    return result;
}

// Without a text object, or when the call yields no range, the Unit keeps start and end at -1 and
// empty text.
AccessibilityReader::Unit AccessibilityReader::lineAt(int offset) const
{
    Unit unit;
    if (!m_objects->text)
        return unit;
    GError *error = nullptr;
    // The boundary form of the call: Qt 6.4 answers it, not the newer granularity one.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    AtspiTextRange *range =
        atspi_text_get_text_at_offset(m_objects->text, offset, ATSPI_TEXT_BOUNDARY_LINE_START, &error);
    G_GNUC_END_IGNORE_DEPRECATIONS
    clearError(&error);
    if (range) {
        unit.start = range->start_offset;
        unit.end = range->end_offset;
        unit.text = QString::fromUtf8(range->content);
        g_boxed_free(ATSPI_TYPE_TEXT_RANGE, range);
    }
    return unit;
}

bool AccessibilityReader::select(int start, int end) const
{
    if (!m_objects->text)
        return false;
    GError *error = nullptr;
    // Selection number 0 is the first selection; setting it replaces that selection's range.
    const gboolean done = atspi_text_set_selection(m_objects->text, 0, start, end, &error);
    clearError(&error);
    return done;
}

QRect AccessibilityReader::characterRect(int offset) const
{
    if (!m_objects->text)
        return {};
    GError *error = nullptr;
    // Extents are asked for in screen coordinates; a failed call gives an empty QRect.
    AtspiRect *rect = atspi_text_get_character_extents(m_objects->text, offset, ATSPI_COORD_TYPE_SCREEN, &error);
    clearError(&error);
    if (!rect)
        return {};
    const QRect result(rect->x, rect->y, rect->width, rect->height);
    g_boxed_free(ATSPI_TYPE_RECT, rect);
    return result;
}

bool AccessibilityReader::setCaret(int offset) const
{
    if (!m_objects->text)
        return false;
    GError *error = nullptr;
    const gboolean done = atspi_text_set_caret_offset(m_objects->text, offset, &error);
    clearError(&error);
    return done;
}

int AccessibilityReader::caret() const
{
    if (!m_objects->text)
        return -1;
    GError *error = nullptr;
    const gint caret = atspi_text_get_caret_offset(m_objects->text, &error);
    clearError(&error);
    return caret;
}

AccessibilityReader::Unit AccessibilityReader::selection() const
{
    Unit unit;
    if (!m_objects->text)
        return unit;
    GError *error = nullptr;
    // No selection gives the default Unit, so start and end are -1.
    if (atspi_text_get_n_selections(m_objects->text, &error) < 1) {
        clearError(&error);
        return unit;
    }
    AtspiRange *range = atspi_text_get_selection(m_objects->text, 0, &error);
    clearError(&error);
    if (range) {
        unit.start = range->start_offset;
        unit.end = range->end_offset;
        // The selected text is read by a second call over the same range.
        unit.text = text(unit.start, unit.end);
        g_boxed_free(ATSPI_TYPE_RANGE, range);
    }
    return unit;
}

namespace {

// An object whose state set cannot be fetched counts as lacking every state.
bool hasState(AtspiAccessible *object, AtspiStateType state)
{
    AtspiStateSet *states = atspi_accessible_get_state_set(object);
    const bool has = states && atspi_state_set_contains(states, state);
    if (states)
        g_object_unref(states);
    return has;
}

// Takes over the reference it is given and releases it, so callers can pass a find result
// directly; null gives an empty name.
QString nameOf(AtspiAccessible *object)
{
    if (!object)
        return {};
    GError *error = nullptr;
    const QString name = takeString(atspi_accessible_get_name(object, &error));
    clearError(&error);
    g_object_unref(object);
    return name;
}

} // namespace

QString AccessibilityReader::nameOfDescribed(qint64 pid, const QString &description) const
{
    const QByteArray wanted = description.toUtf8();
    return nameOf(findInApplication(pid, [&](AtspiAccessible *object) {
        GError *error = nullptr;
        gchar *objectDescription = atspi_accessible_get_description(object, &error);
        clearError(&error);
        // Exact match on the UTF-8 description; an object without a description never matches.
        const bool described = objectDescription && wanted == objectDescription;
        g_free(objectDescription);
        return described && hasState(object, ATSPI_STATE_SHOWING);
    }));
}

QString AccessibilityReader::showingName(qint64 pid, Role role) const
{
    const AtspiRole wanted = atspiRole(role);
    return nameOf(findInApplication(pid, [&](AtspiAccessible *object) {
        GError *error = nullptr;
        const AtspiRole objectRole = atspi_accessible_get_role(object, &error);
        clearError(&error);
        return objectRole == wanted && hasState(object, ATSPI_STATE_SHOWING);
    }));
}

QString AccessibilityReader::focusedName(qint64 pid) const
{
    return nameOf(
        findInApplication(pid, [](AtspiAccessible *object) { return hasState(object, ATSPI_STATE_FOCUSED); }));
}

QString AccessibilityReader::focusedFieldText(qint64 pid) const
{
    // Editable as well: a page tab of another window may call itself focused too.
    AtspiAccessible *focused = findInApplication(pid, [](AtspiAccessible *object) {
        // Both states are required; the first object in tree order that has both is used.
        return hasState(object, ATSPI_STATE_FOCUSED) && hasState(object, ATSPI_STATE_EDITABLE);
    });
    if (!focused)
        return {};
    AtspiText *text = atspi_accessible_get_text_iface(focused);
    g_object_unref(focused);
    if (!text)
        return {};
    GError *error = nullptr;
    // An end offset of -1 asks for the text up to its end, so the field's whole text is returned.
    const QString result = takeString(atspi_text_get_text(text, 0, -1, &error));
    clearError(&error);
    g_object_unref(text);
    return result;
}

namespace {

// The showing table named `name` in process `pid`, with a reference the caller
// gives back; null when there is none.
AtspiTable *showingTable(qint64 pid, const QString &name)
{
    const QByteArray wanted = name.toUtf8();
    AtspiAccessible *found = findInApplication(pid, [&](AtspiAccessible *object) {
        if (!isNamed(object, wanted) || !hasState(object, ATSPI_STATE_SHOWING))
            return false;
        // Same pattern as findText: the interface is only tested here and fetched again for the
        // caller below.
        AtspiTable *table = atspi_accessible_get_table_iface(object);
        if (table)
            g_object_unref(table);
        return table != nullptr;
    });
    if (!found)
        return nullptr;
    AtspiTable *table = atspi_accessible_get_table_iface(found);
    g_object_unref(found);
    return table;
}

// One name per column; a cell that cannot be fetched yields an empty string, so column positions
// stay aligned with the headers.
QStringList rowCells(AtspiTable *table, gint row, gint columns)
{
    QStringList cells;
    GError *error = nullptr;
    for (gint column = 0; column < columns; ++column) {
        cells << nameOf(atspi_table_get_accessible_at(table, row, column, &error));
        clearError(&error);
    }
    return cells;
}

} // namespace

QStringList AccessibilityReader::selectedTableRow(qint64 pid, const QString &name) const
{
    AtspiTable *table = showingTable(pid, name);
    if (!table)
        return {};
    GError *error = nullptr;
    GArray *selected = atspi_table_get_selected_rows(table, &error);
    clearError(&error);
    const gint columns = atspi_table_get_n_columns(table, &error);
    clearError(&error);
    QStringList cells;
    // Only the first entry of the selected rows is read, so with rows 2 and 5 selected only row
    // 2's cells come back.
    if (selected && selected->len > 0)
        cells = rowCells(table, g_array_index(selected, gint, 0), columns);
    if (selected)
        g_array_free(selected, TRUE);
    g_object_unref(table);
    return cells;
}

std::vector<QStringList> AccessibilityReader::tableRows(qint64 pid, const QString &name) const
{
    std::vector<QStringList> rows;
    AtspiTable *table = showingTable(pid, name);
    if (!table)
        return rows;
    GError *error = nullptr;
    const gint rowCount = atspi_table_get_n_rows(table, &error);
    clearError(&error);
    const gint columnCount = atspi_table_get_n_columns(table, &error);
    clearError(&error);
    QStringList headers;
    for (gint column = 0; column < columnCount; ++column) {
        headers << nameOf(atspi_table_get_column_header(table, column, &error));
        clearError(&error);
    }
    // The headers come first, so a found table with 3 rows and 2 columns yields 4 lists of 2
    // strings, and one with no rows still yields the header list.
    rows.push_back(headers);
    for (gint row = 0; row < rowCount; ++row)
        rows.push_back(rowCells(table, row, columnCount));
    g_object_unref(table);
    return rows;
}
