#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class DesktopSession;

// Reaches Quillet's controls the way a tester does with the keyboard: a click into
// the page's text pane puts the focus at a known place, then Shift+Tab walks back
// through the tab order to the control, and Space presses it. Ctrl+Tab turns the
// page. The panes themselves are never tabbed through: Tab types into them.
class WindowKeyboard {
public:
    enum class Page { Direct, Library };

    WindowKeyboard(const DesktopSession &desktop, quint32 window, QSize windowSize);

    // Presses the control with this object name, turning to its page first.
    bool press(const QString &control);
    // Brings the page to the front; the focus is then in its pane.
    bool showPage(Page page);
    // Clicks into the current page's pane, which takes the focus and drops any
    // selection; `percentDown` says where, counted from the window's top. Walks
    // start from its middle.
    bool focusPane(int percentDown = kPaneMiddle);

    static constexpr int kPaneMiddle = 75;

    // Presses keys in the window that has the focus, through the window manager's
    // bindings as well (Alt+F4).
    bool keys(const QStringList &keys);

    // Presses a Clip tool until it copies `expected`, for as long as the
    // program runs, and gives back the last copy: a reply may still be on its
    // way into the pane, a long Clear still under way. Each copy is read once
    // the program has taken the clipboard for it, so an earlier one is never
    // read for it; the wait's notes say how much the last one held.
    QByteArray copyUntil(const QString &clipTool, const QByteArray &expected, const std::function<bool()> &programRuns);

private:
    QStringList clickIntoPane(int percentDown = kPaneMiddle) const;
    static QStringList keyCommand(const QStringList &keys);
    // The xdotool commands that bring the page to the front with the focus in its pane.
    QStringList turnTo(Page page);

    const DesktopSession &m_desktop;
    quint32 m_window;
    QSize m_windowSize;
    Page m_page = Page::Library; // the window opens on the library page
};
