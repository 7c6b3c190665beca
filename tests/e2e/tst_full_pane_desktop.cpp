// The direct page flooded past a small pane bound on a real X server, with the
// real error box: the program reads on while the box is open and after it is
// dismissed, and once the tester clears the pane it shows what comes next.
#include "ChildProcess.h"
#include "DesktopSession.h"
#include "ThreadedServer.h"
#include "Waiting.h"
#include "WindowKeyboard.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

constexpr quint16 kPort = 17943;
// 1 MiB, passed to the program through QUILLET_PANE_CAPACITY.
constexpr qsizetype kCapacity = 1 << 20;
const QString kQuilletTitle = QStringLiteral("^Quillet$");
const QString kErrorBoxTitle = QStringLiteral("^Halvane QIRO$");

// More than the pane takes and than the system's buffers hold between the two
// programs: a program that stopped reading would hold the writer back.
QByteArray flood(qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size + 128);
    // A line is 100 bytes plus the digits of n. The loop stops at the first line that reaches
    // `size`, so it overshoots by less than one line, which the extra 128 reserved bytes cover.
    for (int n = 0; bytes.size() < size; ++n)
        bytes += "<Line n=\"" + QByteArray::number(n) + "\">" + QByteArray(80, 'x') + "</Line>\r\n";
    return bytes;
}

} // namespace

class FullPaneDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fullPaneBoxLeavesTheConnectionReading();
    void cleanupTestCase();

private:
    bool running() const { return m_quillet.isRunning(); }

    QTemporaryDir m_home;
    DesktopSession m_desktop;
    ChildProcess m_quillet{QStringLiteral("quillet")};
    // Built only once the window is known, and reset before the desktop stops.
    std::unique_ptr<WindowKeyboard> m_keyboard;
    quint32 m_window = 0;
};

void FullPaneDesktop::initTestCase()
{
    const QString bin = qEnvironmentVariable("QUILLET_BIN_DIR");
    const QString source = qEnvironmentVariable("QUILLET_SOURCE_DIR");
    QVERIFY2(!bin.isEmpty() && !source.isEmpty(), "QUILLET_BIN_DIR and QUILLET_SOURCE_DIR must be set");
    QVERIFY(m_home.isValid());
    QVERIFY(QDir(m_home.path()).mkdir(QStringLiteral("XMLDocs")));
    QString error;
    QVERIFY2(m_desktop.start(source + QStringLiteral("/tests/support/openbox-rc.xml"), error), qPrintable(error));
    QProcessEnvironment environment = m_desktop.environment(m_home.path());
    // Lowers the pane's bound, so the flood below overfills it.
    environment.insert(QStringLiteral("QUILLET_PANE_CAPACITY"), QString::number(kCapacity));
    QVERIFY2(m_quillet.start(bin + QStringLiteral("/quillet"), {}, environment), qPrintable(m_quillet.report()));
    QList<quint32> windows;
    QVERIFY2(waitUntil(
                 QStringLiteral("the Quillet window"),
                 [&] { return (windows = m_desktop.visibleWindows(kQuilletTitle)).size() == 1; },
                 [this] { return running(); }),
             qPrintable(QStringLiteral("no window titled Quillet: ") + m_quillet.report()));
    m_window = windows.first();
    QVERIFY(m_desktop.activate(m_window));
    // The keyboard works inside this window, sized to it.
    m_keyboard = std::make_unique<WindowKeyboard>(m_desktop, m_window, m_desktop.windowSize(m_window));
}

void FullPaneDesktop::fullPaneBoxLeavesTheConnectionReading()
{
    enum Stage { Flooding, FloodWritten, SendMore, MoreWritten, SendLast };
    // Shared with the server thread. The test raises it to release each write, and the server
    // raises it after each write ends.
    std::atomic<int> stage{Flooding};
    // Much more than the pane takes. The server can finish writing it only if the program keeps
    // reading while the box is up.
    const QByteArray first = flood(kCapacity + (48 << 20));
    const QByteArray more = flood(16 << 20);
    const QByteArray last = "<After clear=\"yes\"/>";
    ThreadedServer server(kPort, [&](int client, const std::atomic<bool> &stopping) {
        auto waitFor = [&](int wanted) {
            // Polls every 5 ms. Returns false once the server is stopping, which ends the
            // exchange.
            while (stage < wanted && !stopping)
                QThread::msleep(5);
            return !stopping;
        };
        if (!ThreadedServer::writeAll(client, first.constData(), std::size_t(first.size()), stopping))
            return;
        stage = FloodWritten;
        if (!waitFor(SendMore) ||
            !ThreadedServer::writeAll(client, more.constData(), std::size_t(more.size()), stopping))
            return;
        stage = MoreWritten;
        // After the last piece, the connection is held until the program closes it.
        if (waitFor(SendLast) && ThreadedServer::writeAll(client, last.constData(), std::size_t(last.size()), stopping))
            ThreadedServer::waitForPeerClose(client, stopping);
    });
    QVERIFY(server.isListening());

    // Connecting starts the flood at once.
    QVERIFY(m_keyboard->press(QStringLiteral("btnConnect")));
    QList<quint32> boxes;
    QVERIFY2(waitUntil(
                 QStringLiteral("the box for the full pane"),
                 [&] { return !(boxes = m_desktop.visibleWindows(kErrorBoxTitle)).isEmpty(); },
                 [this] { return running(); }),
             "no box came up when the pane filled");
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(waitUntil(
                 QStringLiteral("the program to read the whole flood with the box open"),
                 [&] { return stage >= FloodWritten; }, [this] { return running(); }),
             "the program stopped reading while the box was open");
    // After the whole flood has been read, the same single box is still up.
    QCOMPARE(m_desktop.visibleWindows(kErrorBoxTitle), boxes); // still open, still the only one

    QVERIFY(m_desktop.activate(boxes.first()));
    QVERIFY(m_keyboard->keys({QStringLiteral("Return")}));
    QVERIFY2(waitUntil(
                 QStringLiteral("Return to close the box"),
                 [&] { return m_desktop.visibleWindows(kErrorBoxTitle).isEmpty(); }, [this] { return running(); }),
             "Return did not close the box");
    // Only after the box is closed is the second flood released, to show reading goes on after the
    // box.
    stage = SendMore;
    QVERIFY2(waitUntil(
                 QStringLiteral("the program to read on after the box"), [&] { return stage >= MoreWritten; },
                 [this] { return running(); }),
             "the program stopped reading after the box was dismissed");
    // Going by this check, a full pane raises its box only once.
    QVERIFY(m_desktop.visibleWindows(kErrorBoxTitle).isEmpty()); // a full pane says so once

    QVERIFY(m_desktop.activate(m_window));
    QVERIFY(m_keyboard->press(QStringLiteral("btnClear")));
    // `last` is released only after Clear, so the pane should hold nothing else.
    stage = SendLast;
    const QByteArray clipboard = m_keyboard->copyUntil(QStringLiteral("btnClip"), last, [this] { return running(); });
    // The clipboard must be exactly `last`; on failure, its first 200 bytes are shown.
    QVERIFY2(clipboard == last,
             qPrintable(QStringLiteral("after Clear the pane holds '%1'").arg(QString::fromUtf8(clipboard.left(200)))));
    QVERIFY2(m_quillet.isRunning(), qPrintable(m_quillet.report()));
}

void FullPaneDesktop::cleanupTestCase()
{
    // The keyboard was built on the desktop session, so it goes first.
    m_keyboard.reset();
    m_quillet.stop();
    m_desktop.stop();
}

QTEST_GUILESS_MAIN(FullPaneDesktop)
#include "tst_full_pane_desktop.moc"
