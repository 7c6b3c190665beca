#pragma once

#include "ChildProcess.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A virtual X server with a window manager and a session bus of its own, and the
// X tools a tester uses on it: finding windows, keys and clicks, the active
// window, screenshots, the clipboard. Programs started with environment() reach
// that bus, and Qt programs put their accessibility tree on it (AT-SPI).
class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    // Starts Xvfb on a free display, a session bus, and openbox with the given
    // configuration, and returns once the window manager has taken over the screen.
    bool start(const QString &openboxConfig, QString &error);
    void stop();

    // An environment for programs on this display: the system's, with DISPLAY and
    // HOME set, Qt on X11, and nothing that reaches the tester's own desktop session.
    QProcessEnvironment environment(const QString &home) const;

    QList<quint32> visibleWindows(const QString &namePattern) const;
    quint32 activeWindow() const;
    // Asks the window manager to activate the window and waits until it is active.
    bool activate(quint32 window) const;
    QSize windowSize(quint32 window) const;
    QString windowProperty(quint32 window, const QString &property) const;

    // Runs one xdotool command line (commands may be chained, as xdotool allows).
    bool xdotool(const QStringList &arguments) const;

    QImage screenshot(quint32 window) const;
    bool saveScreenshot(quint32 window, const QString &path) const;
    // The clipboard's text as its owner hands it over; empty when nobody owns it.
    QByteArray clipboard() const;
    // The X11 primary selection's text: what a middle click would paste.
    QByteArray primarySelection() const;

    QString report() const;
    QString sessionBusAddress() const { return m_busAddress; }

private:
    bool startOnce(const QString &openboxConfig, QString &error);
    struct ToolResult {
        bool ok = false;
        QByteArray output;
    };
    ToolResult runTool(const QString &program, const QStringList &arguments) const;

    QString m_display;
    QString m_busAddress;
    QTemporaryDir m_runtimeDir; // XDG_RUNTIME_DIR of the programs, private as Qt wants it
    ChildProcess m_xserver;
    ChildProcess m_sessionBus;
    ChildProcess m_windowManager;
};
