/*
 * Checks QiroLibrary::load and the calls it binds. The cases are a folder without the library, a
 * file that is not one, libraries each lacking one operation, and last the library in
 * QUILLET_BIN_DIR. Against that library the test makes a loopback round trip with a local
 * QTcpServer as the peer. The library sends a Ping that the server reads. The server then writes a
 * Pong, which must come back through the registered receive callback into a mutex-guarded list
 * shared with the test thread.
 */
#include "QiroLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <mutex>

namespace {

// Shared between the library's callback thread and the test thread; every access holds the mutex.
struct ReceivedMessages {
    std::mutex mutex;
    QByteArrayList messages;
};

ReceivedMessages &receivedMessages()
{
    // A function-local static, since the callback is a plain function pointer with no context to
    // carry.
    static ReceivedMessages received;
    return received;
}

// Called on the library's I/O thread.
void keepMessage(const char *message)
{
    ReceivedMessages &received = receivedMessages();
    const std::lock_guard lock(received.mutex);
    received.messages.append(QByteArray(message));
}

bool someMessageContains(const QByteArray &text)
{
    ReceivedMessages &received = receivedMessages();
    const std::lock_guard lock(received.mutex);
    return std::any_of(received.messages.cbegin(), received.messages.cend(),
                       [&](const QByteArray &message) { return message.contains(text); });
}

// Binds an ephemeral loopback port and releases it, giving a port that had no listener a moment
// ago, or 0 if binding fails.
quint16 portWithNothingListening()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

// The failure cases run first: a library that loads stays loaded for the life of
// the process, and the system would then find it by name.
class QiroLibraryTest : public QObject {
    Q_OBJECT

private slots:
    void refusesAFolderWithoutTheLibrary();
    void refusesAFileThatIsNotALibrary();
    void namesTheMissingOperation_data();
    void namesTheMissingOperation();
    void bindsTheRealLibrary();
};

void QiroLibraryTest::refusesAFolderWithoutTheLibrary()
{
    QTemporaryDir emptyFolder;
    QVERIFY(emptyFolder.isValid());

    QString error;
    const std::unique_ptr<QiroLibrary> library = QiroLibrary::load(emptyFolder.path(), error);
    // A successful load means the library was found by name outside the empty folder, so the error
    // cannot be checked here.
    if (library)
        QSKIP(qPrintable(u"the system has a libqiro.so.1 of its own: "_qs + library->path()));
    QVERIFY2(error.startsWith(u"Cannot load the QIRO client library libqiro.so.1"), qPrintable(error));
    QVERIFY2(error.contains(QDir(emptyFolder.path()).absolutePath()), qPrintable(error));
}

void QiroLibraryTest::refusesAFileThatIsNotALibrary()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QString::fromLatin1(QiroLibrary::fileName));
    QFile notALibrary(path);
    QVERIFY(notALibrary.open(QIODevice::WriteOnly));
    notALibrary.write("this is not a shared library\n");
    notALibrary.close();

    QString error;
    QVERIFY(!QiroLibrary::load(folder.path(), error));
    // The error names the full file path, then a colon before the loader's own reason.
    QVERIFY2(error.startsWith(u"Cannot load the QIRO client library "_qs + path + u": "_qs), qPrintable(error));
}

void QiroLibraryTest::namesTheMissingOperation_data()
{
    QTest::addColumn<QString>("operation");
    for (const char *operation : {"QIRORegisterReceive", "QIROConnect", "QIROConnectAS", "QIROStartServer",
                                  "QIROConnected", "QIROSend", "QIRODisconnect", "QIRODebugEnable", "QIRODebugWrite"})
        QTest::newRow(operation) << QString::fromLatin1(operation);
}

void QiroLibraryTest::namesTheMissingOperation()
{
    QFETCH(QString, operation);
    // QIRO_FIXTURE_ROOT comes from the build; each without-<operation> folder must hold a
    // libqiro.so.1 lacking just that operation.
    const QString folder = QStringLiteral(QIRO_FIXTURE_ROOT "/without-") + operation;
    const QString path = folder + u"/libqiro.so.1"_qs;
    QVERIFY2(QFileInfo::exists(path), qPrintable(u"test library not built: "_qs + path));

    QString error;
    QVERIFY(!QiroLibrary::load(folder, error));
    // The message must match exactly, naming the library's path and the one operation.
    QCOMPARE(error, u"The QIRO client library "_qs + path + u" has no operation "_qs + operation);
}

void QiroLibraryTest::bindsTheRealLibrary()
{
    const QString binDir = qEnvironmentVariable("QUILLET_BIN_DIR");
    const QString expectedPath = QDir(binDir).absoluteFilePath(QString::fromLatin1(QiroLibrary::fileName));
    QVERIFY2(!binDir.isEmpty() && QFileInfo::exists(expectedPath), qPrintable(expectedPath));

    QString error;
    const std::unique_ptr<QiroLibrary> library = QiroLibrary::load(binDir, error);
    QVERIFY2(library, qPrintable(error));
    QVERIFY(error.isEmpty());
    // Compared canonically, so symlinks and relative parts in either path do not matter.
    QCOMPARE(QFileInfo(library->path()).canonicalFilePath(), QFileInfo(expectedPath).canonicalFilePath());

    QVERIFY(!library->isConnected());
    // Disconnecting and enabling debug output while unconnected must not fail.
    library->disconnect();
    library->debugEnable(0);

    const quint16 closedPort = portWithNothingListening();
    QVERIFY(closedPort != 0);
    // Connecting to a port with no listener fails and leaves the library unconnected.
    QVERIFY(!library->connectWithAutoStart("127.0.0.1", closedPort, 0));
    QVERIFY(!library->isConnected());

    // A round trip through every call that needs a peer: connect, send, receive.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // Registered before connecting, so the callback is in place when the Pong arrives.
    library->registerReceive(&keepMessage);
    QVERIFY(library->connect("127.0.0.1", server.serverPort()));
    QVERIFY(library->isConnected());
    QVERIFY(server.waitForNewConnection(10'000));
    QTcpSocket *peer = server.nextPendingConnection();
    QVERIFY(peer);

    library->send("<Ping>binding</Ping>");
    QByteArray sent;
    // The Ping may arrive in pieces, so reads accumulate until the whole Ping is seen or a 10 s
    // wait brings nothing.
    while (!sent.contains("<Ping>binding</Ping>") && peer->waitForReadyRead(10'000))
        sent += peer->readAll();
    QVERIFY2(sent.contains("<Ping>binding</Ping>"), sent.constData());

    peer->write("<?xml version=\"1.0\"?>\r\n<Pong>binding</Pong>\r\n");
    QVERIFY(peer->waitForBytesWritten(10'000));
    // The callback runs on another thread, so the check polls the shared list for up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(someMessageContains("<Pong>binding</Pong>"), 10'000);

    library->disconnect();
    QVERIFY(!library->isConnected());
    // The library stays loaded after this test, so the callback is replaced with nullptr before
    // the test ends.
    library->registerReceive(nullptr);
}

// A core application only: the sockets need an event loop but no widgets.
QTEST_GUILESS_MAIN(QiroLibraryTest)
#include "tst_qirolibrary.moc"
