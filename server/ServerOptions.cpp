/*
 * Reads the server's command line into a ServerOptions value. windowWanted runs first, on raw argv
 * and the environment, because it must answer before any application object exists.
 * parseServerOptions declares every option on a QCommandLineParser, lets it handle help, version
 * and unknown options, then range-checks each number through numberOption. Any bad value ends the
 * process through failWithUsage, so a returned ServerOptions has all its fields in range. The
 * flood shape is read before the flood size because the smallest allowed size depends on the
 * shape.
 */
#include "ServerOptions.h"

#include "FloodReply.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Writes the message and a hint about --help to standard error, then exits with a failure status.
// Callers rely on it never returning, so they need no value or branch after the call.
[[noreturn]] void failWithUsage(const QString &message)
{
    std::fprintf(stderr, "qiro-sample-server: %s\n", qPrintable(message));
    std::fprintf(stderr, "Try 'qiro-sample-server --help'.\n");
    std::exit(EXIT_FAILURE);
}

// Parses the option's text as a 64-bit integer and accepts it only within the inclusive range
// [minimum, maximum]. Text that is not a number, an empty value and an out-of-range number all end
// the program. For example, "--port 70000" checked against 0..65535 fails with "--port needs a
// whole number from 0 to 65535, not '70000'".
qint64 numberOption(const QCommandLineParser &parser, const QString &name, qint64 minimum, qint64 maximum)
{
    bool ok = false;
    const qint64 value = parser.value(name).toLongLong(&ok);
    if (!ok || value < minimum || value > maximum) {
        // The raw text is quoted rather than the parsed value, because a failed conversion leaves
        // value at 0.
        failWithUsage(QStringLiteral("--%1 needs a whole number from %2 to %3, not '%4'")
                          .arg(name)
                          .arg(minimum)
                          .arg(maximum)
                          .arg(parser.value(name)));
    }
    return value;
}

} // namespace

// Only an exact "--no-window" argument matches, searched from index 1 so the program name is
// skipped. Next, a QT_QPA_PLATFORM that is set to something not starting with "xcb" (such as
// "offscreen") rules out a window. An unset platform falls through to the DISPLAY check.
bool windowWanted(int argc, const char *const *argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-window") == 0)
            return false;
    }
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return false;
    return !qgetenv("DISPLAY").isEmpty();
}

ServerOptions parseServerOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sample QIRO server: answers XML request documents on TCP port %1 of both loopback "
                       "addresses (127.0.0.1 and ::1). Every message it sends is the XML declaration, CR LF, "
                       "one document and CR LF; a new connection is greeted with a Hello document that "
                       "carries the server window's X11 id (0 without a window). Once listening it prints "
                       "'qiro-sample-server listening on port N' on standard output, then one line per "
                       "connection, request and reply on standard error.")
            .arg(ServerOptions::kDefaultPort));
    parser.addHelpOption();
    parser.addVersionOption();

    // With a default value set, parser.value("port") always has text, so numberOption can check it
    // even when --port is absent.
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Listen on port <N>; 0 lets the system choose."), QStringLiteral("N"),
                                  QString::number(ServerOptions::kDefaultPort));
    const QCommandLineOption noGreeting(QStringLiteral("no-greeting"),
                                        QStringLiteral("Send no Hello greeting to new connections."));
    const QCommandLineOption noWindow(QStringLiteral("no-window"),
                                      QStringLiteral("Show no window, even with a display."));
    const QCommandLineOption chunk(QStringLiteral("chunk"),
                                   QStringLiteral("Write every message in pieces of <N> bytes, each flushed on its own "
                                                  "with a few milliseconds between them."),
                                   QStringLiteral("N"));
    const QCommandLineOption flood(QStringLiteral("flood"),
                                   QStringLiteral("Answer every request with one Flood reply of <N> bytes in all "
                                                  "(declaration, CR LF, document and closing CR LF)."),
                                   QStringLiteral("N"));
    const QCommandLineOption floodShape(
        QStringLiteral("flood-shape"),
        QStringLiteral("line: the flood document on one single line; lines: its text in lines "
                       "of 100 bytes, each of them counting its closing CR LF."),
        QStringLiteral("line|lines"), QStringLiteral("line"));
    const QCommandLineOption closeAfter(
        QStringLiteral("close-after"),
        QStringLiteral("Close a connection once <N> of its requests have been answered."), QStringLiteral("N"));
    const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("Wait <MS> milliseconds before each reply."),
                                   QStringLiteral("MS"));
    const QCommandLineOption record(
        QStringLiteral("record"), QStringLiteral("Append every byte received from any client to <FILE>, as received."),
        QStringLiteral("FILE"));
    parser.addOptions({port, noGreeting, noWindow, chunk, flood, floodShape, closeAfter, delay, record});

    // QCommandLineParser::process prints help, the version or an unknown-option error and exits by
    // itself, before any check below runs.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        failWithUsage(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    ServerOptions options;
    // The range check has already confined the value to 0..65535, so the narrowing cast to quint16
    // loses nothing.
    options.port = quint16(numberOption(parser, port.names().first(), 0, 65535));
    options.greeting = !parser.isSet(noGreeting);
    options.window = !parser.isSet(noWindow);
    // The optional numbers are checked only when given; otherwise the ServerOptions defaults stay,
    // where 0 means "off".
    if (parser.isSet(chunk))
        options.chunkBytes = numberOption(parser, chunk.names().first(), 1, 1 << 30);
    if (parser.isSet(closeAfter))
        options.closeAfter = int(numberOption(parser, closeAfter.names().first(), 1, 1 << 30));
    if (parser.isSet(delay))
        options.delayMs = int(numberOption(parser, delay.names().first(), 0, 600000));
    options.recordPath = parser.value(record);

    // --flood-shape has the default "line", so it is validated even when --flood is not given.
    const QString shape = parser.value(floodShape);
    if (shape == QLatin1String("line"))
        options.floodShape = FloodShape::Line;
    else if (shape == QLatin1String("lines"))
        options.floodShape = FloodShape::Lines;
    else
        failWithUsage(QStringLiteral("--flood-shape is 'line' or 'lines', not '%1'").arg(shape));
    // The lower bound comes from the chosen shape, so a flood too small to hold its own framing is
    // rejected. The upper bound is 2^40 bytes.
    if (parser.isSet(flood)) {
        const qint64 smallest = FloodReply::smallestTotal(options.floodShape);
        options.floodBytes = numberOption(parser, flood.names().first(), smallest, qint64(1) << 40);
    }
    return options;
}
