/*
 * Redirects descriptor 2 into a temporary file with dup2, and keeps a duplicate of the old
 * descriptor. finish() puts it back only once, because savedStderr_ drops to -1. It then rereads
 * the file from the start, so the destructor's later call only reads again.
 */
#include "StderrCapture.h"

#include <fcntl.h>
#include <unistd.h>

StderrCapture::StderrCapture()
{
    if (!file_.open())
        qFatal("cannot create a file for standard error");
    const int fd = ::open(file_.fileName().toLocal8Bit().constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    savedStderr_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

StderrCapture::~StderrCapture()
{
    finish();
}

QByteArray StderrCapture::finish()
{
    if (savedStderr_ >= 0) {
        ::dup2(savedStderr_, STDERR_FILENO);
        ::close(savedStderr_);
        savedStderr_ = -1;
    }
    file_.seek(0);
    return file_.readAll();
}

QList<QByteArray> StderrCapture::finishLibraryLines()
{
    QList<QByteArray> lines;
    for (const QByteArray &line : finish().split('\n')) {
        if (line.startsWith("qiro "))
            lines.append(line);
    }
    return lines;
}
