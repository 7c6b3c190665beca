#pragma once

#include <qiro.h>

#include <QByteArray>
#include <QString>

#include <memory>

// The QIRO client library, bound at start-up. Each call method hands its arguments
// to the operation of the same name; texts go as NUL-terminated 8-bit strings, so a
// QByteArray is passed up to its first NUL. The library allows calls from any thread.
class QiroLibrary {
public:
    static constexpr const char *fileName = "libqiro.so.1";

    // Loads fileName from programDir, or, when it is not there, through the system's
    // library search path, and binds all nine operations. On failure returns null and
    // sets error to a text that names the file and, when one is missing, the operation.
    static std::unique_ptr<QiroLibrary> load(const QString &programDir, QString &error);

    // The file that was loaded.
    QString path() const { return m_path; }

    void registerReceive(QIROReceiveCallback callback) const;
    bool connect(const QByteArray &host, qint32 port) const;
    bool connectWithAutoStart(const QByteArray &host, qint32 port, qint32 mode) const;
    bool startServer() const;
    bool isConnected() const;
    void send(const QByteArray &text) const;
    void disconnect() const;
    void debugEnable(qint32 level) const;
    void debugWrite(const QByteArray &text) const;

private:
    struct Operations {
        decltype(&QIRORegisterReceive) registerReceive = nullptr;
        decltype(&QIROConnect) connect = nullptr;
        decltype(&QIROConnectAS) connectAS = nullptr;
        decltype(&QIROStartServer) startServer = nullptr;
        decltype(&QIROConnected) connected = nullptr;
        decltype(&QIROSend) send = nullptr;
        decltype(&QIRODisconnect) disconnect = nullptr;
        decltype(&QIRODebugEnable) debugEnable = nullptr;
        decltype(&QIRODebugWrite) debugWrite = nullptr;
    };

    QiroLibrary(QString path, const Operations &operations);

    const QString m_path;
    const Operations m_operations;
};
