/*
 * Finds the processes holding a listening TCP socket on a port by matching socket inodes from
 * /proc/net/tcp and tcp6 against the socket links under each /proc/<pid>/fd, and stops them with
 * escalating signals. listeningSocketInodes supplies the inodes and pidsListeningOn turns them
 * into pids. stopListenersOn calls pidsListeningOn again before each signal and while it waits,
 * always leaving out this process.
 */
#include "PortListeners.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QThread>

#include <signal.h>
#include <unistd.h>

namespace {

QSet<QByteArray> listeningSocketInodes(quint16 port)
{
    // The kernel prints ports as four upper-case hex digits, so port 80 becomes "0050" and its
    // local address field ends in ":0050".
    const QByteArray portHex = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QSet<QByteArray> inodes;
    // An IPv6 socket is listed only in tcp6, so both tables are read; a table that cannot be
    // opened is skipped.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // column titles
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // sl local_address rem_address st ... inode (field 9); 0A is LISTEN
            if (fields.size() > 9 && fields[1].endsWith(':' + portHex) && fields[3] == "0A")
                inodes.insert(fields[9]);
        }
    }
    return inodes;
}

} // namespace

QList<pid_t> pidsListeningOn(quint16 port)
{
    const QSet<QByteArray> inodes = listeningSocketInodes(port);
    QList<pid_t> pids;
    // With no listening inode there is no process to look for, so the walk over /proc is skipped.
    if (inodes.isEmpty())
        return pids;
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &process : processes) {
        bool isPid = false;
        // Only numeric entries of /proc are processes; names such as self fail toInt and are
        // passed over.
        const pid_t pid = process.toInt(&isPid);
        if (!isPid)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(process));
        for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            // The links read "socket:[inode]"; QFileInfo would try to resolve them.
            char buffer[64];
            const QByteArray path = fds.filePath(fd).toLocal8Bit();
            const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer);
            if (length <= 0)
                continue;
            const QByteArray name(buffer, length);
            // mid(8, size - 9) takes what lies between "socket:[" and "]", so "socket:[12345]"
            // gives "12345"; one match is enough to list the process once.
            if (name.startsWith("socket:[") && inodes.contains(name.mid(8, name.size() - 9))) {
                pids.append(pid);
                break;
            }
        }
    }
    return pids;
}

bool stopListenersOn(quint16 port)
{
    // SIGTERM comes first; SIGKILL is sent only if some listener is still there after five
    // seconds.
    for (const int signal : {SIGTERM, SIGKILL}) {
        QList<pid_t> others = pidsListeningOn(port);
        // This process is left out so a test never signals itself, even when it holds the port
        // too.
        others.removeAll(::getpid());
        if (others.isEmpty())
            return true;
        for (const pid_t pid : others)
            ::kill(pid, signal);
        QDeadlineTimer deadline(5000);
        // Polls every 20 ms until the port is free or the five seconds run out.
        while (!deadline.hasExpired()) {
            QList<pid_t> left = pidsListeningOn(port);
            left.removeAll(::getpid());
            if (left.isEmpty())
                return true;
            QThread::msleep(20);
        }
    }
    // Reached only when a listener outlived the waits after both SIGTERM and SIGKILL.
    return false;
}
