/*
 * Turns a pane's changes into Qt accessibility events for assistive tools. Received text is
 * batched: appended records where the untold text begins and starts a 100 ms single-shot timer,
 * and flush, run by that timer or by a caller, tells everything from that point to the store's end
 * as one insertion. clearing tells a removal covering only the text tools were already told of.
 * Edits, undo steps, caret moves and selection changes are told at once.
 */
#include "TextPaneAnnouncer.h"

#include "TextPaneAccessible.h"
#include "TextStore.h"

#include <QAccessible>

#include <algorithm>
#include <climits>

namespace {

// How long received text may wait before assistive tools are told of it.
constexpr int kPendingDelayMs = 100;

template <typename Event, typename... Args> void announce(QObject *pane, Args &&...args)
{
    // No event is built when no assistive tool is listening.
    if (!QAccessible::isActive())
        return;
    Event event(pane, std::forward<Args>(args)...);
    QAccessible::updateAccessibility(&event);
}

// Qt's accessibility interface counts in int; the pane's bound keeps positions below it.
int asInt(qsizetype value)
{
    // A negative value becomes 0 and anything above INT_MAX becomes INT_MAX; 5 stays 5.
    return int(std::clamp<qsizetype>(value, 0, INT_MAX));
}

} // namespace

TextPaneAnnouncer::TextPaneAnnouncer(QObject *pane, const TextStore &store) : m_pane(pane), m_store(store)
{
    m_pendingTimer.setSingleShot(true);
    m_pendingTimer.setInterval(kPendingDelayMs);
    // The timer is the connection's context object, so the connection lives exactly as long as the
    // announcer's own timer member.
    QObject::connect(&m_pendingTimer, &QTimer::timeout, &m_pendingTimer, [this] { flush(); });
}

void TextPaneAnnouncer::appended(qsizetype position)
{
    if (!QAccessible::isActive())
        return;
    // Only the first append since the last flush sets the start; later ones extend the end, which
    // flush reads from the store's size. Appends at 10 and then 25 are told as one insertion from
    // 10.
    if (m_pendingFrom < 0)
        m_pendingFrom = position;
    // The running timer is not restarted, so a steady flood is told about every 100 ms instead of
    // being put off for as long as text keeps coming.
    if (!m_pendingTimer.isActive())
        m_pendingTimer.start();
}

void TextPaneAnnouncer::flush()
{
    m_pendingTimer.stop();
    if (m_pendingFrom < 0)
        return;
    const qsizetype from = m_pendingFrom;
    m_pendingFrom = -1;
    // The store may have shrunk below the pending start meanwhile; then there is nothing to tell.
    if (from < m_store.size())
        announce<QAccessibleTextInsertEvent>(m_pane, asInt(from),
                                             TextPaneAccessible::announced(m_store, from, m_store.size() - from));
}

void TextPaneAnnouncer::clearing()
{
    // With text pending, tools know only what lies before it. In a 50-character store with text
    // pending from 40, the removal covers 0 to 40; with nothing pending, it covers all 50.
    const qsizetype known = m_pendingFrom >= 0 ? m_pendingFrom : m_store.size();
    m_pendingTimer.stop();
    m_pendingFrom = -1;
    if (known > 0 && QAccessible::isActive())
        announce<QAccessibleTextRemoveEvent>(m_pane, 0, TextPaneAccessible::announced(m_store, 0, known));
}

void TextPaneAnnouncer::inserted(qsizetype position, QStringView text)
{
    announce<QAccessibleTextInsertEvent>(m_pane, asInt(position), TextPaneAccessible::announced(text));
}

void TextPaneAnnouncer::edited(qsizetype position, QStringView removed, QStringView inserted)
{
    // Both parts non-empty gives an update, only a removal gives a removal, and everything else,
    // including two empty parts, gives an insertion.
    if (!removed.isEmpty() && !inserted.isEmpty())
        stepTaken(position, removed, inserted);
    else if (!removed.isEmpty())
        announce<QAccessibleTextRemoveEvent>(m_pane, asInt(position), TextPaneAccessible::announced(removed));
    else
        this->inserted(position, inserted);
}

void TextPaneAnnouncer::stepTaken(qsizetype position, QStringView removed, QStringView inserted)
{
    announce<QAccessibleTextUpdateEvent>(m_pane, asInt(position), TextPaneAccessible::announced(removed),
                                         TextPaneAccessible::announced(inserted));
}

void TextPaneAnnouncer::caretMoved(qsizetype caret)
{
    announce<QAccessibleTextCursorEvent>(m_pane, asInt(caret));
}

void TextPaneAnnouncer::selectionChanged(qsizetype start, qsizetype end)
{
    announce<QAccessibleTextSelectionEvent>(m_pane, asInt(start), asInt(end));
}
