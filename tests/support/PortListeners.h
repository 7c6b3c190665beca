// Which processes listen on a TCP port of this network namespace, found through
// /proc, so a test can stop a server the library started on its own.
#pragma once

#include <QList>

#include <sys/types.h>

QList<pid_t> pidsListeningOn(quint16 port);

// Sends SIGTERM (then SIGKILL) to every other process listening on `port` and
// waits until none is left. Returns false if one would not go.
bool stopListenersOn(quint16 port);
