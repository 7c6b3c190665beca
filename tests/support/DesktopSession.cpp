#include "DesktopSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

namespace {

constexpr int kStartTimeoutMs = 15000;
constexpr int kToolTimeoutMs = 15000;
constexpr int kPollMs = 20;

} // namespace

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
    // Now and then, on a busy machine, openbox on a fresh Xvfb has not taken
    // over the screen by the deadline while xprop on that display hangs: a
    // second desktop, on a display of its own, is tried before giving up.
    if (startOnce(openboxConfig, error))
        return true;
    const QString first = error;
    stop();
    m_display.clear();
    m_busAddress.clear();
    if (startOnce(openboxConfig, error))
        return true;
    error = QStringLiteral("twice: ") + first + QStringLiteral("\nthen: ") + error;
    return false;
}

bool DesktopSession::startOnce(const QString &openboxConfig, QString &error)
{
    if (!m_runtimeDir.isValid()) {
        error = QStringLiteral("no temporary folder: ") + m_runtimeDir.errorString();
        return false;
    }
    QFile::setPermissions(m_runtimeDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Other X servers may run here: Xvfb picks a free display and writes its
    // number to the descriptor given, here its standard output.
    if (!m_xserver.start(QStringLiteral("Xvfb"),
                         {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("1280x960x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp")},
                         QProcessEnvironment::systemEnvironment())) {
        error = QStringLiteral("cannot start Xvfb: ") + m_xserver.report();
        return false;
    }
    const QDeadlineTimer deadline(kStartTimeoutMs);
    static const QRegularExpression number(QStringLiteral("^(\\d+)\n"));
    while (m_display.isEmpty()) {
        const QRegularExpressionMatch match = number.match(QString::fromLatin1(m_xserver.standardOutput()));
        if (match.hasMatch()) {
            m_display = QLatin1Char(':') + match.captured(1);
            break;
        }
        if (!m_xserver.isRunning() || deadline.hasExpired()) {
            error = QStringLiteral("Xvfb gave no display number: ") + m_xserver.report();
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
        QThread::msleep(kPollMs);
    }

    if (!m_windowManager.start(QStringLiteral("openbox"),
                               {QStringLiteral("--config-file"), openboxConfig, QStringLiteral("--sm-disable")},
                               environment(m_runtimeDir.path()))) {
        error = QStringLiteral("cannot start openbox: ") + m_windowManager.report();
        return false;
    }
    // The window manager has taken over once it names its check window on the root.
    while (!runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .output.contains("window id #")) {
        if (!m_windowManager.isRunning() || deadline.hasExpired()) {
            error = QStringLiteral("openbox did not take over the screen: ") + m_windowManager.report();
            return false;
        }
        QThread::msleep(kPollMs);
    }

    // The session bus, once the desktop stands; it prints its address once it listens.
    if (!m_sessionBus.start(QStringLiteral("dbus-daemon"),
                            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                             QStringLiteral("--print-address=1")},
                            environment(m_runtimeDir.path()))) {
        error = QStringLiteral("cannot start dbus-daemon: ") + m_sessionBus.report();
        return false;
    }
    while (m_busAddress.isEmpty()) {
        const QByteArray printed = m_sessionBus.standardOutput();
        if (printed.contains('\n')) {
            m_busAddress = QString::fromUtf8(printed.left(printed.indexOf('\n'))).trimmed();
            break;
        }
        if (!m_sessionBus.isRunning() || deadline.hasExpired()) {
            error = QStringLiteral("the session bus gave no address: ") + m_sessionBus.report();
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
        QThread::msleep(kPollMs);
    }

    return true;
}

void DesktopSession::stop()
{
    // The window manager first, so it does not see its display vanish.
    m_windowManager.stop();
    // The accessibility bus the session bus started ends with it.
    m_sessionBus.stop();
    m_xserver.stop();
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

DesktopSession::ToolResult DesktopSession::runTool(const QString &program, const QStringList &arguments) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment(m_runtimeDir.path()));
    tool.setProcessChannelMode(QProcess::SeparateChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(kToolTimeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    return {tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0, tool.readAllStandardOutput()};
}

QList<quint32> DesktopSession::visibleWindows(const QString &namePattern) const
{
    // xdotool exits 1 when nothing matches: that is an empty list, not a failure.
    const ToolResult result =
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), namePattern});
    QList<quint32> windows;
    for (const QByteArray &line : result.output.split('\n')) {
        bool ok = false;
        const quint32 window = line.trimmed().toUInt(&ok);
        if (ok)
            windows << window;
    }
    return windows;
}

quint32 DesktopSession::activeWindow() const
{
    const ToolResult result =
        runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
    static const QRegularExpression id(QStringLiteral("window id # (0x[0-9a-fA-F]+)"));
    const QRegularExpressionMatch match = id.match(QString::fromLatin1(result.output));
    return match.hasMatch() ? match.captured(1).toUInt(nullptr, 16) : 0;
}

bool DesktopSession::activate(quint32 window) const
{
    if (activeWindow() == window)
        return true;
    if (!runTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QString::number(window)}).ok)
        return false;
    const QDeadlineTimer deadline(kToolTimeoutMs);
    while (activeWindow() != window) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(kPollMs);
    }
    return true;
}

QSize DesktopSession::windowSize(quint32 window) const
{
    const ToolResult result =
        runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QString::number(window)});
    static const QRegularExpression geometry(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
    const QRegularExpressionMatch match = geometry.match(QString::fromLatin1(result.output));
    return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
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
    const ToolResult result = runTool(QStringLiteral("import"),
                                      {QStringLiteral("-window"), QString::number(window), QStringLiteral("png:-")});
    return result.ok ? QImage::fromData(result.output, "PNG") : QImage();
}

bool DesktopSession::saveScreenshot(quint32 window, const QString &path) const
{
    return runTool(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(window), path}).ok;
}

QByteArray DesktopSession::clipboard() const
{
    return runTool(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")})
        .output;
}

QByteArray DesktopSession::primarySelection() const
{
    return runTool(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")})
        .output;
}

QString DesktopSession::report() const
{
    return QStringLiteral("display %1\n%2\n%3").arg(m_display, m_xserver.report(), m_windowManager.report());
}
