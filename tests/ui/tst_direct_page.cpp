/*
 * Drives the window's direct page through its buttons and checks three things: what a
 * RecordingServer on a fixed port receives, what the memData pane shows of replies, and which
 * message boxes the fixture records. Each test starts from a fresh WindowFixture, with the request
 * documents that init writes, and a fresh RecordingServer. Tests that expect bytes on the wire
 * call connectWindow first, because it opens the listening socket and waits until both sides see
 * the connection. Replies travel the other way through server->send or writeInPieces. The
 * data-driven tests pair a _data method that fills named columns with a test method that reads
 * them back with QFETCH.
 */
#include "RecordingServer.h"
#include "SendCases.h"
#include "WindowFixture.h"

#include "ClientConnection.h"
#include "ReceivedTextDecoder.h"
#include "ReceivedTextStream.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTabWidget>

// The direct page driven through the real window, against a recording server on
// the fixed port (the test runs in a network namespace of its own).
class TestDirectPage : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsWithLibraryPageInFront();
    void actionPutsItsDocumentOnTheWire_data();
    void actionPutsItsDocumentOnTheWire();
    void getManySendsBothDocumentsInOrder();
    void actionClearsThePaneEvenWhenItFails();
    void actionWithoutConnectionSaysSo_data();
    void actionWithoutConnectionSaysSo();
    void templateGoesOutWholeOrNotAtAll_data();
    void templateGoesOutWholeOrNotAtAll();
    void clicksSendInTheOrderTheyWereMade();
    void arrivalShowsWholeCharactersAndLines();
    void repliesShowExactlyAsTheyArrive_data();
    void repliesShowExactlyAsTheyArrive();
    void serverClosingKeepsThePane();
    void disconnectClearsThePane();
    void nothingListeningShowsTheSocketError();
    void statusBarNeverChanges();

private:
    void connectWindow();

    // Recreated for every test function by init and dropped by cleanup, so no document, window or
    // box carries over between rows.
    std::unique_ptr<WindowFixture> f;
    std::unique_ptr<RecordingServer> server;
};

void TestDirectPage::init()
{
    f = std::make_unique<WindowFixture>();
    // Each document has its own byte detail that a test row checks on the wire: a trailing CR LF,
    // no line end at all, LF-only lines with indentation, and two bytes above 0x7F.
    f->writeDocument(RequestDocuments::kShowCatalog, "<ShowCatalog/>\r\n");
    f->writeDocument(RequestDocuments::kShowPnA, "<ShowPnA part=\"1\"/>");
    f->writeDocument(RequestDocuments::kCreateOrder, "<CreateOrder>\n  <Line qty=\"2\"/>\n</CreateOrder>\n");
    f->writeDocument(RequestDocuments::kGetProdQuote, "<GetProdQuote>\xc3\xa9</GetProdQuote>");
    // The %s is filled with the window's native handle, and %% must reach the wire as a single %,
    // which is the expected value that actionPutsItsDocumentOnTheWire and
    // getManySendsBothDocumentsInOrder build.
    f->writeDocument(RequestDocuments::kSetClientProps, "<SetClientProps hwnd=\"%s\" off=\"5%%\"/>");
    server = std::make_unique<RecordingServer>();
}

void TestDirectPage::cleanup()
{
    // The fixture and its window go before the server they were connected to.
    f.reset();
    server.reset();
}

void TestDirectPage::connectWindow()
{
    // Listening must start before the click, or the window's connect fails the way
    // nothingListeningShowsTheSocketError shows.
    QVERIFY(server->listen(17943, QHostAddress::Any));
    f->click("btnConnect");
    // Both waits are needed: the window sets activeConnection from its connect notification, while
    // the server only sees its client once it has accepted it. QTRY keeps the event loop running
    // while it polls.
    QTRY_VERIFY2(f->window->activeConnection(), "the connect notification should set activeConnection");
    QTRY_VERIFY(server->hasClient());
}

void TestDirectPage::startsWithLibraryPageInFront()
{
    auto *pages = f->control<QTabWidget>("PageControl1");
    // The page in front is identified by object name, while the tab labels are read by index. A
    // fresh window must not have switched pages.
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("TabSheet2"));
    QCOMPARE(pages->tabText(0), QStringLiteral("QIRO Direct"));
    QCOMPARE(pages->tabText(1), QStringLiteral("qiro.dll"));
    QCOMPARE(f->window->windowTitle(), QStringLiteral("Quillet"));
    QCOMPARE(f->pane("memData")->text(), QString());
    QCOMPARE(f->pane("Memo1")->text(), QString());
    QCOMPARE(f->control<QLabel>("lblDLLStatus")->text(), QStringLiteral("Status"));
    // The library page counters start at zero, and later tests depend on that before any message
    // arrives.
    QCOMPARE(f->window->libraryPage().receivedCount(), 0);
    QCOMPARE(f->window->libraryPage().serviceWindow(), 0);
    QVERIFY(!f->window->activeConnection());
}

void TestDirectPage::actionPutsItsDocumentOnTheWire_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("ShowCatalog") << QByteArray("btnShowCatalog") << QByteArray("<ShowCatalog/>\r\n");
    QTest::newRow("ShowPnA") << QByteArray("btnShowPnA") << QByteArray("<ShowPnA part=\"1\"/>");
    QTest::newRow("CreateOrder") << QByteArray("btnCreateOrder")
                                 << QByteArray("<CreateOrder>\n  <Line qty=\"2\"/>\n</CreateOrder>\n");
    QTest::newRow("GetProdQuote, bytes unchanged")
        << QByteArray("btnGetProdQuote") << QByteArray("<GetProdQuote>\xc3\xa9</GetProdQuote>");
    // An empty expected value marks the row whose bytes depend on the native handle, which the
    // test fills in once the window exists.
    QTest::newRow("SetClientProps, handle filled") << QByteArray("btnSetCliProp") << QByteArray();
}

void TestDirectPage::actionPutsItsDocumentOnTheWire()
{
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, expected);
    // Example: with a handle of 12345 the template becomes <SetClientProps hwnd="12345"
    // off="5%"/>, with %s replaced and %% reduced to %.
    if (expected.isEmpty())
        expected = "<SetClientProps hwnd=\"" + QByteArray::number(f->window->nativeHandle()) + "\" off=\"5%\"/>";
    connectWindow();

    f->click(button.constData());
    // The document may arrive in several reads, so the comparison is polled until the whole of it
    // is there. An empty box list then shows that no error went with the send.
    QTRY_COMPARE(server->received(), expected);
    QVERIFY(f->boxes.empty());
}

void TestDirectPage::getManySendsBothDocumentsInOrder()
{
    connectWindow();
    f->click("btnGetMany");
    const QByteArray expected = "<SetClientProps hwnd=\"" + QByteArray::number(f->window->nativeHandle()) +
                                "\" off=\"5%\"/>" + "<CreateOrder>\n  <Line qty=\"2\"/>\n</CreateOrder>\n";
    // Both documents must arrive back to back, the filled template first, with nothing in between.
    QTRY_COMPARE(server->received(), expected);
}

void TestDirectPage::actionClearsThePaneEvenWhenItFails()
{
    connectWindow();
    server->send("earlier reply");
    QTRY_COMPARE(f->pane("memData")->text(), QStringLiteral("earlier reply"));

    // With the second document of the pair gone, GetMany sends the template and then fails when it
    // reads the file.
    f->removeDocument(RequestDocuments::kCreateOrder);
    f->click("btnGetMany");

    // The pane is already empty when the click returns, so it is cleared at the click, before the
    // failed read.
    QCOMPARE(f->pane("memData")->text(), QString());
    QCOMPARE(f->boxes.size(), size_t(1));
    QCOMPARE(f->boxes[0].kind, MessageBoxes::Kind::Error);
    QCOMPARE(f->boxes[0].title, QStringLiteral("Halvane QIRO"));
    QCOMPARE(f->boxes[0].text, "Cannot open file " + RequestDocuments::path(RequestDocuments::kCreateOrder));
    // The first document of the pair was sent before the second failed.
    QTRY_VERIFY(server->received().startsWith("<SetClientProps"));
    // The 50 ms wait gives any further bytes time to arrive before the test checks that no
    // CreateOrder followed the first document.
    QTest::qWait(50);
    QVERIFY(!server->received().contains("CreateOrder"));
}

void TestDirectPage::actionWithoutConnectionSaysSo_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<bool>("documentMissing");
    QTest::newRow("ShowCatalog") << QByteArray("btnShowCatalog") << false;
    QTest::newRow("SetClientProps") << QByteArray("btnSetCliProp") << false;
    QTest::newRow("GetMany") << QByteArray("btnGetMany") << false;
    // Even without a connection, a missing document is reported as the file error, so the file is
    // read before the connection is looked at.
    QTest::newRow("missing file still says so") << QByteArray("btnShowPnA") << true;
}

void TestDirectPage::actionWithoutConnectionSaysSo()
{
    QFETCH(QByteArray, button);
    QFETCH(bool, documentMissing);
    if (documentMissing)
        f->removeDocument(RequestDocuments::kShowPnA);

    f->click(button.constData());

    QCOMPARE(f->boxes.size(), size_t(1));
    if (documentMissing)
        QCOMPARE(f->boxes[0].text, "Cannot open file " + RequestDocuments::path(RequestDocuments::kShowPnA));
    else
        QVERIFY2(f->boxes[0].text.contains(QStringLiteral("Not connected")), qPrintable(f->boxes[0].text));
    // The box must leave the window open and shown.
    QVERIFY(f->window->isVisible());
}

// SendCases supplies the button, fields and tail columns, so this test and the library page test
// share one set of rows.
void TestDirectPage::templateGoesOutWholeOrNotAtAll_data()
{
    SendCases::addRows("btnSetCliProp", "btnGetMany");
}

void TestDirectPage::templateGoesOutWholeOrNotAtAll()
{
    QFETCH(QByteArray, button);
    QFETCH(int, fields);
    QFETCH(QByteArray, tail);
    f->writeDocument(RequestDocuments::kSetClientProps, SendCases::templateOf(fields, tail));
    connectWindow();

    f->click(button.constData());
    // When fits is false, the filled template would pass a bound. The action must then send
    // nothing and show a single error box with pastTheBoundText.
    if (SendCases::fits(fields, tail)) {
        QByteArray expected = SendCases::filled(fields, tail, f->window->nativeHandle());
        if (button == "btnGetMany")
            expected += "<CreateOrder>\n  <Line qty=\"2\"/>\n</CreateOrder>\n";
        // The size is polled first and the bytes are then checked with QVERIFY, so a mismatch on a
        // large template fails without QCOMPARE printing both arrays. The 60 s limit leaves room
        // for the largest rows.
        QTRY_COMPARE_WITH_TIMEOUT(server->received().size(), expected.size(), 60000);
        QVERIFY(server->received() == expected);
        QVERIFY(f->boxes.empty());
        return;
    }
    QCOMPARE(f->boxes.size(), size_t(1));
    QCOMPARE(f->boxes[0].kind, MessageBoxes::Kind::Error);
    QCOMPARE(f->boxes[0].text, SendCases::pastTheBoundText());
    // Nothing went out: the next document is the first the server gets.
    f->click("btnShowPnA");
    // ShowPnA is the only thing the server may have got, so any leftover of the refused template
    // would show up as a prefix.
    QTRY_COMPARE(server->received(), QByteArray("<ShowPnA part=\"1\"/>"));
}

void TestDirectPage::clicksSendInTheOrderTheyWereMade()
{
    // The first document takes longest to read; the later clicks come before it is.
    const QByteArray catalog = SendCases::largeCatalog();
    // The large catalog replaces the small one for this test only, so its read is the slow one.
    f->writeDocument(RequestDocuments::kShowCatalog, catalog);
    connectWindow();

    // The window must queue later sends behind the slow read. The expected bytes follow click
    // order: catalog, ShowPnA, then the GetMany pair.
    QTest::mouseClick(f->control("btnShowCatalog"), Qt::LeftButton);
    QTest::mouseClick(f->control("btnShowPnA"), Qt::LeftButton);
    f->click("btnGetMany");
    const QByteArray expected = catalog + "<ShowPnA part=\"1\"/>" + "<SetClientProps hwnd=\"" +
                                QByteArray::number(f->window->nativeHandle()) + "\" off=\"5%\"/>" +
                                "<CreateOrder>\n  <Line qty=\"2\"/>\n</CreateOrder>\n";
    QTRY_COMPARE_WITH_TIMEOUT(server->received().size(), expected.size(), 60000);
    QVERIFY(server->received() == expected);
    QVERIFY(f->boxes.empty());
}

void TestDirectPage::arrivalShowsWholeCharactersAndLines()
{
    connectWindow();
    // A character split between its bytes, a CR LF split between two reads, a NUL
    // and an invalid byte in the middle: nothing after them may be lost.
    const QList<QByteArray> pieces = {"caf\xc3", "\xa9\r", QByteArrayLiteral("\nnext\0line\xff"), "!\r\n",
                                      QByteArrayLiteral("tail\0end")};
    // Each piece is sent separately, with a pause, to keep the cuts the comment above describes.
    for (const QByteArray &piece : pieces) {
        server->send(piece);
        QTest::qWait(20);
    }
    // The split character is shown as a single character and CR LF as a single \n. NUL stays a NUL
    // character, the invalid byte becomes U+FFFD, and the text after each of them is kept.
    const QString expected = QStringLiteral("caf\u00e9\nnext") + QChar(u'\0') + QStringLiteral("line\ufffd!\ntail") +
                             QChar(u'\0') + QStringLiteral("end");
    QTRY_COMPARE(f->pane("memData")->text(), expected);
}

void TestDirectPage::repliesShowExactlyAsTheyArrive_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<qsizetype>("pieceSize");

    QByteArray lines;
    // Line n carries n % 90 x's, so line lengths vary from 0 upward. With 4097-byte pieces, some
    // line ends fall across a cut between CR and LF.
    for (int n = 0; lines.size() < 100'000; ++n)
        lines += "<Line n=\"" + QByteArray::number(n) + "\">" + QByteArray(n % 90, 'x') + "</Line>\r\n";
    QTest::newRow("ASCII lines, CR and LF now and then in different reads") << lines << qsizetype(4097);
    QByteArray longLine;
    while (longLine.size() < 60'000)
        longLine += "<Item id=\"4711\">x y</Item>";
    QTest::newRow("one long line") << longLine << qsizetype(5000);
    QByteArray characters;
    // The lines alternate between two kinds: one with two- and three-byte characters that ends in
    // CR LF, and one with a four-byte and a two-byte character that ends in a bare CR. Two-byte
    // pieces cut through most of the characters.
    for (int n = 0; characters.size() < 600; ++n)
        characters += n % 2 ? "caf\xC3\xA9 \xE2\x82\xAC\r\n" : "\xF0\x9F\x98\x80 Zo\xC3\xAB\r";
    QTest::newRow("characters split between reads") << characters << qsizetype(2);
    // One byte a piece, so every invalid sequence and every NUL arrives in a read of its own.
    QTest::newRow("invalid bytes and NUL") << QByteArrayLiteral("a\0\xFF\xC0\xAF\xED\xA0\x80\0z") << qsizetype(1);
    // The reply stops two bytes into a three-byte character, so the expected text takes whatever
    // decoder.finish() gives for that end.
    QTest::newRow("a reply that ends inside a character") << QByteArray("done \xE2\x82") << qsizetype(3);
}

void TestDirectPage::repliesShowExactlyAsTheyArrive()
{
    // Whatever the reads cut, the pane shows the reply as the decoder reads it
    // whole, with its lines counted; the end shows a character it cut off. None
    // of it is decoded on the window's thread.
    QFETCH(QByteArray, reply);
    QFETCH(qsizetype, pieceSize);
    // The expected text comes from one decoder fed the whole reply at once, plus finish(). The
    // pane must match it however the pieces cut the bytes.
    ReceivedTextDecoder decoder;
    const QString decoded = decoder.decode(reply);
    const QString expected = decoded + decoder.finish();
    connectWindow();
    server->writeInPieces(RecordingServer::kNewest, reply, pieceSize);
    QTRY_VERIFY_WITH_TIMEOUT(!server->piecesPending(), 30000);
    // Closing from the server side and waiting for activeConnection to clear means the window has
    // handled the end of the stream before the pane is read.
    server->closeConnection();
    QTRY_VERIFY(!f->window->activeConnection());
    TextPane *pane = f->pane("memData");
    QVERIFY(pane->text() == expected);
    // The store counts one line more than there are \n characters, so an empty text still has one
    // line.
    QCOMPARE(pane->store().lineCount(), expected.count(u'\n') + 1);
    // The window's thread is the test's thread, and it must have decoded no bytes itself.
    QCOMPARE(ReceivedTextStream::bytesDecodedOnThisThread(), 0);
    QVERIFY(f->boxes.empty());
}

void TestDirectPage::serverClosingKeepsThePane()
{
    connectWindow();
    server->send("<Reply>kept</Reply>");
    QTRY_COMPARE(f->pane("memData")->text(), QStringLiteral("<Reply>kept</Reply>"));
    server->closeConnection();
    QTRY_VERIFY(!f->window->activeConnection());
    // Unlike disconnectClearsThePane, a close from the server drops the connection but leaves the
    // received text in the pane.
    QCOMPARE(f->pane("memData")->text(), QStringLiteral("<Reply>kept</Reply>"));
    QVERIFY(f->boxes.empty());
}

void TestDirectPage::disconnectClearsThePane()
{
    connectWindow();
    server->send("something");
    QTRY_VERIFY(!f->pane("memData")->text().isEmpty());
    // The click clears the pane at once, so the compare after it needs no polling, while the
    // connection itself goes away later.
    f->click("btnDisConnect");
    QCOMPARE(f->pane("memData")->text(), QString());
    QTRY_VERIFY(!f->window->activeConnection());
    QTRY_VERIFY(!server->hasClient());
}

void TestDirectPage::nothingListeningShowsTheSocketError()
{
    f->click("btnConnect");
    QTRY_COMPARE(f->boxes.size(), size_t(1));
    QCOMPARE(f->boxes[0].title, QStringLiteral("Halvane QIRO"));
    // With nothing listening, the connect fails after the click, and the box shows this exact
    // socket error text.
    QCOMPARE(f->boxes[0].text, QStringLiteral("Asynchronous socket error 111"));
    QVERIFY(!f->window->activeConnection());
}

void TestDirectPage::statusBarNeverChanges()
{
    auto *bar = f->control<QStatusBar>("stsStatus");
    auto *text = f->control<QLabel>("stsStatusText");
    QCOMPARE(text->text(), QStringLiteral("QIRO Reference version 5.1"));

    // A status tip travels up to the main window, which would show it in the bar.
    QStatusTipEvent tip(QStringLiteral("hover text"));
    // The tip is sent straight to a button and a click follows. Neither may change stsStatusText
    // or leave a message in the bar.
    QCoreApplication::sendEvent(f->control("btnConnect"), &tip);
    f->click("btnShowCatalog");

    QVERIFY(text->isVisible());
    QCOMPARE(text->text(), QStringLiteral("QIRO Reference version 5.1"));
    QCOMPARE(bar->currentMessage(), QString());
    // Any widget that had a status tip would put text in the bar while hovered, so none may have
    // one.
    for (const QWidget *widget : f->window->findChildren<QWidget *>())
        QVERIFY2(widget->statusTip().isEmpty(), qPrintable(widget->objectName() + " has a status tip"));
}

QTEST_MAIN(TestDirectPage)
#include "tst_direct_page.moc"
