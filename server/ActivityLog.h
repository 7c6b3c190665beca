// One line per connection, request and reply: to standard error, and to the
// window when there is one.
#pragma once

#include <QObject>
#include <QString>

class ActivityLog : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    void write(const QString &line);

    // A name from the wire made safe and short enough for one log line.
    static QString printable(const QString &name);

signals:
    void lineWritten(const QString &line);
};
