// Measures a click on SetClientProps with a template of many of the widest
// fields ("%0:65536s"), and, as the baseline, a click on ShowCatalog with a
// plain document as large as the template fills to (at most the bound on a
// request document): from the click until the server has it all or the error
// box is asked for, the longest the window's thread was blocked meanwhile and
// the memory it took.
//
//   template-send-bench direct|library template|document FIELDS [TAIL_BYTES]
//
// Runs in a network namespace of its own (the window connects to the fixed
// port); the server drains on a thread of its own. Prints one line of
// key=value results for the benchmark script.

#include "MessageBoxes.h"
#include "QiroLibrary.h"
#include "RequestDocuments.h"
#include "uMainTester.h"

#include "PaintedWindow.h"
#include "ProcessFigures.h"
#include "StallMeter.h"
#include "ThreadedServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>

namespace {

constexpr quint16 kPort = 17943;
constexpr qint64 kField = 1 << 16;

void writeDocument(const char *name, const QByteArray &bytes)
{
    QFile file(RequestDocuments::path(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write a request document");
}

QAbstractButton *button(const TForm1 &window, const char *name)
{
    auto *found = window.findChild<QAbstractButton *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no button %s", name);
    return found;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s direct|library template|document FIELDS [TAIL_BYTES]\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    const bool direct = QByteArray(argv[1]) == "direct";
    const bool plainDocument = QByteArray(argv[2]) == "document";
    const int fields = QByteArray(argv[3]).toInt();
    const qint64 tail = argc == 5 ? QByteArray(argv[4]).toLongLong() : 0;
    const qint64 filledBytes = fields * kField + tail;

    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QDir().mkpath(RequestDocuments::folder());
    const QByteArray templateText = QByteArray("%0:65536s").repeated(fields) + QByteArray(tail, '\n');
    writeDocument(RequestDocuments::kSetClientProps, templateText);
    const qint64 documentBytes = std::min(filledBytes, kMaxRequestDocumentBytes);
    if (plainDocument)
        writeDocument(RequestDocuments::kShowCatalog, QByteArray(documentBytes, 'x'));

    std::atomic<qint64> received{0};
    ThreadedServer server(kPort, [&](int client, const std::atomic<bool> &stopping) {
        ThreadedServer::waitForPeerClose(client, stopping, &received);
    });
    if (!server.isListening())
        qFatal("cannot listen on the server's port");

    bool boxAsked = false;
    MessageBoxes::setRecorder([&](MessageBoxes::Kind, const QString &, const QString &text) {
        boxAsked = true;
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
    });

    QString error;
    const auto library = QiroLibrary::load(QCoreApplication::applicationDirPath(), error);
    if (!library)
        qFatal("%s", qPrintable(error));
    TForm1 window(*library);
    window.resize(537, 670);
    window.show();
    waitUntilPainted(window);
    QElapsedTimer wait;
    wait.start();
    if (direct) {
        button(window, "btnConnect")->click();
        while (!window.activeConnection() && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    } else {
        button(window, "btnDLLConnect")->click();
    }
    while (server.sessionsStarted() == 0 && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (server.sessionsStarted() == 0)
        qFatal("the window did not connect");

    const char *clicked = plainDocument ? (direct ? "btnShowCatalog" : "btnDLLShowCatalog")
                                        : (direct ? "btnSetCliProp" : "btnDLLSetClient");
    const qint64 expected = plainDocument ? documentBytes : filledBytes;
    const qint64 before = ProcessFigures::residentBytes();
    ProcessFigures::resetPeak();
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    button(window, clicked)->click();
    // Done once the server has it all, a box is asked for, or the connection
    // ended (the library closes one whose send it cannot queue).
    while (!boxAsked && received < expected && server.sessionsEnded() == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 ms = clock.elapsed();
    QCoreApplication::processEvents();
    const qint64 stallMs = stalls.longestMs();
    const qint64 extraMiB = std::max<qint64>(ProcessFigures::peakResidentBytes() - before, 0) >> 20;

    std::printf("page=%s sent=%s fields=%d template_bytes=%lld filled_bytes=%lld ms=%lld block_ms=%lld "
                "extra_mib=%lld received=%lld box=%d\n",
                direct ? "direct" : "library", plainDocument ? "document" : "template", fields,
                static_cast<long long>(templateText.size()), static_cast<long long>(filledBytes),
                static_cast<long long>(ms), static_cast<long long>(stallMs), static_cast<long long>(extraMiB),
                static_cast<long long>(received.load()), int(boxAsked));
    MessageBoxes::setRecorder({});
    return 0;
}
