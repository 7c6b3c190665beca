/*
 * Sends each log line to standard error, prefixed with the server's name, and emits it to any
 * listener; wire names are cut to 64 printable characters first.
 */
#include "ActivityLog.h"

#include <cstdio>

void ActivityLog::write(const QString &line)
{
    std::fprintf(stderr, "qiro-sample-server: %s\n", line.toLocal8Bit().constData());
    emit lineWritten(line);
}

QString ActivityLog::printable(const QString &name)
{
    constexpr qsizetype kLongest = 64;
    QString safe;
    for (QChar c : name.left(kLongest)) {
        safe += c.isPrint() ? c : QLatin1Char('?');
    }
    if (name.size() > kLongest)
        safe += QStringLiteral("...");
    return safe;
}
