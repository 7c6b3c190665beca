// Quillet on a real X server with a window manager, next to the real sample
// server, driven from outside by keyboard and mouse as a tester drives it. What
// the tester would look at is read back the same way: the server's record of
// every byte it received, the clipboard, the active window, screenshots, and the
// server's activity log.
//
// The cases run in order and share one session: each starts from the state the
// one before left.
#include "ChildProcess.h"
#include "DesktopSession.h"
#include "ServerConnection.h"
#include "Waiting.h"
#include "WindowKeyboard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

constexpr quint16 kPort = 17943;
// The sample server answers a client of ours however long a busy machine makes it take.
constexpr int kNoDeadline = -1;

const QString kQuilletTitle = QStringLiteral("^Quillet$");
const QString kServerTitle = QStringLiteral("^QIRO sample server$");
const QString kErrorBoxTitle = QStringLiteral("^Halvane QIRO$");

// The message as the client library delivers it: without the white space the
// server puts after each document.
QByteArray withoutFraming(const QByteArray &message)
{
    return message.trimmed();
}

// Text as a pane shows it and the clipboard gives it back: line breaks are LF.
QByteArray asPaneText(const QByteArray &wireText)
{
    QByteArray text = wireText;
    return text.replace("\r\n", "\n");
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The client-properties template as the program must fill it: "%s" takes the
// window's id in decimal, "%%" stands for one percent sign. The sample uses
// nothing else; anything else gives no value, so the test says so.
std::optional<QByteArray> filledTemplate(const QByteArray &text, quint32 window)
{
    QByteArray filled;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            filled += text[i];
            continue;
        }
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (next == '%')
            filled += '%';
        else if (next == 's')
            filled += QByteArray::number(window);
        else
            return std::nullopt;
        ++i;
    }
    return filled;
}

// Pixels of pure blue text: the Set Focus label's colour once a greeting came.
// Anti-aliased edges blend with the background; the cores of the strokes do not.
struct BlueText {
    int pixels = 0;
    QRect bounds;
};

BlueText blueText(const QImage &image)
{
    BlueText found;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb colour = image.pixel(x, y);
            if (qBlue(colour) >= 200 && qRed(colour) <= 60 && qGreen(colour) <= 60) {
                ++found.pixels;
                found.bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return found;
}

// Connection numbers from the server's activity log lines
// "qiro-sample-server: connection N: <event>".
QList<int> connectionsWith(const QByteArray &log, const QString &event)
{
    const QRegularExpression line(
        QStringLiteral("^qiro-sample-server: connection (\\d+): %1").arg(QRegularExpression::escape(event)),
        QRegularExpression::MultilineOption);
    QList<int> ids;
    for (const QRegularExpressionMatch &match : line.globalMatch(QString::fromUtf8(log)))
        ids << match.captured(1).toInt();
    return ids;
}

QString quoted(const QByteArray &bytes)
{
    return QStringLiteral("'%1'").arg(QString::fromUtf8(bytes));
}

} // namespace

class QuilletDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void errorBoxWhenNotConnected();
    void directConnectShowsGreeting();
    void directSendsDocument_data();
    void directSendsDocument();
    void directClipCopiesReply();
    void directDisconnectClosesConnection();
    void greetingTurnsSetFocusBlue();
    void setFocusActivatesServerWindow();
    void libraryClipCopiesGreetingAndReplies();
    void librarySendsDocument_data();
    void librarySendsDocument();
    void setFocusAfterLibraryDisconnect();
    void closingWindowEndsProgram();
    void cleanup();
    void cleanupTestCase();

private:
    QString document(const char *name) const
    {
        return m_home.filePath(QStringLiteral("XMLDocs/%1").arg(QLatin1String(name)));
    }
    QByteArray clientProps() const;
    void addSendRows(bool library);
    void checkSend();

    // Waits until the server has recorded `count` more bytes; returns what it
    // recorded since the last call.
    QByteArray newlyRecorded(qsizetype count);
    QByteArray serverLog() const { return m_server.standardError(); }
    // Waits for the server to log a connection opened after `before` were.
    int awaitNewConnection(qsizetype before);
    bool awaitClosed(int connection);

    // Presses the Clip tool until the clipboard holds `expected`, since the last
    // reply may still be on its way into the pane.
    bool clipGives(const QString &clipTool, const QByteArray &expected, QByteArray &last);
    bool bothRunning() const { return m_quillet.isRunning() && m_server.isRunning(); }
    // Once the program has taken the press and asked the window manager, which
    // takes its time on a busy machine.
    bool serverWindowBecomesActive()
    {
        return waitUntil(
            QStringLiteral("Set Focus to make the server's window the active one"),
            [this] { return m_desktop.activeWindow() == m_serverWindow; }, [this] { return bothRunning(); });
    }
    BlueText blueTextInWindow() const;
    void saveScreenshot(const QString &name);

    QTemporaryDir m_home;
    QString m_recordPath;
    qsizetype m_recorded = 0;
    DesktopSession m_desktop;
    ChildProcess m_server{QStringLiteral("qiro-sample-server")};
    ChildProcess m_quillet{QStringLiteral("quillet")};
    quint32 m_serverWindow = 0;
    quint32 m_quilletWindow = 0;
    QSize m_quilletSize;
    std::unique_ptr<WindowKeyboard> m_keyboard;

    // What the server sends to any client, learnt over a connection of our own.
    QByteArray m_greeting;
    QByteArray m_clientPropsAck;
    QByteArray m_catalog;
    QByteArray m_priceAndAvailability;

    int m_directConnection = -1;
    int m_libraryConnection = -1;
};

QByteArray QuilletDesktop::clientProps() const
{
    return filledTemplate(readFile(document("SetClientProps.xml")), m_quilletWindow).value_or(QByteArray());
}

QByteArray QuilletDesktop::newlyRecorded(qsizetype count)
{
    // A shortfall shows in the caller's comparison.
    waitUntil(
        QStringLiteral("the server to record %1 more bytes").arg(count),
        [&] { return QFileInfo(m_recordPath).size() >= m_recorded + count; }, [this] { return bothRunning(); });
    const QByteArray all = readFile(m_recordPath);
    const QByteArray fresh = all.mid(m_recorded);
    m_recorded = all.size();
    return fresh;
}

int QuilletDesktop::awaitNewConnection(qsizetype before)
{
    QList<int> opened;
    waitUntil(
        QStringLiteral("the server to log a new connection"),
        [&] {
            opened = connectionsWith(serverLog(), QStringLiteral("connected from"));
            return opened.size() > before;
        },
        [this] { return bothRunning(); });
    return opened.size() > before ? opened.last() : -1;
}

bool QuilletDesktop::awaitClosed(int connection)
{
    return waitUntil(
        QStringLiteral("the server to log that connection %1 closed").arg(connection),
        [&] { return connectionsWith(serverLog(), QStringLiteral("closed")).contains(connection); },
        [this] { return m_server.isRunning(); });
}

bool QuilletDesktop::clipGives(const QString &clipTool, const QByteArray &expected, QByteArray &last)
{
    last = m_keyboard->copyUntil(clipTool, expected, [this] { return m_quillet.isRunning(); });
    return last == expected;
}

BlueText QuilletDesktop::blueTextInWindow() const
{
    // A window on top would show through in the picture.
    m_desktop.activate(m_quilletWindow);
    return blueText(m_desktop.screenshot(m_quilletWindow));
}

void QuilletDesktop::saveScreenshot(const QString &name)
{
    const QString folder = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR");
    QVERIFY2(!folder.isEmpty(), "QUILLET_SCREENSHOT_DIR names no folder for the screenshots");
    QVERIFY(QDir().mkpath(folder));
    // The click drops the selection the Clip tool left, so the picture shows the
    // page as a tester reads it. It goes below the walks' click, or the two
    // would make a double click, which selects a word.
    QVERIFY(m_keyboard->focusPane(90));
    const QString path = QDir(folder).filePath(name);
    QVERIFY2(m_desktop.saveScreenshot(m_quilletWindow, path), qPrintable(path));
    QVERIFY2(!QImage(path).isNull(), qPrintable(path + QStringLiteral(" is no picture")));
}

void QuilletDesktop::initTestCase()
{
    for (const char *tool : {"Xvfb", "openbox", "xdotool", "xprop", "xclip", "import"})
        QVERIFY2(
            !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
            qPrintable(
                QStringLiteral("%1 is not installed (scripts/install-deps installs it)").arg(QLatin1String(tool))));
    const QString bin = qEnvironmentVariable("QUILLET_BIN_DIR");
    const QString source = qEnvironmentVariable("QUILLET_SOURCE_DIR");
    QVERIFY2(!bin.isEmpty() && !source.isEmpty(), "QUILLET_BIN_DIR and QUILLET_SOURCE_DIR must be set");

    // A home of its own, with the sample documents where the program reads them.
    QVERIFY(m_home.isValid());
    QVERIFY(QDir(m_home.path()).mkdir(QStringLiteral("XMLDocs")));
    const QDir samples(source + QStringLiteral("/samples/XMLDocs"));
    const QStringList sampleFiles = samples.entryList({QStringLiteral("*.xml")}, QDir::Files);
    QVERIFY2(sampleFiles.size() >= 5, qPrintable(samples.path()));
    for (const QString &file : sampleFiles)
        QVERIFY(QFile::copy(samples.filePath(file), m_home.filePath(QStringLiteral("XMLDocs/") + file)));
    QVERIFY2(!clientProps().isEmpty(), "SetClientProps.xml has a directive other than %s and %%");
    m_recordPath = m_home.filePath(QStringLiteral("received.bin"));

    QString error;
    QVERIFY2(m_desktop.start(source + QStringLiteral("/tests/support/openbox-rc.xml"), error), qPrintable(error));
    const QProcessEnvironment environment = m_desktop.environment(m_home.path());

    QVERIFY2(m_server.start(bin + QStringLiteral("/qiro-sample-server"), {QStringLiteral("--record"), m_recordPath},
                            environment),
             qPrintable(m_server.report()));
    QVERIFY2(waitUntil(
                 QStringLiteral("the sample server to listen"),
                 [&] { return m_server.standardOutput().contains("listening on port 17943"); },
                 [this] { return m_server.isRunning(); }),
             qPrintable(m_server.report()));
    QList<quint32> windows;
    QVERIFY2(waitUntil(
                 QStringLiteral("the sample server's window"),
                 [&] { return (windows = m_desktop.visibleWindows(kServerTitle)).size() == 1; },
                 [this] { return m_server.isRunning(); }),
             "the sample server shows no window");
    m_serverWindow = windows.first();

    QVERIFY2(m_quillet.start(bin + QStringLiteral("/quillet"), {}, environment), qPrintable(m_quillet.report()));
    QVERIFY2(waitUntil(
                 QStringLiteral("the Quillet window"),
                 [&] { return (windows = m_desktop.visibleWindows(kQuilletTitle)).size() == 1; },
                 [this] { return m_quillet.isRunning(); }),
             qPrintable(QStringLiteral("no window titled Quillet: ") + m_quillet.report()));
    m_quilletWindow = windows.first();
    m_quilletSize = m_desktop.windowSize(m_quilletWindow);
    QVERIFY2(m_quilletSize.width() > 200 && m_quilletSize.height() > 300, "the Quillet window has no usable size");
    m_keyboard = std::make_unique<WindowKeyboard>(m_desktop, m_quilletWindow, m_quilletSize);

    // What the server answers: asked over a connection of our own, with the same
    // documents Quillet will send. None of these replies depends on the client or
    // on how many came before.
    ServerConnection reference;
    QVERIFY2(reference.connectTo(kPort), qPrintable(reference.socket().errorString()));
    // The next whole message after `request`; none when it does not come.
    const auto ask = [&reference, &error](const QByteArray &request) {
        const qsizetype before = reference.messages().size();
        reference.send(request);
        if (reference.waitForMessages(int(before) + 1, kNoDeadline))
            return reference.messages().at(before);
        error =
            QStringLiteral("no whole message from the server; got '%1'").arg(QString::fromUtf8(reference.received()));
        return QByteArray();
    };
    m_greeting = ask({});
    QVERIFY2(!m_greeting.isEmpty(), qPrintable(error));
    QVERIFY2(m_greeting.contains("<Win32WindowHandle>" + QByteArray::number(m_serverWindow) + "</Win32WindowHandle>"),
             qPrintable(QStringLiteral("the greeting does not name the server's window %1: %2")
                            .arg(m_serverWindow)
                            .arg(QString::fromUtf8(m_greeting))));
    const QByteArray catalogRequest = readFile(document("showCatalog.xml"));
    const QByteArray priceRequest = readFile(document("ShowPnA.xml"));
    m_clientPropsAck = ask(clientProps());
    QVERIFY2(!m_clientPropsAck.isEmpty(), qPrintable(error));
    m_catalog = ask(catalogRequest);
    QVERIFY2(!m_catalog.isEmpty(), qPrintable(error));
    m_priceAndAvailability = ask(priceRequest);
    QVERIFY2(!m_priceAndAvailability.isEmpty(), qPrintable(error));
    reference.socket().disconnectFromHost();
    QVERIFY(reference.waitForClose(kNoDeadline));
    const QByteArray referenceSent = clientProps() + catalogRequest + priceRequest;
    QCOMPARE(newlyRecorded(referenceSent.size()), referenceSent);

    QVERIFY2(m_desktop.activate(m_quilletWindow), "the window manager does not activate the Quillet window");
}

void QuilletDesktop::errorBoxWhenNotConnected()
{
    QVERIFY(m_keyboard->press(QStringLiteral("btnShowCatalog")));
    QList<quint32> boxes;
    QVERIFY2(waitUntil(
                 QStringLiteral("the error box"),
                 [&] { return !(boxes = m_desktop.visibleWindows(kErrorBoxTitle)).isEmpty(); },
                 [this] { return m_quillet.isRunning(); }),
             "no box titled 'Halvane QIRO' came up");
    QCOMPARE(boxes.size(), 1);
    const quint32 box = boxes.first();
    QVERIFY2(m_desktop.windowProperty(box, QStringLiteral("WM_TRANSIENT_FOR"))
                 .contains(QStringLiteral("0x%1").arg(m_quilletWindow, 0, 16)),
             "the error box does not belong to the Quillet window");

    // Its text is not readable from outside on X11 (the box copies it on Windows
    // only); that it means "not connected" shows below: once connected, the same
    // button sends its document and raises no box.
    QVERIFY(m_desktop.activate(box));
    QVERIFY(m_keyboard->keys({QStringLiteral("Return")}));
    QVERIFY2(waitUntil(
                 QStringLiteral("Return to close the error box"),
                 [&] { return m_desktop.visibleWindows(kErrorBoxTitle).isEmpty(); },
                 [this] { return m_quillet.isRunning(); }),
             "Return did not close the error box");
    QVERIFY2(m_quillet.isRunning(), qPrintable(m_quillet.report()));
    QCOMPARE(m_desktop.visibleWindows(kQuilletTitle), QList<quint32>{m_quilletWindow});
    QCOMPARE(QFileInfo(m_recordPath).size(), m_recorded);
}

void QuilletDesktop::directConnectShowsGreeting()
{
    const qsizetype before = connectionsWith(serverLog(), QStringLiteral("connected from")).size();
    QVERIFY(m_keyboard->press(QStringLiteral("btnConnect")));
    m_directConnection = awaitNewConnection(before);
    QVERIFY2(m_directConnection >= 0, "Connect on the direct page reached no server");

    QByteArray clipboard;
    QVERIFY2(clipGives(QStringLiteral("btnClip"), asPaneText(m_greeting), clipboard),
             qPrintable(QStringLiteral("the direct pane copied ") + quoted(clipboard) +
                        QStringLiteral(", not the greeting ") + quoted(asPaneText(m_greeting))));
}

void QuilletDesktop::addSendRows(bool library)
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray order = readFile(document("createOrder.xml"));
    const auto name = [library](const char *direct, const char *viaLibrary) {
        return QString::fromLatin1(library ? viaLibrary : direct);
    };
    QTest::newRow("SetClientProps: the template with the window's id")
        << name("btnSetCliProp", "btnDLLSetClient") << clientProps();
    QTest::newRow("ShowCatalog") << name("btnShowCatalog", "btnDLLShowCatalog")
                                 << readFile(document("showCatalog.xml"));
    QTest::newRow("ShowPnA") << name("btnShowPnA", "btnDLLShowPnA") << readFile(document("ShowPnA.xml"));
    QTest::newRow("CreateOrder") << name("btnCreateOrder", "btnDLLCreateOrder") << order;
    QTest::newRow("GetProdQuote") << name("btnGetProdQuote", "btnDLLGetProdQuote")
                                  << readFile(document("GetProdQuote.xml"));
    QTest::newRow("GetMany: filled client properties, then the order")
        << name("btnGetMany", "btnDLLGetMany") << clientProps() + order;
}

void QuilletDesktop::checkSend()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, expected);
    QVERIFY(!expected.isEmpty());
    QVERIFY(m_keyboard->press(button));
    QCOMPARE(newlyRecorded(expected.size()), expected);
    QVERIFY2(m_desktop.visibleWindows(kErrorBoxTitle).isEmpty(), "an error box came up for a send that went out");
}

void QuilletDesktop::directSendsDocument_data()
{
    addSendRows(false);
}

void QuilletDesktop::directSendsDocument()
{
    checkSend();
}

void QuilletDesktop::directClipCopiesReply()
{
    // ShowCatalog clears the pane first, so it holds the catalog alone.
    const QByteArray request = readFile(document("showCatalog.xml"));
    QVERIFY(m_keyboard->press(QStringLiteral("btnShowCatalog")));
    QCOMPARE(newlyRecorded(request.size()), request);
    QByteArray clipboard;
    QVERIFY2(clipGives(QStringLiteral("btnClip"), asPaneText(m_catalog), clipboard),
             qPrintable(QStringLiteral("the direct pane copied ") + quoted(clipboard) +
                        QStringLiteral(", not the catalog ") + quoted(asPaneText(m_catalog))));
    saveScreenshot(QStringLiteral("direct-page.png"));
}

void QuilletDesktop::directDisconnectClosesConnection()
{
    QVERIFY(m_directConnection >= 0);
    QVERIFY(m_keyboard->press(QStringLiteral("btnDisConnect")));
    QVERIFY2(awaitClosed(m_directConnection), "Disconnect did not close the direct connection");
}

void QuilletDesktop::greetingTurnsSetFocusBlue()
{
    QVERIFY(m_keyboard->showPage(WindowKeyboard::Page::Library));
    const BlueText before = blueTextInWindow();
    QVERIFY2(before.pixels == 0, "Set Focus is blue before any greeting");

    const qsizetype opened = connectionsWith(serverLog(), QStringLiteral("connected from")).size();
    QVERIFY(m_keyboard->press(QStringLiteral("btnDLLConnect")));
    m_libraryConnection = awaitNewConnection(opened);
    QVERIFY2(m_libraryConnection >= 0, "Connect on the library page reached no server");

    BlueText after;
    QVERIFY2(waitUntil(
                 QStringLiteral("Set Focus to turn blue"), [&] { return (after = blueTextInWindow()).pixels >= 10; },
                 [this] { return m_quillet.isRunning(); }),
             "no blue text after the greeting");
    // One short label's worth of blue, above the pane.
    QVERIFY2(after.bounds.width() <= 120 && after.bounds.height() <= 30,
             qPrintable(QStringLiteral("blue over %1x%2 pixels").arg(after.bounds.width()).arg(after.bounds.height())));
    QVERIFY2(after.bounds.bottom() < m_quilletSize.height() / 2, "the blue text is not above the pane");
}

void QuilletDesktop::setFocusActivatesServerWindow()
{
    QVERIFY(m_desktop.activate(m_quilletWindow));
    QCOMPARE(m_desktop.activeWindow(), m_quilletWindow);
    QVERIFY(m_keyboard->press(QStringLiteral("lblSetFocus")));
    QVERIFY2(serverWindowBecomesActive(), "Set Focus did not make the server's window the active one");
}

void QuilletDesktop::libraryClipCopiesGreetingAndReplies()
{
    const struct {
        const char *button;
        QByteArray request;
    } sends[] = {
        {"btnDLLSetClient", clientProps()},
        {"btnDLLShowCatalog", readFile(document("showCatalog.xml"))},
        {"btnDLLShowPnA", readFile(document("ShowPnA.xml"))},
    };
    for (const auto &send : sends) {
        QVERIFY(m_keyboard->press(QString::fromLatin1(send.button)));
        QCOMPARE(newlyRecorded(send.request.size()), send.request);
    }
    // The library hands over each message without the server's closing CR LF, and
    // the pane joins them with nothing between.
    const QByteArray expected = asPaneText(withoutFraming(m_greeting) + withoutFraming(m_clientPropsAck) +
                                           withoutFraming(m_catalog) + withoutFraming(m_priceAndAvailability));
    QByteArray clipboard;
    QVERIFY2(clipGives(QStringLiteral("btnDLLClipboard"), expected, clipboard),
             qPrintable(QStringLiteral("the library pane copied ") + quoted(clipboard) + QStringLiteral(", not ") +
                        quoted(expected)));
    saveScreenshot(QStringLiteral("library-page.png"));
}

void QuilletDesktop::librarySendsDocument_data()
{
    addSendRows(true);
}

void QuilletDesktop::librarySendsDocument()
{
    checkSend();
}

void QuilletDesktop::setFocusAfterLibraryDisconnect()
{
    QVERIFY(m_libraryConnection >= 0);
    QVERIFY(m_keyboard->press(QStringLiteral("btnDLLDisco")));
    QVERIFY2(awaitClosed(m_libraryConnection), "Disconnect did not close the library's connection");
    QVERIFY2(waitUntil(
                 QStringLiteral("Set Focus to lose its blue"), [&] { return blueTextInWindow().pixels == 0; },
                 [this] { return m_quillet.isRunning(); }),
             "Set Focus is still blue after Disconnect");

    // The server's window is still remembered.
    QVERIFY(m_desktop.activate(m_quilletWindow));
    QCOMPARE(m_desktop.activeWindow(), m_quilletWindow);
    QVERIFY(m_keyboard->press(QStringLiteral("lblSetFocus")));
    QVERIFY2(serverWindowBecomesActive(),
             "after Disconnect, Set Focus did not make the server's window the active one");
}

void QuilletDesktop::closingWindowEndsProgram()
{
    const qsizetype opened = connectionsWith(serverLog(), QStringLiteral("connected from")).size();
    QVERIFY(m_keyboard->press(QStringLiteral("btnDLLConnect")));
    const int connection = awaitNewConnection(opened);
    QVERIFY2(connection >= 0, "Connect on the library page reached no server");

    QVERIFY(m_desktop.activate(m_quilletWindow));
    QVERIFY(m_keyboard->keys({QStringLiteral("alt+F4")}));
    QVERIFY2(waitUntil(QStringLiteral("the program to end"), [&] { return !m_quillet.isRunning(); }),
             "the program did not end");
    QVERIFY2(m_quillet.exitedNormally() && m_quillet.exitCode() == 0, qPrintable(m_quillet.report()));
    QVERIFY2(awaitClosed(connection), "closing the window did not close the library's connection");
}

void QuilletDesktop::cleanup()
{
    if (!QTest::currentTestFailed())
        return;
    qWarning().noquote() << "\n" << m_quillet.report() << "\n" << m_server.report() << "\n" << m_desktop.report();
    // A box left open would take every key meant for the window in later cases.
    for (quint32 box : m_desktop.visibleWindows(kErrorBoxTitle)) {
        if (m_desktop.activate(box))
            m_keyboard->keys({QStringLiteral("Return")});
    }
}

void QuilletDesktop::cleanupTestCase()
{
    m_keyboard.reset();
    m_quillet.stop();
    m_server.stop();
    m_desktop.stop();
}

QTEST_GUILESS_MAIN(QuilletDesktop)
#include "tst_quillet_desktop.moc"
