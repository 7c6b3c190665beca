#include "RequestRecorder.h"

bool RequestRecorder::open(const QString &path, QString &error)
{
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
        error = file_.errorString();
        return false;
    }
    return true;
}

void RequestRecorder::record(const QByteArray &bytes)
{
    if (!file_.isOpen() || bytes.isEmpty())
        return;
    file_.write(bytes);
    file_.flush();
}
