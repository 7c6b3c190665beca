// Appends everything clients send to one file, byte for byte, so that tests
// can see exactly what went over the wire.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

class RequestRecorder {
public:
    // False, with the reason in `error`, when the file cannot be opened.
    bool open(const QString &path, QString &error);
    bool isOpen() const { return m_file.isOpen(); }

    // Written and flushed at once, so the file is current after every read.
    void record(const QByteArray &bytes);

private:
    QFile m_file;
};
