#pragma once

#include "ChildProcess.h"
#include "DisplayConnection.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A virtual X server with a window manager and a session bus of its own, and the
// X tools a tester uses on it: finding windows, keys and clicks, the active
// window, screenshots, the clipboard. Programs started with environment() reach
// that bus, and Qt programs put their accessibility tree on it (AT-SPI).
//
// The X server listens only on an abstract socket, whose name its display number
// gives and which only programs in the same network namespace reach: another X
// server on the machine, in this namespace or another, can neither take that
// display nor be reached through it, and this one never removes another's socket
// file in /tmp/.X11-unix. Nothing here waits against a clock: each step waits
// for what it means, or until the program that would bring it has ended.
class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    // Starts Xvfb on a free display, openbox with the given configuration and a
    // session bus, and returns once the window manager handles requests and the
    // bus listens.
    bool start(const QString &openboxConfig, QString &error);
    void stop();

    // An environment for programs on this display: the system's, with DISPLAY and
    // HOME set, Qt on X11, and nothing that reaches the tester's own desktop session.
    QProcessEnvironment environment(const QString &home) const;

    QList<quint32> visibleWindows(const QString &namePattern) const;
    quint32 activeWindow() const;
    // Asks the window manager to activate the window, again as long as it has
    // not, and waits until it is active; false when the window is no longer
    // shown or the desktop is gone.
    bool activate(quint32 window) const;
    // Waits until the window manager has handled every request made before.
    bool windowManagerCaughtUp() const;
    // Whether the X server and the window manager still run.
    bool isRunning() const;
    QSize windowSize(quint32 window) const;
    QString windowProperty(quint32 window, const QString &property) const;

    // Runs one xdotool command line (commands may be chained, as xdotool allows).
    bool xdotool(const QStringList &arguments) const;

    QImage screenshot(quint32 window) const;
    bool saveScreenshot(quint32 window, const QString &path) const;
    // How often a program has taken the selection (CLIPBOARD, PRIMARY,
    // XdndSelection) since the first time this was asked: each copy takes it
    // anew, so what the clipboard gives after the count went up is that copy.
    quint64 selectionTakings(const char *selection) const;
    // The clipboard's text as its owner hands it over; empty when nobody owns it.
    QByteArray clipboard() const;
    // The X11 primary selection's text: what a middle click would paste.
    QByteArray primarySelection() const;

    QString report() const;
    QString sessionBusAddress() const { return m_busAddress; }

private:
    ChildProcess::ToolResult runTool(const QString &program, const QStringList &arguments) const;

    QString m_display;
    std::unique_ptr<DisplayConnection> m_x; // the suite's own look at the screen
    QString m_busAddress;
    QTemporaryDir m_runtimeDir; // XDG_RUNTIME_DIR of the programs, private as Qt wants it
    ChildProcess m_xserver;
    ChildProcess m_sessionBus;
    ChildProcess m_windowManager;
};
