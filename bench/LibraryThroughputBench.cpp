// Measures how fast messages get from a server through the client library into
// the library page (its pane and its count label), against a client of the same
// library whose callback only counts.
//
//   library-throughput-bench library|window [MESSAGES]
//
// Runs in a network namespace of its own (the window connects to the fixed
// port). A loopback server inside the benchmark writes MESSAGES documents of
// exactly 200 bytes each, every one followed by CR LF, as fast as the client
// takes them, from a thread of its own. Prints one line of key=value results
// for the benchmark script.

#include "LibraryPage.h"
#include "QiroLibrary.h"
#include "RequestDocuments.h"
#include "TextPane.h"
#include "uMainTester.h"

#include <qiro.h>

#include "EventLoopWait.h"
#include "MessageRecorder.h"
#include "PaintedWindow.h"
#include "ProcessFigures.h"
#include "ReplyListRun.h"
#include "StallMeter.h"
#include "ThreadedServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr quint16 kPort = 17943;
constexpr int kDocumentBytes = 200;
constexpr qint64 kGiveUpMs = 180000;

std::string document(int n)
{
    char head[32];
    std::snprintf(head, sizeof head, "<M n=\"%07d\">", n);
    std::string text(head);
    text.append(std::size_t(kDocumentBytes) - text.size() - 4, '.');
    text += "</M>";
    return text;
}

std::string wire(int messages)
{
    std::string bytes;
    for (int n = 0; n < messages; ++n)
        bytes += document(n) + "\r\n";
    return bytes;
}

// Writes the one client every message as fast as it takes them, from a thread
// of its own, then waits for it to close.
std::unique_ptr<ThreadedServer> messageServer(int messages)
{
    auto server = std::make_unique<ThreadedServer>(
        kPort, [bytes = wire(messages)](int client, const std::atomic<bool> &stopping) {
            if (ThreadedServer::writeAll(client, bytes.data(), bytes.size(), stopping))
                ThreadedServer::waitForPeerClose(client, stopping);
        });
    if (!server->isListening())
        qFatal("cannot listen on port %d: %s", kPort, std::strerror(errno));
    return server;
}

// The library alone: the callback counts and does nothing else.
int runLibrary(int messages)
{
    const auto server = messageServer(messages);
    QIRORegisterReceive(&countMessage);
    QElapsedTimer clock;
    clock.start();
    if (!QIROConnect("localhost", kPort))
        qFatal("the library did not connect");
    while (recorder().count() < messages && clock.elapsed() < kGiveUpMs)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const qint64 ms = clock.elapsed();
    QIRODisconnect();
    std::printf("mode=library ms=%lld messages=%d chars=%lld\n", static_cast<long long>(ms), int(recorder().count()),
                static_cast<long long>(recorder().bytes()));
    return 0;
}

// The window: the library page's pane and count label take every message.
int runWindow(int messages)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QDir().mkpath(RequestDocuments::folder());
    QString error;
    const auto library = QiroLibrary::load(QCoreApplication::applicationDirPath(), error);
    if (!library)
        qFatal("%s", qPrintable(error));

    const auto server = messageServer(messages);
    TForm1 window(*library);
    window.resize(537, 670);
    window.show();
    auto *pane = window.findChild<TextPane *>(QStringLiteral("Memo1"));
    auto *label = window.findChild<QLabel *>(QStringLiteral("lblDLLStatus"));
    showReplyListIfAsked(window, "TabSheet2");
    waitUntilPainted(window);

    StallMeter stalls;
    const qint64 cpuBefore = ProcessFigures::threadCpuMicroseconds();
    QElapsedTimer clock;
    clock.start();
    window.findChild<QAbstractButton *>(QStringLiteral("btnDLLConnect"))->click();
    runEventLoopUntil(
        &window.libraryPage(), &LibraryPage::receivedCountChanged,
        [&] { return window.libraryPage().receivedCount() >= messages; }, kGiveUpMs);
    pane->viewport()->repaint(); // what is in view is laid out and painted
    const qint64 ms = clock.elapsed();
    const qint64 guiCpuMs = (ProcessFigures::threadCpuMicroseconds() - cpuBefore) / 1000;
    const qint64 stallMs = stalls.longestMs();
    // The last message's row, checked beside the window, after the pane had it.
    const history::ReplyHistory &replies = window.libraryPage().replies();
    waitForFinalRows(replies, messages);
    const qint64 finalAfterMs = clock.elapsed() - ms;

    const QString text = pane->text();
    bool exact = text.size() == qsizetype(messages) * kDocumentBytes;
    for (int n = 0; exact && n < messages; ++n)
        exact =
            QStringView(text).mid(qsizetype(n) * kDocumentBytes, kDocumentBytes) == QLatin1String(document(n).c_str());
    std::printf("mode=window ms=%lld messages=%d chars=%lld stall_ms=%lld label=%s exact=%d gui_cpu_ms=%lld "
                "final_after_ms=%lld rows=%lld list=%d\n",
                static_cast<long long>(ms), window.libraryPage().receivedCount(), static_cast<long long>(text.size()),
                static_cast<long long>(stallMs), qPrintable(label->text()), exact ? 1 : 0,
                static_cast<long long>(guiCpuMs), static_cast<long long>(finalAfterMs),
                static_cast<long long>(replies.rowCount()), replyListAsked() ? 1 : 0);
    window.close();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s library|window [MESSAGES]\n", argv[0]);
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const int messages = argc == 3 ? std::atoi(argv[2]) : 100000;
    if (mode == QLatin1String("library")) {
        QCoreApplication application(argc, argv);
        return runLibrary(messages);
    }
    QApplication application(argc, argv);
    return runWindow(messages);
}
