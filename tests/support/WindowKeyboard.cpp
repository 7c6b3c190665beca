/*
 * Drives the window with xdotool through the desktop session. Each action is built as one argument
 * list: a click into the pane at half the window's width, an optional Ctrl+Tab and a second click
 * to change page, then keys sent with a 15 ms delay between them. The object remembers the page it
 * last turned to, starting from the library page, so turnTo adds the page change only when the
 * target differs. That memory matches the window only while every page change goes through this
 * object.
 */
#include "WindowKeyboard.h"

#include "DesktopSession.h"
#include "Waiting.h"

#include <QStringList>

#include <array>
#include <span>

namespace {

// Each page's controls in their tab order, ending with the page's pane.
constexpr std::array kDirectOrder{"btnConnect", "btnDisConnect",  "btnSetCliProp",   "btnShowCatalog",
                                  "btnShowPnA", "btnCreateOrder", "btnGetProdQuote", "btnGetMany",
                                  "btnClear",   "btnAddLine",     "btnClip",         "memData"};
constexpr std::array kLibraryOrder{
    "btnRegReceiveAS", "btnDLLDisco",       "btnConnectAS",  "btnDLLConnect",     "btnStartServer",
    "btnDLLSetClient", "btnDLLShowCatalog", "btnDLLShowPnA", "btnDLLCreateOrder", "btnDLLGetProdQuote",
    "btnDLLGetMany",   "cbDebug",           "cbAutoStart",   "btnDLLClear",       "btnDLLClipboard",
    "btnDLLLine",      "lblSetFocus",       "Memo1"};

// Shift+Tab presses from the pane to the control; -1 when it is not on the page.
int stepsBack(std::span<const char *const> order, const QString &control)
{
    // Counts from the end, so the pane itself is 0 steps. For example, btnClear is at index 8 of
    // the 12 entries in kDirectOrder: 12 - 1 - 8 gives 3 Shift+Tab presses.
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (control == QLatin1String(order[i]))
            return int(order.size() - 1 - i);
    }
    return -1;
}

constexpr int kKeyDelayMs = 15;

} // namespace

WindowKeyboard::WindowKeyboard(const DesktopSession &desktop, quint32 window, QSize windowSize)
    : m_desktop(desktop), m_window(window), m_windowSize(windowSize)
{
}

// Coordinates are relative to the window: with a height of 600 and the default 75, the click lands
// at y 450, halfway across.
QStringList WindowKeyboard::clickIntoPane(int percentDown) const
{
    // The pane fills the lower part of either page.
    return {QStringLiteral("mousemove"),
            QStringLiteral("--window"),
            QString::number(m_window),
            QString::number(m_windowSize.width() / 2),
            QString::number(m_windowSize.height() * percentDown / 100),
            QStringLiteral("click"),
            QStringLiteral("1")};
}

QStringList WindowKeyboard::keyCommand(const QStringList &keys)
{
    return QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QString::number(kKeyDelayMs)} + keys;
}

QStringList WindowKeyboard::turnTo(Page page)
{
    QStringList command = clickIntoPane();
    if (page != m_page) {
        // Two pages: Ctrl+Tab turns to the other one.
        command += keyCommand({QStringLiteral("ctrl+Tab")});
        command += clickIntoPane();
        m_page = page;
    }
    return command;
}

bool WindowKeyboard::focusPane(int percentDown)
{
    return m_desktop.activate(m_window) && m_desktop.xdotool(clickIntoPane(percentDown));
}

bool WindowKeyboard::showPage(Page page)
{
    // One xdotool run for the whole walk keeps clicks and keys in their order.
    return m_desktop.activate(m_window) && m_desktop.xdotool(turnTo(page));
}

bool WindowKeyboard::keys(const QStringList &keys)
{
    return m_desktop.xdotool(keyCommand(keys));
}

bool WindowKeyboard::press(const QString &control)
{
    // The direct page's order is searched first and the library's second, so a name on both would
    // count as the direct page's.
    Page page = Page::Direct;
    int steps = stepsBack(kDirectOrder, control);
    if (steps < 0) {
        page = Page::Library;
        steps = stepsBack(kLibraryOrder, control);
    }
    if (steps <= 0) // unknown, or a pane
        return false;
    if (!m_desktop.activate(m_window))
        return false;
    QStringList walk;
    for (int i = 0; i < steps; ++i)
        walk << QStringLiteral("shift+Tab");
    walk << QStringLiteral("space");
    // Turning and walking go out in one xdotool run, so the walk starts from the pane that the
    // turn clicked into.
    return m_desktop.xdotool(turnTo(page) + keyCommand(walk));
}

QByteArray WindowKeyboard::copyUntil(const QString &clipTool, const QByteArray &expected,
                                     const std::function<bool()> &programRuns)
{
    QByteArray copied;
    QString waiting = QStringLiteral("%1 to copy the %2 bytes expected").arg(clipTool).arg(expected.size());
    waitUntil(
        waiting,
        [&] {
            // The count of takings is read before the press, so the inner wait sees only a taking
            // that came after this press.
            const quint64 copies = m_desktop.selectionTakings("CLIPBOARD");
            if (!press(clipTool) || !waitUntil(
                                        QStringLiteral("%1 to take the clipboard").arg(clipTool),
                                        [&] { return m_desktop.selectionTakings("CLIPBOARD") > copies; }, programRuns))
                return true; // nothing more will come
            copied = m_desktop.clipboard();
            // Rewriting `waiting` lets the outer wait's progress notes report the size of the
            // latest copy.
            waiting = QStringLiteral("%1 to copy the %2 bytes expected (the last copy held %3)")
                          .arg(clipTool)
                          .arg(expected.size())
                          .arg(copied.size());
            return copied == expected;
        },
        programRuns);
    // This is the last copy read, empty when none was read; it differs from `expected` if the
    // program ended first.
    return copied;
}
