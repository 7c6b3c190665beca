/*
 * Appends each chunk given to record to one file and flushes it; until open succeeds, record does
 * nothing.
 */
#include "RequestRecorder.h"

bool RequestRecorder::open(const QString &path, QString &error)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        error = m_file.errorString();
        return false;
    }
    return true;
}

void RequestRecorder::record(const QByteArray &bytes)
{
    if (!m_file.isOpen() || bytes.isEmpty())
        return;
    m_file.write(bytes);
    m_file.flush();
}
