// What the sample server was asked to do on its command line.
#pragma once

#include "ServerAddress.h"

#include <QString>
#include <QtGlobal>

class QCoreApplication;

enum class FloodShape {
    Line, // the whole flood document on one line
    Lines // 100-byte lines, each counting its closing CR LF
};

struct ServerOptions {
    static constexpr quint16 kDefaultPort = ServerAddress::kPort;

    quint16 port = kDefaultPort; // 0: the system chooses
    bool greeting = true;
    bool window = true;
    qint64 chunkBytes = 0; // 0: write each message as one piece
    qint64 floodBytes = 0; // 0: normal replies
    FloodShape floodShape = FloodShape::Line;
    int closeAfter = 0; // 0: never close
    int delayMs = 0;
    QString recordPath; // empty: record nothing
};

// The application type has to be chosen before any application object exists,
// so this looks only at the raw arguments and the environment: a window needs a
// display (X11) and no --no-window.
bool windowWanted(int argc, const char *const *argv);

// Parses the application's arguments; prints help, the version or an error and
// exits when asked for or when an argument is not valid.
ServerOptions parseServerOptions(const QCoreApplication &app);
