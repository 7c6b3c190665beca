#pragma once

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

struct xcb_connection_t;

// A test's own look at an X server: the windows on it, the active window, and
// whether the window manager has handled what was asked of it so far. Each
// question is one round trip to the server, with no program started for it, so
// a test may ask as often as it waits.
class DisplayConnection {
public:
    // Connects to the abstract socket of display `number` (the only socket the
    // desktop's X server listens on) and makes sure the process at the other end
    // is `serverPid`, the X server the caller started. Null, with the reason in
    // `error`, otherwise: nothing else on the machine is ever reached by mistake.
    static std::unique_ptr<DisplayConnection> open(int number, qint64 serverPid, QString &error);
    // Asks over a connection that stays its owner's, such as the one Qt's window
    // itself is on.
    static std::unique_ptr<DisplayConnection> borrow(xcb_connection_t *connection);

    ~DisplayConnection();
    DisplayConnection(const DisplayConnection &) = delete;
    DisplayConnection &operator=(const DisplayConnection &) = delete;

    bool hasError() const;

    // The window the window manager names as active (_NET_ACTIVE_WINDOW); 0 when none.
    quint32 activeWindow() const;
    // Whether a window manager has announced itself on the screen
    // (_NET_SUPPORTING_WM_CHECK, on the root and on its own window).
    bool windowManagerAnnounced() const;
    // The windows shown on the screen (viewable) whose title matches `name`, as
    // `xdotool search --onlyvisible --name` finds them.
    QList<quint32> viewableWindows(const QRegularExpression &name) const;
    bool isViewable(quint32 window) const;
    QSize windowSize(quint32 window) const;

    // How often a program has taken the selection (CLIPBOARD, PRIMARY,
    // XdndSelection, ...) since the first time this was asked, as X Fixes
    // reports it: each copy takes it anew, even from the program that held it.
    // A connection of its own only; 0 on a borrowed one.
    quint64 selectionTakings(const char *selection);

    // Asks the window manager to make the window the active one, as a pager
    // does on the user's behalf (_NET_ACTIVE_WINDOW), again as long as it has
    // not, and waits until it is; false once the window is no longer shown or
    // `stillPossible` says the desktop has gone.
    bool activate(quint32 window, const std::function<bool()> &stillPossible = {});

    // Waits until the window manager has handled every request that reached
    // the X server before, on any connection, this one's own included, and what
    // came of them; false once `stillPossible` says it no longer runs.
    bool waitForWindowManager(const std::function<bool()> &stillPossible = {});
    // Waits until `effect` holds, or until the window manager has done all that
    // was asked of it before the call without bringing it about; says whether
    // it holds. For what a request to the window manager leads to: once the
    // request is dealt with, it is there or it will not come.
    bool windowManagerBrings(const QString &what, const std::function<bool()> &effect,
                             const std::function<bool()> &stillPossible = {});

private:
    DisplayConnection(xcb_connection_t *connection, bool owned);
    quint32 atom(const char *name) const;
    QString windowName(quint32 window) const;
    void collectViewable(quint32 window, const QRegularExpression &name, QList<quint32> &found, int depth) const;
    void requestActivation(quint32 window);
    // Reads what has come in: the selection takings watched are counted, the
    // rest (errors of requests without a reply among them) let go.
    void readEvents();
    quint32 askWindowManager();
    bool windowManagerAnswered(quint32 question) const;
    void forget(const QList<quint32> &questions);
    // Asks until the window manager answers, asking again now and then: a
    // question that comes while it is still starting up may go unanswered.
    // True once it has answered; false when `stop` held first.
    bool windowManagerAnswers(const QString &what, const std::function<bool()> &stop);

    xcb_connection_t *m_connection;
    bool m_owned;
    quint32 m_root = 0;
    int m_selectionNotify = -1;        // X Fixes' first event; -1 until it is asked for
    QHash<quint32, quint64> m_takings; // by the selection's atom, for those watched
};
