/*
 * Drives the window's library page, which works through the client library that clientLibrary()
 * returns, and checks the results in several places: the bytes a RecordingServer receives, the
 * lblDLLStatus label, the Memo1 pane, message boxes and the library's debug output captured from
 * stderr. Once per run, initTestCase copies the built library into a temporary folder next to a
 * script that records each start and exits, then points QUILLET_BIN_DIR there so windows load that
 * copy. Before each test, init clears the start record, writes the request documents and makes a
 * new window and server. cleanup sets the library's debug level back to 0, because the library's
 * state outlives each window. Tests that expect bytes on the wire call connectThroughLibrary
 * first.
 */
#include "ReceivedTextStream.h"
#include "RecordingServer.h"
#include "SendCases.h"
#include "ServerAddress.h"
#include "StderrCapture.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>

// The library page driven through the real window and the real client library,
// against a recording server on the fixed port (the test runs in a network
// namespace of its own).
namespace {

// The port for every listen and for the connects the tests make straight through the library.
constexpr quint16 kServerPort = 17943;
// Each single-document action writes this once to the debug output, and GetMany writes it never.
// Tests count how often it appears during a click.
constexpr char kDebugLine[] = "..setting client properties..";

const QByteArray kShowCatalog = "<ShowCatalog/>\r\n";
const QByteArray kShowPnA = "<ShowPnA part=\"7\"/>";
const QByteArray kCreateOrder = "<CreateOrder>\n  <Line qty=\"2\"/>\n</CreateOrder>\n";
const QByteArray kGetProdQuote = "<GetProdQuote>\xc3\xa9</GetProdQuote>";
// The %s takes the window's native handle and %% goes out as a single %, matching what
// filledClientProps builds.
const QByteArray kClientPropsTemplate = "<SetClientProps><Handle>%s</Handle><Off>5%%</Off></SetClientProps>";

// The handle text is inserted as given, so a test can pass values such as 4242x that do not read
// as a number.
QByteArray greeting(const QByteArray &handleText)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Hello><Win32WindowHandle>" + handleText +
           "</Win32WindowHandle></Hello>";
}

// Whether the library's debug output is on: a text written through it shows.
bool libraryDebugOutputOn()
{
    // Each probe carries a new number, so text from an earlier probe can never make a later
    // capture match.
    static int probes = 0;
    const QByteArray probe = "probe " + QByteArray::number(++probes) + " of the debug level";
    StderrCapture capture;
    clientLibrary().debugWrite(probe);
    return capture.finish().contains(probe);
}

// The byte counts of the sends the library ignored for want of a connection.
QList<int> ignoredSends(const QByteArray &debugOutput)
{
    // Each match captures the number before " byte" on a line holding "send ignored". The [^\n]*
    // keeps a match on one line. Example: "send ignored: 86 bytes" gives 86.
    static const QRegularExpression line(QStringLiteral("send ignored[^\\n]*: (\\d+) byte"));
    QList<int> sizes;
    // fromLatin1 maps each byte to one character, so no byte of the debug output is lost before
    // matching.
    for (const QRegularExpressionMatch &match : line.globalMatch(QString::fromLatin1(debugOutput)))
        sizes.append(match.captured(1).toInt());
    return sizes;
}

} // namespace

class TestLibraryPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsWithDebugOffAndAutoStartPicked();
    void connectSaysLooksOkOnlyOnSuccess_data();
    void connectSaysLooksOkOnlyOnSuccess();
    void messagesJoinAndTheCountKeepsRising();
    void connectingRegistersTheCallbackAgain_data();
    void connectingRegistersTheCallbackAgain();
    void registerWhileConnectedStartsDelivery();
    void typedDebugTextSetsTheLevelOfItsItem_data();
    void typedDebugTextSetsTheLevelOfItsItem();
    void typedAutoStartTextPassesTheIndexOfItsItem_data();
    void typedAutoStartTextPassesTheIndexOfItsItem();
    void sendPutsExactlyItsDocumentOnTheWire_data();
    void sendPutsExactlyItsDocumentOnTheWire();
    void documentThatCannotBeSentEndsTheAction_data();
    void documentThatCannotBeSentEndsTheAction();
    void sendWithoutConnectionDoesNothing_data();
    void sendWithoutConnectionDoesNothing();
    void getManyWithoutConnectionStillReadsAndSends_data();
    void getManyWithoutConnectionStillReadsAndSends();
    void templateGoesOutWholeOrNotAtAll_data();
    void templateGoesOutWholeOrNotAtAll();
    void clicksSendInTheOrderTheyWereMade();
    void startServerWarnsOnlyWhenNoServerRuns_data();
    void startServerWarnsOnlyWhenNoServerRuns();
    void greetingRemembersTheServerWindow();
    void greetingIsFoundAmongManyMessages_data();
    void greetingIsFoundAmongManyMessages();
    void floodLeavesTheWindowResponsiveAndLosesNothing();
    void closingWhileMessagesPourInStopsDelivery();

private:
    void connectThroughLibrary();
    void pickDebugLevel(int index);
    void typeInto(const char *comboName, const QString &text);
    // 'Status' at start, 'Looks ok' after a successful connect, and after that the running count
    // of received messages.
    QString status() const { return f->control<QLabel>("lblDLLStatus")->text(); }
    QColor labelColour(const char *name) const
    {
        return f->control<QLabel>(name)->palette().color(QPalette::WindowText);
    }
    // A greeting turns this label blue, and disconnecting sets it back to the normal colour.
    QColor setFocusColour() const { return labelColour("lblSetFocus"); }
    // The colour of a label nothing ever recolours.
    QColor normalLabelColour() const { return labelColour("lblDLLStatus"); }
    // What the library must send for SetClientProps: the handle filled in and %% reduced to %.
    QByteArray filledClientProps() const;
    // The script next to the library appends a line to this file at each start, so the file exists
    // only once a start was tried.
    bool serverWasStarted() const { return QFile::exists(serverStartsFile()); }
    QString serverStartsFile() const { return m_libraryFolder.filePath(QStringLiteral("server-starts")); }

    // A copy of the real library in a folder of its own, beside a stand-in for the
    // sample server that notes each start and ends at once: Start Server then
    // fails for sure, and whether the library tried to start a server shows.
    QTemporaryDir m_libraryFolder;
    std::unique_ptr<WindowFixture> f;
    std::unique_ptr<RecordingServer> server;
};

void TestLibraryPage::initTestCase()
{
    QVERIFY(m_libraryFolder.isValid());
    // At this point QUILLET_BIN_DIR still names the build output, where the built library is
    // found. Later it is pointed at the temporary folder.
    const QString builtLibrary = QDir(qEnvironmentVariable("QUILLET_BIN_DIR")).filePath(QiroLibrary::fileName);
    QVERIFY2(QFile::copy(builtLibrary, m_libraryFolder.filePath(QiroLibrary::fileName)), qPrintable(builtLibrary));

    QFile standIn(m_libraryFolder.filePath(QStringLiteral("qiro-sample-server")));
    QVERIFY(standIn.open(QIODevice::WriteOnly));
    standIn.write("#!/bin/sh\necho started >> \"${0%/*}/server-starts\"\nexit 3\n");
    standIn.close();
    // The owner gets read, write and execute, so the library can run the script.
    QVERIFY(standIn.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // The window loads its library from here, as the program loads it from beside itself.
    qputenv("QUILLET_BIN_DIR", m_libraryFolder.path().toLocal8Bit());
    // clientLibrary() must now resolve to the copy, or the server-start checks would look in the
    // wrong folder.
    QCOMPARE(QFileInfo(clientLibrary().path()).dir(), QDir(m_libraryFolder.path()));
}

void TestLibraryPage::init()
{
    // Removing the record from an earlier test keeps serverWasStarted true only for starts made in
    // this one.
    QFile::remove(serverStartsFile());
    f = std::make_unique<WindowFixture>();
    f->writeDocument(RequestDocuments::kShowCatalog, kShowCatalog);
    f->writeDocument(RequestDocuments::kShowPnA, kShowPnA);
    f->writeDocument(RequestDocuments::kCreateOrder, kCreateOrder);
    f->writeDocument(RequestDocuments::kGetProdQuote, kGetProdQuote);
    f->writeDocument(RequestDocuments::kSetClientProps, kClientPropsTemplate);
    server = std::make_unique<RecordingServer>();
}

void TestLibraryPage::cleanup()
{
    // The library outlives the window, so a debug level set by one test would otherwise still be
    // on in the next.
    clientLibrary().debugEnable(0);
    f.reset();
    server.reset();
}

void TestLibraryPage::connectThroughLibrary()
{
    QVERIFY(server->listen(kServerPort, QHostAddress::Any));
    f->click("btnDLLConnect");
    // The status is compared without waiting, so the library's connect completes inside the click.
    // Only the server side is polled.
    QCOMPARE(status(), QStringLiteral("Looks ok"));
    QTRY_VERIFY(server->hasClient());
}

void TestLibraryPage::pickDebugLevel(int index)
{
    f->control<QComboBox>("cbDebug")->setCurrentIndex(index);
}

void TestLibraryPage::typeInto(const char *comboName, const QString &text)
{
    QLineEdit *edit = f->control<QComboBox>(comboName)->lineEdit();
    QVERIFY(edit);
    // Ctrl+A selects the editable combo's text, so the typed keys replace it. The compare after
    // typing catches a key that did not land.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
    QCOMPARE(edit->text(), text);
}

QByteArray TestLibraryPage::filledClientProps() const
{
    return "<SetClientProps><Handle>" + QByteArray::number(f->window->nativeHandle()) +
           "</Handle><Off>5%</Off></SetClientProps>";
}

void TestLibraryPage::startsWithDebugOffAndAutoStartPicked()
{
    // A window made while the library's debug output is on turns it off.
    f->window.reset();
    // The fixture's window is dropped first, so the window made next is the only one to see debug
    // output already on. The probe afterwards shows that its construction turned the output off.
    clientLibrary().debugEnable(1);
    QVERIFY(libraryDebugOutputOn());
    f->window = std::make_unique<TForm1>(clientLibrary());
    f->window->show();

    QVERIFY(!libraryDebugOutputOn());
    auto *debug = f->control<QComboBox>("cbDebug");
    auto *autoStart = f->control<QComboBox>("cbAutoStart");
    QCOMPARE(debug->currentText(), QStringLiteral("0 - debug off"));
    QCOMPARE(debug->currentIndex(), 0);
    QCOMPARE(autoStart->currentText(), QStringLiteral("1 - auto start"));
    QCOMPARE(autoStart->currentIndex(), 1);
    QCOMPARE(status(), QStringLiteral("Status"));
    QCOMPARE(f->window->libraryPage().receivedCount(), 0);
    QCOMPARE(f->window->libraryPage().serviceWindow(), 0);
    // Compared against a label that is never recoloured, so the test does not depend on a
    // particular palette.
    QCOMPARE(setFocusColour(), normalLabelColour());
    QVERIFY(f->boxes.empty());
}

void TestLibraryPage::connectSaysLooksOkOnlyOnSuccess_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("expectedStatus");
    QTest::newRow("Connect") << QByteArray("btnDLLConnect") << true << QStringLiteral("Looks ok");
    QTest::newRow("Connect w/AS") << QByteArray("btnConnectAS") << true << QStringLiteral("Looks ok");
    // With nothing listening the connect fails, and the status keeps its starting text rather than
    // showing 'Looks ok'.
    QTest::newRow("Connect, nothing listening") << QByteArray("btnDLLConnect") << false << QStringLiteral("Status");
    // Auto start is picked at start, and the server beside the library ends at once.
    QTest::newRow("Connect w/AS, nothing listening, no server comes up")
        << QByteArray("btnConnectAS") << false << QStringLiteral("Status");
}

void TestLibraryPage::connectSaysLooksOkOnlyOnSuccess()
{
    QFETCH(QByteArray, button);
    QFETCH(bool, listening);
    QFETCH(QString, expectedStatus);
    if (listening)
        QVERIFY(server->listen(kServerPort, QHostAddress::Any));

    f->click(button.constData());

    // The status and the library's own connected flag must agree with whether the server listened,
    // and no box appears either way.
    QCOMPARE(status(), expectedStatus);
    QCOMPARE(clientLibrary().isConnected(), listening);
    if (listening)
        QTRY_COMPARE(server->connectionCount(), 1);
    QVERIFY(f->boxes.empty());
}

void TestLibraryPage::messagesJoinAndTheCountKeepsRising()
{
    connectThroughLibrary();
    auto *pane = f->pane("Memo1");

    // The trailing CR LF ends the message and is not shown. Messages are appended with nothing
    // between them.
    server->send("<First>one</First>\r\n");
    QTRY_COMPARE(status(), QStringLiteral("1"));
    QCOMPARE(pane->text(), QStringLiteral("<First>one</First>"));

    // A CR LF inside a message is shown as \n, and the status counts messages, not lines.
    server->send("<Second>line\r\nbreak</Second>\r\n");
    QTRY_COMPARE(status(), QStringLiteral("2"));
    QCOMPARE(pane->text(), QStringLiteral("<First>one</First><Second>line\nbreak</Second>"));

    // Clear empties the pane, but the count goes on from 2 to 3.
    f->click("btnDLLClear");
    QCOMPARE(pane->text(), QString());
    server->send("<Third/>");
    QTRY_COMPARE(status(), QStringLiteral("3"));
    QCOMPARE(pane->text(), QStringLiteral("<Third/>"));

    // The count and the pane both survive a disconnect and reconnect. After reconnecting, the
    // status reads 'Looks ok' until the next message moves it on to 4.
    f->click("btnDLLDisco");
    QTRY_VERIFY(!server->hasClient());
    f->click("btnDLLConnect");
    QCOMPARE(status(), QStringLiteral("Looks ok"));
    QTRY_COMPARE(server->connectionCount(), 2);
    QTRY_VERIFY(server->hasClient());
    server->send("<Fourth/>");
    QTRY_COMPARE(status(), QStringLiteral("4"));
    QCOMPARE(f->window->libraryPage().receivedCount(), 4);
    QCOMPARE(pane->text(), QStringLiteral("<Third/><Fourth/>"));
}

void TestLibraryPage::connectingRegistersTheCallbackAgain_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<bool>("listeningAtClick");
    QTest::newRow("Connect") << QByteArray("btnDLLConnect") << true;
    QTest::newRow("Connect w/AS") << QByteArray("btnConnectAS") << true;
    QTest::newRow("Connect that fails") << QByteArray("btnDLLConnect") << false;
    QTest::newRow("Connect w/AS that fails") << QByteArray("btnConnectAS") << false;
    // The register button must restore delivery without connecting, since nothing listens when it
    // is clicked.
    QTest::newRow("Register") << QByteArray("btnRegReceiveAS") << false;
}

void TestLibraryPage::connectingRegistersTheCallbackAgain()
{
    QFETCH(QByteArray, button);
    QFETCH(bool, listeningAtClick);
    // The receive callback is removed first, so delivery to the page can only come from the
    // registration the click makes, whether or not its connect succeeds.
    clientLibrary().registerReceive(nullptr);
    if (listeningAtClick)
        QVERIFY(server->listen(kServerPort, QHostAddress::Any));

    f->click(button.constData());

    // When the click left no connection, the test connects straight through the library. A message
    // that then reaches the page shows the click still registered the callback.
    if (!clientLibrary().isConnected()) {
        if (!listeningAtClick)
            QVERIFY(server->listen(kServerPort, QHostAddress::Any));
        QVERIFY(clientLibrary().connect(ServerAddress::kHost, kServerPort));
    }
    QTRY_VERIFY(server->hasClient());
    server->send("<Reply>after the click</Reply>");
    QTRY_COMPARE(f->window->libraryPage().receivedCount(), 1);
    QCOMPARE(f->pane("Memo1")->text(), QStringLiteral("<Reply>after the click</Reply>"));
}

void TestLibraryPage::registerWhileConnectedStartsDelivery()
{
    clientLibrary().registerReceive(nullptr);
    QVERIFY(server->listen(kServerPort, QHostAddress::Any));
    QVERIFY(clientLibrary().connect(ServerAddress::kHost, kServerPort));
    QTRY_VERIFY(server->hasClient());
    // Debug level 1 makes the library write 'message dropped', which the wait below depends on.
    pickDebugLevel(1);

    {
        // Wait until the library has taken the message in and dropped it.
        StderrCapture debugOutput;
        server->send("<Lost/>");
        QTRY_VERIFY(debugOutput.current().contains("message dropped"));
    }
    f->click("btnRegReceiveAS");
    server->send("<Kept/>");
    // A count of 1, not 2, shows that <Lost/> was dropped for good and not held back for delivery
    // after registering.
    QTRY_COMPARE(f->window->libraryPage().receivedCount(), 1);
    QCOMPARE(f->pane("Memo1")->text(), QStringLiteral("<Kept/>"));
}

void TestLibraryPage::typedDebugTextSetsTheLevelOfItsItem_data()
{
    QTest::addColumn<int>("levelBefore");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("debugOutputOn");
    QTest::newRow("1 - debug on") << 0 << QStringLiteral("1 - debug on") << true;
    QTest::newRow("2 - debug extreme") << 0 << QStringLiteral("2 - debug extreme") << true;
    QTest::newRow("0 - debug off") << 1 << QStringLiteral("0 - debug off") << false;
    // Text that matches no item gives index -1, and passing that turns the debug output off.
    QTest::newRow("text matching no item gives -1: off") << 1 << QStringLiteral("verbose") << false;
}

void TestLibraryPage::typedDebugTextSetsTheLevelOfItsItem()
{
    QFETCH(int, levelBefore);
    QFETCH(QString, typed);
    QFETCH(bool, debugOutputOn);
    pickDebugLevel(levelBefore);
    // Confirms the picked level took effect before typing, so the later check tests only the typed
    // text.
    QCOMPARE(libraryDebugOutputOn(), levelBefore != 0);

    typeInto("cbDebug", typed);

    QCOMPARE(libraryDebugOutputOn(), debugOutputOn);
    QVERIFY(f->boxes.empty());
}

void TestLibraryPage::typedAutoStartTextPassesTheIndexOfItsItem_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<bool>("serverStarted");
    QTest::addColumn<QString>("expectedStatus");
    // Text that matches no item passes -1. No server is started, yet the connect succeeds when the
    // server listens.
    QTest::newRow("no item, nothing listening: no server started")
        << QStringLiteral("start it") << false << false << QStringLiteral("Status");
    QTest::newRow("no item, server listening: connects")
        << QStringLiteral("start it") << true << false << QStringLiteral("Looks ok");
    QTest::newRow("0 - no auto start: no server started")
        << QStringLiteral("0 - no auto start") << false << false << QStringLiteral("Status");
    // Only item 1 starts the script, which exits at once, so the connect still fails and the
    // status stays 'Status'.
    QTest::newRow("1 - auto start: a server is started")
        << QStringLiteral("1 - auto start") << false << true << QStringLiteral("Status");
}

void TestLibraryPage::typedAutoStartTextPassesTheIndexOfItsItem()
{
    QFETCH(QString, typed);
    QFETCH(bool, listening);
    QFETCH(bool, serverStarted);
    QFETCH(QString, expectedStatus);
    if (listening)
        QVERIFY(server->listen(kServerPort, QHostAddress::Any));

    typeInto("cbAutoStart", typed);
    f->click("btnConnectAS");

    QCOMPARE(status(), expectedStatus);
    QCOMPARE(clientLibrary().isConnected(), listening);
    // The start record tells whether the library tried to start a server, apart from whether the
    // connect worked.
    QCOMPARE(serverWasStarted(), serverStarted);
    QVERIFY(f->boxes.empty());
}

void TestLibraryPage::sendPutsExactlyItsDocumentOnTheWire_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("replacedFile");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<QByteArray>("expected"); // "{handle}": the window's native handle
    QTest::addColumn<int>("debugLines");

    // GetMany sends the same filled template followed by kCreateOrder.
    const QByteArray filled = "<SetClientProps><Handle>{handle}</Handle><Off>5%</Off></SetClientProps>";
    QTest::newRow("SetClientProps, handle filled")
        << QByteArray("btnDLLSetClient") << QByteArray() << QByteArray() << filled << 1;
    QTest::newRow("ShowCatalog") << QByteArray("btnDLLShowCatalog") << QByteArray() << QByteArray() << kShowCatalog
                                 << 1;
    QTest::newRow("ShowPnA") << QByteArray("btnDLLShowPnA") << QByteArray() << QByteArray() << kShowPnA << 1;
    QTest::newRow("CreateOrder") << QByteArray("btnDLLCreateOrder") << QByteArray() << QByteArray() << kCreateOrder
                                 << 1;
    QTest::newRow("GetProdQuote, bytes unchanged")
        << QByteArray("btnDLLGetProdQuote") << QByteArray() << QByteArray() << kGetProdQuote << 1;
    QTest::newRow("GetMany: filled SetClientProps, then createOrder, no debug line")
        << QByteArray("btnDLLGetMany") << QByteArray() << QByteArray() << filled + kCreateOrder << 0;

    // Items are added until the body passes 100 KiB, far more than one small document, and all of
    // it must arrive unchanged.
    QByteArray big = "<ShowCatalog>";
    for (int i = 0; big.size() < 100 * 1024; ++i)
        big += "<Item n=\"" + QByteArray::number(i) + "\">catalog entry</Item>\r\n";
    big += "</ShowCatalog>";
    // The row replaces the ShowCatalog file with the big document before connecting.
    QTest::newRow("ShowCatalog of 100 KB goes out whole")
        << QByteArray("btnDLLShowCatalog") << QByteArray(RequestDocuments::kShowCatalog) << big << big << 1;
}

void TestLibraryPage::sendPutsExactlyItsDocumentOnTheWire()
{
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, replacedFile);
    QFETCH(QByteArray, replacement);
    QFETCH(QByteArray, expected);
    QFETCH(int, debugLines);
    if (!replacedFile.isEmpty())
        f->writeDocument(replacedFile.constData(), replacement);
    // Only rows with {handle} in the expected value are changed by the replace.
    expected.replace("{handle}", QByteArray::number(f->window->nativeHandle()));
    connectThroughLibrary();
    pickDebugLevel(1);

    // The capture covers only the click, so lines written while connecting are not counted.
    StderrCapture debugOutput;
    f->click(button.constData());
    const QByteArray written = debugOutput.finish();

    QCOMPARE(written.count(kDebugLine), debugLines);
    // Polling on size waits for every piece of a large document before the bytes are compared.
    QTRY_COMPARE(server->received().size(), expected.size());
    QCOMPARE(server->received(), expected);
    QVERIFY(f->boxes.empty());
}

void TestLibraryPage::documentThatCannotBeSentEndsTheAction_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("spoiledFile");
    QTest::addColumn<QByteArray>("content"); // null: the file is missing
    QTest::addColumn<bool>("holdsNul");
    QTest::addColumn<bool>("clientPropsSentFirst");
    QTest::addColumn<int>("debugLines");

    const QByteArray missing;
    // QByteArrayLiteral keeps the embedded NUL, whereas a plain char literal would end the array
    // at it.
    const QByteArray withNul = QByteArrayLiteral("<Doc>before\0after</Doc>");
    QTest::newRow("ShowPnA missing: the debug line is written before reading")
        << QByteArray("btnDLLShowPnA") << QByteArray(RequestDocuments::kShowPnA) << missing << false << false << 1;
    QTest::newRow("SetClientProps template missing")
        << QByteArray("btnDLLSetClient") << QByteArray(RequestDocuments::kSetClientProps) << missing << false << false
        << 1;
    QTest::newRow("ShowCatalog holding a NUL byte is refused")
        << QByteArray("btnDLLShowCatalog") << QByteArray(RequestDocuments::kShowCatalog) << withNul << true << false
        << 1;
    // The filled template is already sent when the second document fails, and it stays sent.
    QTest::newRow("GetMany, createOrder missing: the first document stays sent")
        << QByteArray("btnDLLGetMany") << QByteArray(RequestDocuments::kCreateOrder) << missing << false << true << 0;
    QTest::newRow("GetMany, createOrder holding a NUL byte: the first document stays sent")
        << QByteArray("btnDLLGetMany") << QByteArray(RequestDocuments::kCreateOrder) << withNul << true << true << 0;
    // A missing template stops GetMany before any send, so only the later document arrives.
    QTest::newRow("GetMany, template missing: nothing sent")
        << QByteArray("btnDLLGetMany") << QByteArray(RequestDocuments::kSetClientProps) << missing << false << false
        << 0;
}

void TestLibraryPage::documentThatCannotBeSentEndsTheAction()
{
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, spoiledFile);
    QFETCH(QByteArray, content);
    QFETCH(bool, holdsNul);
    QFETCH(bool, clientPropsSentFirst);
    QFETCH(int, debugLines);
    // isNull, not isEmpty: a null array marks a missing file, while an empty non-null one would be
    // written as an empty document.
    if (content.isNull())
        f->removeDocument(spoiledFile.constData());
    else
        f->writeDocument(spoiledFile.constData(), content);
    const QString path = RequestDocuments::path(spoiledFile.constData());
    connectThroughLibrary();
    pickDebugLevel(1);

    StderrCapture debugOutput;
    f->click(button.constData());
    // The count is taken over the click alone. A single action writes the line before it reads its
    // document.
    QCOMPARE(debugOutput.finish().count(kDebugLine), debugLines);

    QCOMPARE(f->boxes.size(), size_t(1));
    QCOMPARE(f->boxes[0].kind, MessageBoxes::Kind::Error);
    QCOMPARE(f->boxes[0].title, QStringLiteral("Halvane QIRO"));
    // A refused NUL file names its path and the word NUL, while a missing file gives the exact
    // 'Cannot open file' text.
    if (holdsNul) {
        QVERIFY2(f->boxes[0].text.contains(path), qPrintable(f->boxes[0].text));
        QVERIFY2(f->boxes[0].text.contains(QStringLiteral("NUL")), qPrintable(f->boxes[0].text));
    } else {
        QCOMPARE(f->boxes[0].text, QStringLiteral("Cannot open file ") + path);
    }

    // The library keeps the order of sends, so once a later document has arrived
    // everything the failed action sent stands before it.
    f->click("btnDLLGetProdQuote");
    // Example: a GetMany whose second document failed leaves the filled template followed by
    // kGetProdQuote, and every other row leaves kGetProdQuote alone.
    const QByteArray expected = (clientPropsSentFirst ? filledClientProps() : QByteArray()) + kGetProdQuote;
    QTRY_COMPARE(server->received().size(), expected.size());
    QCOMPARE(server->received(), expected);
    QVERIFY(f->window->isVisible());
}

void TestLibraryPage::sendWithoutConnectionDoesNothing_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("SetClientProps") << QByteArray("btnDLLSetClient") << QByteArray(RequestDocuments::kSetClientProps);
    QTest::newRow("ShowCatalog") << QByteArray("btnDLLShowCatalog") << QByteArray(RequestDocuments::kShowCatalog);
    QTest::newRow("ShowPnA") << QByteArray("btnDLLShowPnA") << QByteArray(RequestDocuments::kShowPnA);
    QTest::newRow("CreateOrder") << QByteArray("btnDLLCreateOrder") << QByteArray(RequestDocuments::kCreateOrder);
    QTest::newRow("GetProdQuote") << QByteArray("btnDLLGetProdQuote") << QByteArray(RequestDocuments::kGetProdQuote);
}

void TestLibraryPage::sendWithoutConnectionDoesNothing()
{
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, document);
    // A missing document would raise an error if it were read at all.
    f->removeDocument(document.constData());
    // Without a connection, a single action must neither read its document nor call send. Either
    // one would show up as a box, as kDebugLine, or as a 'send ignored' line.
    pickDebugLevel(1);
    // The silence below proves something only if debug output is on.
    QVERIFY(libraryDebugOutputOn());

    StderrCapture debugOutput;
    f->click(button.constData());
    const QByteArray written = debugOutput.finish();

    QVERIFY(f->boxes.empty());
    QVERIFY2(!written.contains(kDebugLine), written.constData());
    QVERIFY2(ignoredSends(written).isEmpty(), written.constData());
    QCOMPARE(f->pane("Memo1")->text(), QString());
}

void TestLibraryPage::getManyWithoutConnectionStillReadsAndSends_data()
{
    QTest::addColumn<QByteArray>("missingDocument");
    QTest::addColumn<int>("sends");
    // Unlike the single actions, GetMany without a connection still reads both documents and hands
    // each one to the library, which logs it as ignored.
    QTest::newRow("both documents: two sends, client properties first") << QByteArray() << 2;
    QTest::newRow("createOrder missing: its error, one send") << QByteArray(RequestDocuments::kCreateOrder) << 1;
    QTest::newRow("template missing: its error, no send") << QByteArray(RequestDocuments::kSetClientProps) << 0;
}

void TestLibraryPage::getManyWithoutConnectionStillReadsAndSends()
{
    QFETCH(QByteArray, missingDocument);
    QFETCH(int, sends);
    if (!missingDocument.isEmpty())
        f->removeDocument(missingDocument.constData());
    pickDebugLevel(1);

    StderrCapture debugOutput;
    f->click("btnDLLGetMany");
    const QByteArray written = debugOutput.finish();

    // The library notes each send it drops with its size; the two differ in size.
    const QList<int> bothSizes = {int(filledClientProps().size()), int(kCreateOrder.size())};
    // first(sends) takes 2, 1 or 0 sizes in send order, template first. The different sizes show
    // which document each ignored send was.
    QCOMPARE(ignoredSends(written), bothSizes.first(sends));
    // GetMany writes no kDebugLine, with or without a connection.
    QVERIFY(!written.contains(kDebugLine));
    if (missingDocument.isEmpty()) {
        QVERIFY(f->boxes.empty());
    } else {
        QCOMPARE(f->boxes.size(), size_t(1));
        QCOMPARE(f->boxes[0].text, "Cannot open file " + RequestDocuments::path(missingDocument.constData()));
    }
}

void TestLibraryPage::templateGoesOutWholeOrNotAtAll_data()
{
    SendCases::addRows("btnDLLSetClient", "btnDLLGetMany");
}

void TestLibraryPage::templateGoesOutWholeOrNotAtAll()
{
    QFETCH(QByteArray, button);
    QFETCH(int, fields);
    QFETCH(QByteArray, tail);
    f->writeDocument(RequestDocuments::kSetClientProps, SendCases::templateOf(fields, tail));
    connectThroughLibrary();
    pickDebugLevel(1);

    StderrCapture debugOutput;
    f->click(button.constData());
    // The debug line comes before the document is read, whatever it holds.
    QCOMPARE(debugOutput.finish().count(kDebugLine), button == "btnDLLSetClient" ? 1 : 0);
    // When fits is false, the filled template would pass a bound. Nothing may be sent, and one
    // error box must show pastTheBoundText.
    if (SendCases::fits(fields, tail)) {
        QByteArray expected = SendCases::filled(fields, tail, f->window->nativeHandle());
        if (button == "btnDLLGetMany")
            expected += kCreateOrder;
        // The size is polled and the bytes then checked with QVERIFY, so a large mismatch is not
        // printed in full. The 60 s limit covers the biggest rows.
        QTRY_COMPARE_WITH_TIMEOUT(server->received().size(), expected.size(), 60000);
        QVERIFY(server->received() == expected);
        QVERIFY(f->boxes.empty());
        return;
    }
    QCOMPARE(f->boxes.size(), size_t(1));
    QCOMPARE(f->boxes[0].kind, MessageBoxes::Kind::Error);
    QCOMPARE(f->boxes[0].text, SendCases::pastTheBoundText());
    // Nothing went out: the next document is the first the server gets.
    f->click("btnDLLShowPnA");
    // kShowPnA arriving alone shows that no part of the refused template went out.
    QTRY_COMPARE(server->received(), kShowPnA);
}

void TestLibraryPage::clicksSendInTheOrderTheyWereMade()
{
    // The first document takes longest to read; the later clicks come before it is.
    const QByteArray catalog = SendCases::largeCatalog();
    // The large catalog makes the first read the slow one, so later clicks are made before it
    // finishes.
    f->writeDocument(RequestDocuments::kShowCatalog, catalog);
    connectThroughLibrary();

    QTest::mouseClick(f->control("btnDLLShowCatalog"), Qt::LeftButton);
    QTest::mouseClick(f->control("btnDLLShowPnA"), Qt::LeftButton);
    f->click("btnDLLGetMany");
    // Sends follow click order: catalog, ShowPnA, then the GetMany pair, template first.
    const QByteArray expected = catalog + kShowPnA + filledClientProps() + kCreateOrder;
    QTRY_COMPARE_WITH_TIMEOUT(server->received().size(), expected.size(), 60000);
    QVERIFY(server->received() == expected);
    QVERIFY(f->boxes.empty());
}

void TestLibraryPage::startServerWarnsOnlyWhenNoServerRuns_data()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("a server already accepts: nothing started, no box") << true;
    QTest::newRow("the server beside the library ends at once: warning") << false;
}

void TestLibraryPage::startServerWarnsOnlyWhenNoServerRuns()
{
    QFETCH(bool, listening);
    if (listening)
        QVERIFY(server->listen(kServerPort, QHostAddress::Any));

    // Start Server runs the script only when nothing accepts on the port. Because the script
    // exits, a warning box follows.
    f->click("btnStartServer");

    QCOMPARE(serverWasStarted(), !listening);
    if (listening) {
        QVERIFY(f->boxes.empty());
    } else {
        QCOMPARE(f->boxes.size(), size_t(1));
        QCOMPARE(f->boxes[0].kind, MessageBoxes::Kind::Warning);
        QCOMPARE(f->boxes[0].title, QStringLiteral("Warning"));
        QCOMPARE(f->boxes[0].text, QStringLiteral("Oooops! Server not started"));
    }
    // Start Server never connects, so the status keeps its starting text and the library stays
    // disconnected in both rows.
    QCOMPARE(status(), QStringLiteral("Status"));
    QVERIFY(!clientLibrary().isConnected());
}

void TestLibraryPage::greetingRemembersTheServerWindow()
{
    const QColor normal = normalLabelColour();
    QCOMPARE(setFocusColour(), normal);
    connectThroughLibrary();

    // A greeting with a numeric handle sets serviceWindow to that number and turns lblSetFocus
    // blue.
    server->send(greeting("4242") + "\r\n");
    QTRY_COMPARE(f->window->libraryPage().receivedCount(), 1);
    QCOMPARE(f->window->libraryPage().serviceWindow(), 4242);
    QCOMPARE(setFocusColour(), QColor(0, 0, 255));
    // The pane shows the greeting with its inner CR LF as \n and without the CR LF that ends it.
    const QString shownGreeting =
        QString::fromLatin1(greeting("4242")).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(f->pane("Memo1")->text(), shownGreeting);

    server->send(greeting("4242x") + "\r\n");
    QTRY_COMPARE(f->window->libraryPage().receivedCount(), 2);
    // A handle that does not read as a number sets serviceWindow to 0 but leaves the label blue.
    QCOMPARE(f->window->libraryPage().serviceWindow(), 0);
    QCOMPARE(setFocusColour(), QColor(0, 0, 255));

    server->send(greeting("77") + "\r\n");
    QTRY_COMPARE(f->window->libraryPage().receivedCount(), 3);
    QCOMPARE(f->window->libraryPage().serviceWindow(), 77);

    // Disconnecting restores the label colour but keeps the last service window, 77.
    f->click("btnDLLDisco");
    QCOMPARE(setFocusColour(), normal);
    QCOMPARE(f->window->libraryPage().serviceWindow(), 77);
    QVERIFY(f->boxes.empty());
}

void TestLibraryPage::greetingIsFoundAmongManyMessages_data()
{
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<qint32>("window");

    // The page first knows window 9; each burst comes in one write, so its
    // messages reach the page together.
    const QList<QByteArray> nearMisses{"<r>H</r>", "<Hallo/>", "<r>HHell</r>", "<r>Hello</r>", "<H>ello</H>"};
    QTest::newRow("near misses only") << nearMisses << 9;
    QTest::newRow("greeting after near misses") << (nearMisses + QList<QByteArray>{greeting("55")}) << 55;
    QTest::newRow("greeting first, near misses after") << (QList<QByteArray>{greeting("56")} + nearMisses) << 56;
    QTest::newRow("two greetings, the last counts") << QList<QByteArray>{greeting("1"), "<x/>", greeting("2")} << 2;
    // The last greeting decides even when its handle cannot be read, which gives 0.
    QTest::newRow("an unreadable greeting last") << QList<QByteArray>{greeting("57"), greeting("5x")} << 0;
}

void TestLibraryPage::greetingIsFoundAmongManyMessages()
{
    QFETCH(QList<QByteArray>, messages);
    QFETCH(qint32, window);
    connectThroughLibrary();
    // Window 9 is set first, so a burst with no greeting has to leave 9, not 0.
    server->send(greeting("9") + "\r\n");
    QTRY_COMPARE(f->window->libraryPage().receivedCount(), 1);
    QCOMPARE(f->window->libraryPage().serviceWindow(), 9);

    // The messages are joined with CR LF and sent in one write, so the count rises by
    // messages.size().
    server->send(messages.join("\r\n") + "\r\n");
    QTRY_COMPARE(f->window->libraryPage().receivedCount(), 1 + messages.size());
    QCOMPARE(f->window->libraryPage().serviceWindow(), window);
}

void TestLibraryPage::floodLeavesTheWindowResponsiveAndLosesNothing()
{
    constexpr int kMessages = 100000;
    // Some 300 bytes each, 30 MB: enough that showing them all takes the window
    // many turns of its event loop (it shows a 2 MiB block a turn), so a window
    // that blocked would show in the ticks.
    const QByteArray padding(250, '.');
    QByteArray wire;
    QByteArray shown;
    // wire keeps a CR LF after each message, while shown holds only what the pane must hold: the
    // messages with nothing between them.
    for (int i = 0; i < kMessages; ++i) {
        const QByteArray message = "<Flood n=\"" + QByteArray::number(i) + "\">" + padding + "</Flood>";
        wire += message + "\r\n";
        shown += message;
    }
    connectThroughLibrary();
    auto *pane = f->pane("Memo1");
    auto floodShown = [&] { return f->window->libraryPage().receivedCount() == kMessages; };

    // Ticks are counted from the first message shown until the last one is in the
    // pane: a window that took the flood in one go would see next to none.
    int ticksDuringFlood = 0;
    // A 10 ms timer that runs on the window's event loop. It can fire only while that loop is
    // free.
    QTimer ticker;
    ticker.setInterval(10);
    connect(&ticker, &QTimer::timeout, this, [&] {
        // A tick counts only while some messages, but not all, have been shown.
        if (f->window->libraryPage().receivedCount() > 0 && !floodShown())
            ++ticksDuringFlood;
    });
    ticker.start();
    server->send(wire);

    QTRY_VERIFY_WITH_TIMEOUT(floodShown(), 60000);
    ticker.stop();
    QCOMPARE(status(), QString::number(kMessages));
    // The pane must equal every message joined in send order, so nothing was lost or reordered.
    QVERIFY2(pane->text() == QString::fromLatin1(shown), "the pane should hold every message, joined in order");
    QCOMPARE(ReceivedTextStream::bytesDecodedOnThisThread(), 0); // all in the library's callback
    // At least three ticks means the event loop ran at least three times between the first message
    // shown and the last.
    QVERIFY2(ticksDuringFlood >= 3, qPrintable(QStringLiteral("the timer fired %1 times").arg(ticksDuringFlood)));
}

void TestLibraryPage::closingWhileMessagesPourInStopsDelivery()
{
    connectThroughLibrary();
    QByteArray batch;
    for (int i = 0; i < 100; ++i)
        batch += "<Pour n=\"" + QByteArray::number(i) + "\"/>\r\n";
    // Sends 100 messages every millisecond while a client is connected, so messages are still
    // arriving when the window closes.
    QTimer pump;
    pump.setInterval(1);
    connect(&pump, &QTimer::timeout, this, [&] {
        if (server->hasClient())
            server->send(batch);
    });
    pump.start();
    // At least 300 received means delivery is well under way before the close.
    QTRY_VERIFY(f->window->libraryPage().receivedCount() >= 300);

    f->window->close();
    f->window.reset();
    // Read right after the window is destroyed, before a new one exists, so it shows what the
    // close itself did to the connection.
    const bool connectedAfterClose = clientLibrary().isConnected();
    // A new window gets whatever the library would still hand over: nothing.
    f->window = std::make_unique<TForm1>(clientLibrary());
    f->window->show();

    QVERIFY(!connectedAfterClose);
    QTRY_VERIFY(!server->hasClient());
    pump.stop();
    // 200 ms gives any message still in the library time to reach the new window, which must stay
    // at a count of 0 with an empty pane.
    QTest::qWait(200);
    QCOMPARE(f->window->libraryPage().receivedCount(), 0);
    QCOMPARE(f->pane("Memo1")->text(), QString());
    QCOMPARE(status(), QStringLiteral("Status"));
}

QTEST_MAIN(TestLibraryPage)
#include "tst_library_page.moc"
