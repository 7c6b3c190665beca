#include "DisplayRequirement.h"

#include "X11Display.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace {

// The value of Qt's `-name value` argument; Qt takes `--name` alike.
std::optional<QByteArray> argumentValue(int argc, const char *const *argv, QByteArrayView name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        QByteArrayView argument(argv[i]);
        if (argument.startsWith("--"))
            argument = argument.sliced(1);
        if (argument.size() == name.size() + 1 && argument.startsWith('-') && argument.sliced(1) == name)
            return QByteArray(argv[i + 1]);
    }
    return std::nullopt;
}

// Whether Qt will take the xcb platform and nothing else: a list such as
// "xcb;offscreen" lets Qt fall back by itself.
bool runsOnXcbAlone(int argc, const char *const *argv)
{
    QByteArray platform = argumentValue(argc, argv, "platform").value_or(qgetenv("QT_QPA_PLATFORM"));
    if (platform.isEmpty()) {
        // Qt's own choice: Wayland where a Wayland session says so, else xcb.
        return qgetenv("WAYLAND_DISPLAY").isEmpty() && qgetenv("XDG_SESSION_TYPE") != "wayland";
    }
    if (platform.contains(';'))
        return false;
    // Platform options follow a colon: "xcb:nograb".
    if (const qsizetype colon = platform.indexOf(':'); colon >= 0)
        platform.truncate(colon);
    return platform == "xcb";
}

} // namespace

QString displayProblem(int argc, const char *const *argv)
{
    if (!runsOnXcbAlone(argc, argv))
        return {};
    const QByteArray display = argumentValue(argc, argv, "display").value_or(qgetenv("DISPLAY"));
    const QString problem = x11DisplayProblem(display);
    if (problem.isEmpty())
        return {};
    return QStringLiteral("quillet: cannot open a graphical display (%1): Quillet needs an X11 display").arg(problem);
}
