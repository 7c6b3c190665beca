// Measures how fast a huge reply gets from the sample server into the direct
// page's pane, against a plain socket reader draining the same reply.
//
//   direct-pane-bench pane|raw line|lines BYTES
//
// Runs in a network namespace of its own (the window connects to the fixed port),
// starts the sample server there with a flood reply of BYTES and one line of
// results: key=value pairs the benchmark script puts side by side.

#include "ClientConnection.h"
#include "ClientSocket.h"
#include "DirectPage.h"
#include "LibraryPage.h"
#include "QiroLibrary.h"
#include "RequestDocuments.h"
#include "TextPane.h"
#include "uMainTester.h"

#include "EventLoopWait.h"
#include "PaintedWindow.h"
#include "PaneAccess.h"
#include "ProcessFigures.h"
#include "ReplyListRun.h"
#include "SampleServerProcess.h"
#include "StallMeter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <limits>

namespace {

constexpr quint16 kPort = 17943;
const QByteArray kRequest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ShowCatalog/>\r\n";

// The sample server, answering the one request with the flood and closing.
void startFloodServer(SampleServerProcess &server, const QString &shape, qint64 bytes)
{
    if (!server.start({QStringLiteral("--port"), QString::number(kPort), QStringLiteral("--no-greeting"),
                       QStringLiteral("--flood"), QString::number(bytes), QStringLiteral("--flood-shape"), shape,
                       QStringLiteral("--close-after"), QStringLiteral("1")}))
        qFatal("the sample server did not start listening");
}

int runRaw()
{
    QTcpSocket socket;
    qint64 received = 0;
    qint64 carriageReturns = 0;
    QElapsedTimer clock;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        const QByteArray piece = socket.readAll();
        received += piece.size();
        carriageReturns += piece.count('\r');
    });
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        clock.start();
        socket.write(kRequest);
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] {
        std::printf("mode=raw ms=%lld bytes=%lld chars=%lld\n", static_cast<long long>(clock.elapsed()),
                    static_cast<long long>(received), static_cast<long long>(received - carriageReturns));
        QCoreApplication::quit();
    });
    socket.connectToHost(QStringLiteral("127.0.0.1"), kPort);
    return QCoreApplication::exec();
}

enum class CaretPlace { End, Middle };

// One typed character, from the key press until the view shows it painted; the
// caret is placed (and the view scrolled there) before the clock starts.
qint64 typeOneCharacter(TextPane *pane, CaretPlace place)
{
    placeCaret(pane, place == CaretPlace::End);
    pane->viewport()->repaint();
    QElapsedTimer clock;
    clock.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QCoreApplication::sendEvent(pane, &press);
    QCoreApplication::sendEvent(pane, &release);
    pane->viewport()->repaint();
    return clock.nsecsElapsed() / 1000;
}

int runPane()
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QDir().mkpath(RequestDocuments::folder());
    QFile document(RequestDocuments::path(RequestDocuments::kShowCatalog));
    if (!document.open(QIODevice::WriteOnly) || document.write(kRequest) != kRequest.size())
        qFatal("cannot write the request document");
    document.close();

    QString error;
    const auto library = QiroLibrary::load(QCoreApplication::applicationDirPath(), error);
    if (!library)
        qFatal("%s", qPrintable(error));
    TForm1 window(*library);
    window.resize(537, 670);
    window.show();
    window.findChild<QTabWidget *>(QStringLiteral("PageControl1"))->setCurrentIndex(0);
    auto *pane = window.findChild<TextPane *>(QStringLiteral("memData"));
    showReplyListIfAsked(window, "TabSheet1");
    waitUntilPainted(window);

    const ClientSocket *socket = window.findChild<ClientSocket *>(QStringLiteral("sockClient"));
    window.findChild<QAbstractButton *>(QStringLiteral("btnConnect"))->click();
    runEventLoopUntil(
        socket, &ClientSocket::connected, [&] { return window.activeConnection() != nullptr; }, 10000);
    if (!window.activeConnection())
        qFatal("the window did not connect");

    StallMeter stalls;
    const qint64 cpuBefore = ProcessFigures::threadCpuMicroseconds();
    QElapsedTimer clock;
    clock.start();
    window.findChild<QAbstractButton *>(QStringLiteral("btnShowCatalog"))->click();
    // The server closes once the reply is written and the pane has taken it all.
    runEventLoopUntil(
        socket, &ClientSocket::disconnected, [&] { return window.activeConnection() == nullptr; },
        std::numeric_limits<qint64>::max());
    pane->viewport()->repaint(); // what is in view is laid out and painted
    const qint64 ms = clock.elapsed();
    const qint64 guiCpuMs = (ProcessFigures::threadCpuMicroseconds() - cpuBefore) / 1000;
    const qint64 stallMs = stalls.longestMs();
    // The reply's row, checked and outlined beside the window, final after the pane had it all.
    const history::ReplyHistory &replies = window.findChild<DirectPage *>()->replies();
    waitForFinalRows(replies, 1);
    const qint64 finalAfterMs = clock.elapsed() - ms;
    bool wellFormed = false;
    for (qsizetype i = 0; i < replies.rowCount(); ++i) {
        if (replies.row(i).kind == history::RowKind::Reply)
            wellFormed = replies.row(i).verdict.state == replies::ReplyState::WellFormed;
    }
    // Read before anything copies the whole text: the pane's own footprint.
    const long peakKiB = long(ProcessFigures::peakResidentBytes() / 1024);
    const qsizetype chars = pane->text().size();

    const qint64 typeEndUs = typeOneCharacter(pane, CaretPlace::End);
    const qint64 typeMiddleUs = typeOneCharacter(pane, CaretPlace::Middle);

    QElapsedTimer copyClock;
    copyClock.start();
    window.findChild<QAbstractButton *>(QStringLiteral("btnClip"))->click();
    const qint64 copyMs = copyClock.elapsed();

    std::printf("mode=pane ms=%lld chars=%lld stall_ms=%lld peak_kib=%ld type_end_us=%lld type_mid_us=%lld "
                "copy_ms=%lld gui_cpu_ms=%lld final_after_ms=%lld well_formed=%d list=%d\n",
                static_cast<long long>(ms), static_cast<long long>(chars), static_cast<long long>(stallMs), peakKiB,
                static_cast<long long>(typeEndUs), static_cast<long long>(typeMiddleUs), static_cast<long long>(copyMs),
                static_cast<long long>(guiCpuMs), static_cast<long long>(finalAfterMs), wellFormed ? 1 : 0,
                replyListAsked() ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s pane|raw line|lines BYTES\n", argv[0]);
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString shape = QString::fromLocal8Bit(argv[2]);
    const qint64 bytes = QByteArray(argv[3]).toLongLong();

    if (mode == QLatin1String("raw")) {
        QCoreApplication application(argc, argv);
        SampleServerProcess server(SampleServerProcess::StandardError::Forwarded);
        startFloodServer(server, shape, bytes);
        return runRaw();
    }
    QApplication application(argc, argv);
    SampleServerProcess server(SampleServerProcess::StandardError::Forwarded);
    startFloodServer(server, shape, bytes);
    return runPane();
}
