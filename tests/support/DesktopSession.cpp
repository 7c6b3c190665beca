#include "DesktopSession.h"

#include "Waiting.h"

#include <QFile>
#include <QRegularExpression>

DesktopSession::DesktopSession()
    : m_xserver(QStringLiteral("Xvfb")), m_sessionBus(QStringLiteral("dbus-daemon")),
      m_windowManager(QStringLiteral("openbox"))
{
}

DesktopSession::~DesktopSession()
{
    stop();
}

bool DesktopSession::start(const QString &openboxConfig, QString &error)
{
    if (!m_runtimeDir.isValid()) {
        error = QStringLiteral("no temporary folder: ") + m_runtimeDir.errorString();
        return false;
    }
    QFile::setPermissions(m_runtimeDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Xvfb takes the first display whose abstract socket is free in this network
    // namespace (binding it is the claim, so two servers cannot both take one)
    // and writes its number to the descriptor given, here its standard output,
    // once it accepts connections. No socket file: one in /tmp/.X11-unix would
    // replace another namespace's server's of the same number, and could be
    // replaced by it.
    if (!m_xserver.start(QStringLiteral("Xvfb"),
                         {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("1280x960x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"), QStringLiteral("-nolisten"), QStringLiteral("unix")},
                         QProcessEnvironment::systemEnvironment())) {
        error = QStringLiteral("cannot start Xvfb: ") + m_xserver.report();
        return false;
    }
    static const QRegularExpression number(QStringLiteral("^(\\d+)\n"));
    QRegularExpressionMatch announced;
    if (!waitUntil(
            QStringLiteral("Xvfb's display number"),
            [&] { return (announced = number.match(QString::fromLatin1(m_xserver.standardOutput()))).hasMatch(); },
            [&] { return m_xserver.isRunning(); })) {
        error = QStringLiteral("Xvfb gave no display number: ") + m_xserver.report();
        return false;
    }
    m_display = QLatin1Char(':') + announced.captured(1);
    m_x = DisplayConnection::open(announced.captured(1).toInt(), m_xserver.pid(), error);
    if (!m_x)
        return false;

    if (!m_windowManager.start(QStringLiteral("openbox"),
                               {QStringLiteral("--config-file"), openboxConfig, QStringLiteral("--sm-disable")},
                               environment(m_runtimeDir.path()))) {
        error = QStringLiteral("cannot start openbox: ") + m_windowManager.report();
        return false;
    }
    // The window manager has taken over once it has announced itself and
    // answers a request: from then on it handles every window mapped.
    if (!waitUntil(
            QStringLiteral("openbox to take over the screen"), [&] { return m_x->windowManagerAnnounced(); },
            [&] { return m_windowManager.isRunning(); }) ||
        !windowManagerCaughtUp()) {
        error = QStringLiteral("openbox did not take over the screen: ") + m_windowManager.report();
        return false;
    }

    // The session bus, once the desktop stands; it prints its address once it listens.
    if (!m_sessionBus.start(QStringLiteral("dbus-daemon"),
                            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                             QStringLiteral("--print-address=1")},
                            environment(m_runtimeDir.path()))) {
        error = QStringLiteral("cannot start dbus-daemon: ") + m_sessionBus.report();
        return false;
    }
    QByteArray printed;
    if (!waitUntil(
            QStringLiteral("the session bus's address"),
            [&] { return (printed = m_sessionBus.standardOutput()).contains('\n'); },
            [&] { return m_sessionBus.isRunning(); })) {
        error = QStringLiteral("the session bus gave no address: ") + m_sessionBus.report();
        return false;
    }
    m_busAddress = QString::fromUtf8(printed.left(printed.indexOf('\n'))).trimmed();
    return true;
}

void DesktopSession::stop()
{
    m_x.reset();
    // The window manager first, so it does not see its display vanish.
    m_windowManager.stop();
    // The accessibility bus the session bus started ends with it.
    m_sessionBus.stop();
    m_xserver.stop();
}

bool DesktopSession::isRunning() const
{
    return m_x && !m_x->hasError() && m_xserver.isRunning() && m_windowManager.isRunning();
}

QProcessEnvironment DesktopSession::environment(const QString &home) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CACHE_HOME", "XAUTHORITY", "QT_STYLE_OVERRIDE", "QT_QPA_PLATFORMTHEME",
                             "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI", "LD_LIBRARY_PATH"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    if (!m_busAddress.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    // Qt puts its accessibility tree on the bus only when asked, or when a
    // screen reader has said it runs.
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return environment;
}

ChildProcess::ToolResult DesktopSession::runTool(const QString &program, const QStringList &arguments) const
{
    // A display that has gone would leave the tool looking for another of the
    // same number, through its socket file.
    if (!m_x || m_x->hasError() || !m_xserver.isRunning())
        return {};
    return ChildProcess::runToEnd(program, arguments, environment(m_runtimeDir.path()));
}

QList<quint32> DesktopSession::visibleWindows(const QString &namePattern) const
{
    // As xdotool matches names: an extended regular expression, ignoring case.
    return m_x ? m_x->viewableWindows(QRegularExpression(namePattern, QRegularExpression::CaseInsensitiveOption))
               : QList<quint32>();
}

quint32 DesktopSession::activeWindow() const
{
    return m_x ? m_x->activeWindow() : 0;
}

bool DesktopSession::activate(quint32 window) const
{
    return isRunning() && m_x->activate(window, [this] { return isRunning(); });
}

bool DesktopSession::windowManagerCaughtUp() const
{
    return isRunning() && m_x->waitForWindowManager([this] { return isRunning(); });
}

quint64 DesktopSession::selectionTakings(const char *selection) const
{
    return m_x ? m_x->selectionTakings(selection) : 0;
}

QSize DesktopSession::windowSize(quint32 window) const
{
    return m_x ? m_x->windowSize(window) : QSize();
}

QString DesktopSession::windowProperty(quint32 window, const QString &property) const
{
    return QString::fromUtf8(
        runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), property}).output.trimmed());
}

bool DesktopSession::xdotool(const QStringList &arguments) const
{
    return runTool(QStringLiteral("xdotool"), arguments).ok;
}

QImage DesktopSession::screenshot(quint32 window) const
{
    const ChildProcess::ToolResult result = runTool(
        QStringLiteral("import"), {QStringLiteral("-window"), QString::number(window), QStringLiteral("png:-")});
    return result.ok ? QImage::fromData(result.output, "PNG") : QImage();
}

bool DesktopSession::saveScreenshot(quint32 window, const QString &path) const
{
    return runTool(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(window), path}).ok;
}

QByteArray DesktopSession::clipboard() const
{
    return runTool(QStringLiteral("xclip"),
                   {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")})
        .output;
}

QByteArray DesktopSession::primarySelection() const
{
    return runTool(QStringLiteral("xclip"),
                   {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")})
        .output;
}

QString DesktopSession::report() const
{
    return QStringLiteral("display %1\n%2\n%3").arg(m_display, m_xserver.report(), m_windowManager.report());
}
