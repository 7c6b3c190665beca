/*
 * Swaps file descriptor 2 for an appending descriptor on a temporary file and keeps a duplicate of
 * the original. current rereads that file by name each time. finish restores descriptor 2 and
 * stores the text read at that moment.
 */
#include "StderrCapture.h"

#include <QFile>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

StderrCapture::StderrCapture()
{
    if (!m_file.open())
        qFatal("cannot create a file for standard error");
    const int fd = ::open(m_file.fileName().toLocal8Bit().constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // Flushed first so that bytes stdio still buffers go to the old standard error, not into the
    // capture.
    std::fflush(stderr);
    m_savedStderr = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

StderrCapture::~StderrCapture()
{
    finish();
}

QByteArray StderrCapture::current() const
{
    QFile reader(m_file.fileName());
    return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
}

QByteArray StderrCapture::finish()
{
    if (m_savedStderr >= 0) {
        std::fflush(stderr);
        ::dup2(m_savedStderr, STDERR_FILENO);
        ::close(m_savedStderr);
        // With -1 here, later calls, the destructor's among them, skip the restore and return the
        // stored text.
        m_savedStderr = -1;
        m_text = current();
    }
    return m_text;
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
