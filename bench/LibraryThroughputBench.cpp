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

#include "documents/RequestDocuments.h"
#include "qiro/LibraryPage.h"
#include "qiro/QiroLibrary.h"
#include "ui/pane/TextPane.h"
#include "ui/uMainTester.h"

#include <qiro.h>

#include "StallMeter.h"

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
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Accepts one client and writes it every message, then waits for it to close.
class MessageServer {
public:
    explicit MessageServer(int messages)
    {
        for (int n = 0; n < messages; ++n)
            m_wire += document(n) + "\r\n";
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 4) != 0)
            qFatal("cannot listen on port %d: %s", kPort, std::strerror(errno));
        m_thread = std::thread([this] { serve(); });
    }
    ~MessageServer()
    {
        m_stopping = true;
        m_thread.join();
        ::close(m_listener);
    }

private:
    void serve()
    {
        int client = -1;
        while (!m_stopping && client < 0) {
            pollfd wait{m_listener, POLLIN, 0};
            if (::poll(&wait, 1, 50) > 0)
                client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        std::size_t done = 0;
        while (!m_stopping && client >= 0 && done < m_wire.size()) {
            const ssize_t written =
                ::send(client, m_wire.data() + done, m_wire.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (written > 0) {
                done += std::size_t(written);
            } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd wait{client, POLLOUT, 0};
                ::poll(&wait, 1, 50);
            } else {
                break;
            }
        }
        while (!m_stopping && client >= 0) {
            pollfd wait{client, POLLIN, 0};
            char sink[4096];
            if (::poll(&wait, 1, 50) > 0 && ::recv(client, sink, sizeof sink, MSG_DONTWAIT) <= 0)
                break;
        }
        if (client >= 0)
            ::close(client);
    }

    std::string m_wire;
    int m_listener = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

std::atomic<int> countedMessages{0};
std::atomic<long long> countedBytes{0};

void countOnly(const char *message)
{
    countedBytes += static_cast<long long>(std::strlen(message));
    ++countedMessages;
}

// The library alone: the callback counts and does nothing else.
int runLibrary(int messages)
{
    MessageServer server(messages);
    QIRORegisterReceive(&countOnly);
    QElapsedTimer clock;
    clock.start();
    if (!QIROConnect("localhost", kPort))
        qFatal("the library did not connect");
    while (countedMessages < messages && clock.elapsed() < kGiveUpMs)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const qint64 ms = clock.elapsed();
    QIRODisconnect();
    std::printf("mode=library ms=%lld messages=%d chars=%lld\n", static_cast<long long>(ms), countedMessages.load(),
                countedBytes.load());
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

    MessageServer server(messages);
    TForm1 window(*library);
    window.resize(537, 670);
    window.show();
    auto *pane = window.findChild<TextPane *>(QStringLiteral("Memo1"));
    auto *label = window.findChild<QLabel *>(QStringLiteral("lblDLLStatus"));
    QCoreApplication::processEvents();

    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    window.findChild<QAbstractButton *>(QStringLiteral("btnDLLConnect"))->click();
    while (window.libraryPage().receivedCount() < messages && clock.elapsed() < kGiveUpMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    pane->viewport()->repaint(); // what is in view is laid out and painted
    const qint64 ms = clock.elapsed();
    const qint64 stallMs = stalls.longestMs();

    const QString text = pane->text();
    bool exact = text.size() == qsizetype(messages) * kDocumentBytes;
    for (int n = 0; exact && n < messages; ++n)
        exact = QStringView(text).mid(qsizetype(n) * kDocumentBytes, kDocumentBytes) ==
                QLatin1String(document(n).c_str());
    std::printf("mode=window ms=%lld messages=%d chars=%lld stall_ms=%lld label=%s exact=%d\n",
                static_cast<long long>(ms), window.libraryPage().receivedCount(), static_cast<long long>(text.size()),
                static_cast<long long>(stallMs), qPrintable(label->text()), exact ? 1 : 0);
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
