/*
 * Drives the main window's direct and library pages against a RecordingServer on a fixed port and
 * checks the ReplyHistory each page keeps. Before each test, init builds a fresh WindowFixture
 * with the request documents written to it, plus a new server; cleanup drops both. A test clicks a
 * button, waits until the server has received exactly the expected bytes, sends a reply, and waits
 * until the history has the expected row count with no reply still arriving. Only then does it
 * read rows. On a connected page, row 0 is a Connection row and replies follow, each linked
 * through sendOf to the send it answers, if there is one.
 */
#include "RecordingServer.h"
#include "WindowFixture.h"
#include "Xmllint.h"

#include "ClientConnection.h"
#include "DirectPage.h"
#include "ReplyHistory.h"

#include <QElapsedTimer>

// Each page's history of replies, as the real window's pages feed it, against
// a recording server on the fixed port (the test runs in a network namespace
// of its own).
namespace {

using history::ReplyHistory;
using history::ReplyRecord;
using history::RowKind;
using replies::ReplyState;

// Port the server listens on and that the check texts name, as in "connected to localhost:17943";
// the window's connect buttons are expected to reach it there.
constexpr quint16 kServerPort = 17943;

// Written as the request documents in init; answer compares the server's received bytes with these
// exactly, so each document must go out byte for byte as written.
const QByteArray kShowCatalog = "<ShowCatalog/>";
const QByteArray kShowPnA = "<ShowPnA part=\"1\"/>";
const QByteArray kCreateOrder = "<CreateOrder><Line qty=\"2\"/></CreateOrder>";

// Concatenates part the given number of times and returns an empty string when times is zero or
// less; it builds the deep nesting and the entity chain in the xmllint data.
std::string repeated(const std::string &part, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

// What a row's "Check" says: the verdict, or what happened to the connection.
QString checkOf(const ReplyHistory &h, qsizetype row)
{
    const ReplyRecord &record = h.row(row);
    if (record.kind == RowKind::Connection)
        return h.eventText(record);
    return replies::verdictText(record.verdict, h.reasonOf(row));
}

// Gives the check text of every row in order, so a test can compare a whole history in one
// QCOMPARE.
QStringList checks(const ReplyHistory &h)
{
    QStringList out;
    for (qsizetype i = 0; i < h.rowCount(); ++i)
        out << checkOf(h, i);
    return out;
}

QString requestOf(const ReplyHistory &h, qsizetype row)
{
    // Gives the dash when sendOf pairs the row with no send, as for a greeting or a reply that
    // arrives after every send is answered.
    const history::SendRecord *send = h.sendOf(h.row(row));
    return send ? h.requestName(*send) : QStringLiteral("–");
}

// Whether every row has come in and none still arrives.
bool settled(const ReplyHistory &h, qsizetype rows)
{
    // The count must match exactly, so an extra stray row also keeps waitForRows waiting until it
    // times out.
    if (h.rowCount() != rows)
        return false;
    // Only Reply rows are checked for Arriving. A reply whose last bytes have not come in already
    // counts as a row but has no final verdict yet.
    for (qsizetype i = 0; i < rows; ++i) {
        if (h.row(i).kind == RowKind::Reply && h.row(i).verdict.state == ReplyState::Arriving)
            return false;
    }
    return true;
}

} // namespace

// Lets the QTest data columns of the xmllint test carry std::string and ReplyState values.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(ReplyState)

class TestReplyHistory : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void directPageKeepsEveryReplyAcrossItsClearing();
    void getManyAnswersEachOfItsTwoSends();
    void timesRunFromTheSendToTheBytesRead();
    // Supplies the rows that the test of the same name fetches with QFETCH.
    void directVerdictsAgreeWithXmllint_data();
    void directVerdictsAgreeWithXmllint();
    void unfinishedReplyAndServerCloseAreRows();
    void refusedConnectIsARow();
    void disconnectIsARow();
    void bytesOutsideADocumentAreARow();
    void libraryPageListsEachMessage();
    void libraryPageListsWhatItsResultsChangeNowhereElse();
    void libraryPageChecksAFloodOfMessagesInOrder();

private:
    // Both histories are looked up through the live window on every call, so they always belong to
    // the current test's fixture.
    ReplyHistory &direct() const { return f->window->findChild<DirectPage *>()->replies(); }
    ReplyHistory &library() const { return f->window->libraryPage().replies(); }
    void connectDirect();
    // Clicks the action's button and answers its document with `reply`.
    void answer(const char *button, const QByteArray &request, const QByteArray &reply);
    void waitForRows(const ReplyHistory &h, qsizetype rows);

    // Rebuilt by init and dropped by cleanup for each test, so no window, history or listening
    // socket carries over from one test to the next.
    std::unique_ptr<WindowFixture> f;
    std::unique_ptr<RecordingServer> server;
};

void TestReplyHistory::init()
{
    f = std::make_unique<WindowFixture>();
    f->writeDocument(RequestDocuments::kShowCatalog, kShowCatalog);
    f->writeDocument(RequestDocuments::kShowPnA, kShowPnA);
    f->writeDocument(RequestDocuments::kCreateOrder, kCreateOrder);
    // The SetClientProps document keeps a %s placeholder; getManyAnswersEachOfItsTwoSends expects
    // it sent with the window's native handle in its place.
    f->writeDocument(RequestDocuments::kSetClientProps, "<SetClientProps hwnd=\"%s\"/>");
    server = std::make_unique<RecordingServer>();
}

void TestReplyHistory::cleanup()
{
    f.reset();
    server.reset();
}

void TestReplyHistory::connectDirect()
{
    // Listens on every address. The wait needs both ends: the window reporting an active
    // connection and the server holding the accepted client.
    QVERIFY(server->listen(kServerPort, QHostAddress::Any));
    f->click("btnConnect");
    QVERIFY(waitUntil(QStringLiteral("the connection"),
                      [this] { return f->window->activeConnection() && server->hasClient(); }));
}

void TestReplyHistory::answer(const char *button, const QByteArray &request, const QByteArray &reply)
{
    // The server's received bytes accumulate across requests. The wait therefore compares against
    // everything received before plus this request, and any extra or missing byte makes it time
    // out.
    const QByteArray before = server->received();
    f->click(button);
    QVERIFY(
        waitUntil(QStringLiteral("the request at the server"), [&] { return server->received() == before + request; }));
    // The reply goes out only after the request has arrived, so in the history it follows its send
    // and can be paired with it.
    server->send(reply);
}

void TestReplyHistory::waitForRows(const ReplyHistory &h, qsizetype rows)
{
    // The wait fails the test through QVERIFY if settled never holds for the given count.
    QVERIFY(waitUntil(QStringLiteral("%1 rows in the history").arg(rows), [&] { return settled(h, rows); }));
}

void TestReplyHistory::directPageKeepsEveryReplyAcrossItsClearing()
{
    connectDirect();
    const QByteArray replies[] = {"<Catalog><Item id=\"a\"/></Catalog>", "<PnA/>", "<Order n=\"1\"></Order>"};
    answer("btnShowCatalog", kShowCatalog, replies[0]);
    // Each answer adds one row: 2 after the first (connection plus reply), then 3 and 4.
    waitForRows(direct(), 2);
    answer("btnShowPnA", kShowPnA, replies[1]);
    waitForRows(direct(), 3);
    answer("btnCreateOrder", kCreateOrder, replies[2]);
    waitForRows(direct(), 4);

    // The pane holds the last reply only; the history every one.
    QCOMPARE(f->pane("memData")->text(), QString::fromLatin1(replies[2]));
    const ReplyHistory &h = direct();
    QCOMPARE(checks(h), QStringList({QStringLiteral("connected to localhost:17943"), QStringLiteral("well-formed"),
                                     QStringLiteral("well-formed"), QStringLiteral("well-formed")}));
    QCOMPARE(h.row(0).kind, RowKind::Connection);
    // The connection row is numbered 0 and replies count from 1, so reply i sits at row i+1 with
    // number i+1.
    QCOMPARE(h.row(0).number, 0u);
    const QStringList requests = {QStringLiteral("ShowCatalog"), QStringLiteral("ShowPnA"),
                                  QStringLiteral("CreateOrder")};
    const QStringList roots = {QStringLiteral("Catalog"), QStringLiteral("PnA"), QStringLiteral("Order")};
    for (int i = 0; i < 3; ++i) {
        const ReplyRecord &record = h.row(i + 1);
        QCOMPARE(record.number, quint32(i + 1));
        QCOMPARE(requestOf(h, i + 1), requests[i]);
        QCOMPARE(h.rootNameOf(record), roots[i]);
        // verdict.bytes counts raw bytes received, while textEnd minus textBegin counts characters
        // of the page text; the two agree here because the replies are ASCII.
        QCOMPARE(record.verdict.bytes, quint64(replies[i].size()));
        // Each reply's text follows the one before in the page's received text.
        QCOMPARE(record.textEnd - record.textBegin, qint64(replies[i].size()));
        // The replies were sent separately with no line breaks between them, so each one begins
        // exactly where the one before ends.
        if (i > 0)
            QCOMPARE(record.textBegin, h.row(i).textEnd);
    }

    // The pane's Clear clears the pane, not the list; the list's own clearing
    // empties it and numbers from 1 again.
    f->click("btnClear");
    QCOMPARE(h.rowCount(), 4);
    // The connection stays open while the list is cleared. The next reply is therefore row 0 with
    // number 1, and no new connection row appears.
    direct().clear();
    QCOMPARE(h.rowCount(), 0);
    answer("btnShowPnA", kShowPnA, "<Again/>");
    waitForRows(h, 1);
    QCOMPARE(h.row(0).number, 1u);
    QCOMPARE(h.rootNameOf(h.row(0)), QStringLiteral("Again"));
}

void TestReplyHistory::getManyAnswersEachOfItsTwoSends()
{
    connectDirect();
    f->click("btnGetMany");
    // GetMany sends SetClientProps, filled with the native handle, and then CreateOrder. Both must
    // arrive back to back before any reply is sent.
    const QByteArray props = "<SetClientProps hwnd=\"" + QByteArray::number(f->window->nativeHandle()) + "\"/>";
    QVERIFY(waitUntil(QStringLiteral("both sends"), [&] { return server->received() == props + kCreateOrder; }));
    // Both replies go out in one write, separated by CR LF; the history pairs them with the two
    // sends in order.
    server->send("<Props/>\r\n<Order/>");
    waitForRows(direct(), 3);
    QCOMPARE(requestOf(direct(), 1), QStringLiteral("SetClientProps"));
    QCOMPARE(requestOf(direct(), 2), QStringLiteral("CreateOrder"));
    QCOMPARE(direct().rootNameOf(direct().row(2)), QStringLiteral("Order"));
    // Line breaks between replies belong to neither.
    QCOMPARE(direct().row(2).textBegin - direct().row(1).textEnd, 1);

    // A reply nobody asked for, once both are answered.
    server->send("<Unasked/>");
    // With both sends answered, this fourth row has no send to pair with.
    waitForRows(direct(), 4);
    QCOMPARE(requestOf(direct(), 3), QStringLiteral("–"));
    QVERIFY(!direct().sendOf(direct().row(3)));
}

void TestReplyHistory::timesRunFromTheSendToTheBytesRead()
{
    // A stand-in server that waits a known time before it answers, and again
    // before the rest of its answer: the times are at least those waits.
    constexpr qint64 kBeforeAnswerMs = 300;
    constexpr qint64 kBetweenPartsMs = 200;
    connectDirect();
    // Wall-clock milliseconds, compared with the send's wallTime; the byte times below are
    // compared in nanoseconds.
    const qint64 clicked = QDateTime::currentMSecsSinceEpoch();
    f->click("btnShowCatalog");
    QVERIFY(waitUntil(QStringLiteral("the request"), [&] { return server->received() == kShowCatalog; }));
    // The pause starts only after the request is seen, so the first byte comes at least 300 ms
    // after the send.
    QTest::qWait(int(kBeforeAnswerMs));
    server->send("<Catalog>");
    // Waiting for the first part in the pane makes firstByte be stamped before the pause rather
    // than with the second part.
    QVERIFY(waitUntil(QStringLiteral("the first part in the pane"),
                      [&] { return f->pane("memData")->text() == QStringLiteral("<Catalog>"); }));
    QTest::qWait(int(kBetweenPartsMs));
    server->send("</Catalog>");
    waitForRows(direct(), 2);

    const ReplyRecord &record = direct().row(1);
    const history::SendRecord *send = direct().sendOf(record);
    QVERIFY(send);
    QVERIFY(send->wallTime >= clicked);
    // The waits are scaled by 1,000,000, so at, firstByte and lastByte are compared as
    // nanoseconds: at least 300,000,000 before the first byte and 200,000,000 between the parts.
    QVERIFY(record.firstByte - send->at >= kBeforeAnswerMs * 1'000'000);
    QVERIFY(record.lastByte - record.firstByte >= kBetweenPartsMs * 1'000'000);
    QCOMPARE(checkOf(direct(), 1), QStringLiteral("well-formed"));
}

void TestReplyHistory::directVerdictsAgreeWithXmllint_data()
{
    QTest::addColumn<std::string>("reply");
    QTest::addColumn<ReplyState>("state");
    using S = ReplyState;
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    // Combines a declaration, CR LF line ends and multi-byte UTF-8 text, all of which must still
    // count as well-formed.
    QTest::newRow("well-formed, with a declaration")
        << declaration + "<Catalog>\r\n  <Item id=\"1\">caf\xc3\xa9</Item>\r\n</Catalog>" << S::WellFormed;
    QTest::newRow("mismatched end tag, on line 3") << std::string("<a>\n<b>\n</c></a>") << S::NotWellFormed;
    QTest::newRow("attribute without quotes") << std::string("<a>\r\n<b x=1/></a>") << S::NotWellFormed;
    QTest::newRow("undeclared entity") << std::string("<a>\n\n&nope;</a>") << S::NotWellFormed;
    QTest::newRow("two attributes of one name") << std::string("<a x=\"1\" x=\"2\"/>") << S::NotWellFormed;
    QTest::newRow("not UTF-8, on line 2") << std::string("<a>\n\xff\xfe</a>") << S::NotWellFormed;
    // Nesting ten thousand elements deep is expected to be well-formed, not cut off by a depth
    // limit.
    QTest::newRow("depth of ten thousand") << repeated("<d>", 10000) + repeated("</d>", 10000) << S::WellFormed;
    // e0 is 16 characters and each later entity holds eight references to the one before, so e11
    // would expand to 16 × 8^11 = 137,438,953,472 characters. The checker is expected to report
    // EntityExpansionOver instead.
    std::string bomb = "<!DOCTYPE b [\n<!ENTITY e0 \"xxxxxxxxxxxxxxxx\">\n";
    for (int i = 1; i < 12; ++i)
        bomb += "<!ENTITY e" + std::to_string(i) + " \"" + repeated("&e" + std::to_string(i - 1) + ";", 8) + "\">\n";
    QTest::newRow("entities that would expand to gigabytes") << bomb + "]>\n<b>&e11;</b>" << S::EntityExpansionOver;
}

void TestReplyHistory::directVerdictsAgreeWithXmllint()
{
    QFETCH(std::string, reply);
    QFETCH(ReplyState, state);
    // Each data row runs on the fresh window and server that init builds for it.
    connectDirect();
    answer("btnShowCatalog", kShowCatalog, QByteArray::fromStdString(reply));
    waitForRows(direct(), 2);
    const ReplyRecord &record = direct().row(1);
    QCOMPARE(record.verdict.state, state);
    // The byte count covers the raw reply, including any declaration and both bytes of each CR LF.
    QCOMPARE(record.verdict.bytes, quint64(reply.size()));
    if (state == ReplyState::EntityExpansionOver) {
        QCOMPARE(checkOf(direct(), 1), QStringLiteral("entity expansion over %1").arg(replies::kEntityExpansionBound));
        return; // xmllint expands them all, without a bound
    }
    const Lint lint = xmllint(reply);
    // xmllint is the reference here. The two must agree on well-formedness and, when the reply is
    // not well-formed, on the error line; only the column's presence in the text is checked.
    QCOMPARE(record.verdict.state == ReplyState::WellFormed, lint.wellFormed);
    if (!lint.wellFormed) {
        QCOMPARE(int(record.verdict.errorLine), lint.line);
        QVERIFY2(checkOf(direct(), 1).startsWith(QStringLiteral("not well-formed: line %1, column ").arg(lint.line)),
                 qPrintable(checkOf(direct(), 1)));
    }
}

void TestReplyHistory::unfinishedReplyAndServerCloseAreRows()
{
    connectDirect();
    // The closing tag never comes, so the reply stays Arriving and settled would never hold. The
    // test waits instead for the row to hold all 16 bytes.
    answer("btnShowCatalog", kShowCatalog, "<Catalog><Item/>");
    QVERIFY(waitUntil(QStringLiteral("the reply arriving"),
                      [this] { return direct().rowCount() == 2 && direct().row(1).verdict.bytes == 16; }));
    QCOMPARE(checkOf(direct(), 1), QStringLiteral("arriving…"));
    // The root name is taken from the start tag, so it is known before the reply ends.
    QCOMPARE(direct().rootNameOf(direct().row(1)), QStringLiteral("Catalog"));
    // Closing from the server side turns the arriving reply into "unfinished" and adds a
    // connection row for the close.
    server->closeConnection();
    waitForRows(direct(), 3);
    QCOMPARE(checks(direct()), QStringList({QStringLiteral("connected to localhost:17943"),
                                            QStringLiteral("unfinished"), QStringLiteral("closed by the server")}));
    QVERIFY(direct().row(1).lastByte >= direct().row(1).firstByte);
}

void TestReplyHistory::refusedConnectIsARow()
{
    // Nothing listens in this test, so the connect is refused and the history gets a single
    // connection row.
    f->click("btnConnect");
    waitForRows(direct(), 1);
    QCOMPARE(checkOf(direct(), 0), QStringLiteral("refused: no server on localhost:17943"));
    QCOMPARE(direct().row(0).kind, RowKind::Connection);
}

void TestReplyHistory::disconnectIsARow()
{
    connectDirect();
    // The server speaks first with no request outstanding, as a greeting would.
    server->send("<Hello/>");
    waitForRows(direct(), 2);
    // A disconnect from the client side reads "disconnected", unlike "closed by the server" when
    // the server closes.
    f->click("btnDisConnect");
    waitForRows(direct(), 3);
    QCOMPARE(checks(direct()), QStringList({QStringLiteral("connected to localhost:17943"),
                                            QStringLiteral("well-formed"), QStringLiteral("disconnected")}));
    // A greeting was asked for by nobody.
    QCOMPARE(requestOf(direct(), 1), QStringLiteral("–"));
}

void TestReplyHistory::bytesOutsideADocumentAreARow()
{
    connectDirect();
    // Bytes before the first tag become a row of their own; the document after them is the next
    // row.
    server->send("garbage\r\n<Reply/>");
    waitForRows(direct(), 3);
    QCOMPARE(checkOf(direct(), 1), QStringLiteral("not a document"));
    // The 7 bytes are the word before the CR LF; the line break is not part of either row.
    QCOMPARE(direct().row(1).verdict.bytes, 7u);
    QCOMPARE(checkOf(direct(), 2), QStringLiteral("well-formed"));
    // 7 characters of leading bytes plus one line break for the CR LF put the reply's start at 8.
    QCOMPARE(direct().row(2).textBegin, 8); // the CR LF became one line break
}

void TestReplyHistory::libraryPageListsEachMessage()
{
    // Greets every new client and ignores the lambda's argument; on the library page the
    // connection row and the greeting make 2 rows.
    server->setGreeting(
        [](qsizetype) { return QByteArray("<Hello><Win32WindowHandle>7</Win32WindowHandle></Hello>"); });
    QVERIFY(server->listen(kServerPort, QHostAddress::Any));
    f->click("btnDLLConnect");
    waitForRows(library(), 2);
    f->click("btnDLLShowCatalog");
    QVERIFY(waitUntil(QStringLiteral("the request"), [&] { return server->received() == kShowCatalog; }));
    // Two messages in one write, the second with a mismatched end tag; each becomes its own row, 3
    // and 4.
    server->send("<Catalog><Item id=\"x\"/></Catalog><Bad></Wrong>");
    waitForRows(library(), 4);
    const ReplyHistory &h = library();
    QCOMPARE(checkOf(h, 0), QStringLiteral("connected to localhost:17943"));
    QCOMPARE(h.rootNameOf(h.row(1)), QStringLiteral("Hello"));
    QCOMPARE(requestOf(h, 1), QStringLiteral("–"));
    QCOMPARE(requestOf(h, 2), QStringLiteral("ShowCatalog"));
    QCOMPARE(checkOf(h, 2), QStringLiteral("well-formed"));
    QVERIFY2(checkOf(h, 3).startsWith(QStringLiteral("not well-formed: line 1, column ")), qPrintable(checkOf(h, 3)));
    // Library rows count up from the greeting: greeting 1, catalog 2, bad message 3.
    QCOMPARE(h.row(3).number, 3u);
    // A message is read whole: its first and last byte came together.
    QCOMPARE(h.row(2).firstByte, h.row(2).lastByte);
    // No message row can be stamped before the send it answers.
    QVERIFY(h.row(2).firstByte >= h.sendOf(h.row(2))->at);
    // The messages follow each other in the pane's text.
    QCOMPARE(h.row(3).textBegin, h.row(2).textEnd);
    // The library page's pane is Memo1, and textBegin and textEnd index into its text.
    QCOMPARE(f->pane("Memo1")->text().mid(h.row(2).textBegin, h.row(2).textEnd - h.row(2).textBegin),
             QStringLiteral("<Catalog><Item id=\"x\"/></Catalog>"));

    server->closeConnection();
    waitForRows(library(), 5);
    QCOMPARE(checkOf(h, 4), QStringLiteral("closed by the server"));
}

void TestReplyHistory::libraryPageListsWhatItsResultsChangeNowhereElse()
{
    // Nothing listens: Connect's false result and the sends it ignores change
    // nothing on the page; the history lists them.
    f->click("btnDLLConnect");
    f->click("btnDLLShowCatalog");
    f->click("btnDLLGetMany");
    // One row per attempt: Connect's failure, ShowCatalog, and GetMany's two sends.
    waitForRows(library(), 4);
    QCOMPARE(checks(library()), QStringList({QStringLiteral("not connected: no connection to localhost:17943"),
                                             QStringLiteral("not connected: ShowCatalog not sent"),
                                             QStringLiteral("not connected: SetClientProps not sent"),
                                             QStringLiteral("not connected: CreateOrder not sent")}));
}

void TestReplyHistory::libraryPageChecksAFloodOfMessagesInOrder()
{
    // Thousands of messages at once are checked side by side: each row still
    // has its own message's root, verdict and place in the text, in order.
    constexpr int kMessages = 3000;
    QByteArray flood;
    std::vector<qint64> begins;
    for (int n = 0; n < kMessages; ++n) {
        // begins records where each message starts. All messages are ASCII with no separators, so
        // byte offsets equal text offsets: message 0, "<M0 n=\"0\"/>", is 11 bytes, so begins[1]
        // is 11.
        begins.push_back(flood.size());
        const QByteArray root = "M" + QByteArray::number(n);
        // Every seventh message, n = 3, 10, 17 and so on, gets a mismatched end tag and must be
        // NotWellFormed.
        flood += n % 7 == 3 ? "<" + root + "></Wrong>" : "<" + root + " n=\"" + QByteArray::number(n) + "\"/>";
    }
    QVERIFY(server->listen(kServerPort, QHostAddress::Any));
    f->click("btnDLLConnect");
    // No greeting is set here, so only the connection row precedes the flood.
    waitForRows(library(), 1);
    server->send(flood);
    // 3000 message rows plus the connection row.
    waitForRows(library(), kMessages + 1);
    const ReplyHistory &h = library();
    for (int n = 0; n < kMessages; ++n) {
        const ReplyRecord &record = h.row(n + 1);
        QCOMPARE(record.number, quint32(n + 1));
        QCOMPARE(h.rootNameOf(record), QStringLiteral("M%1").arg(n));
        QCOMPARE(record.verdict.state, n % 7 == 3 ? ReplyState::NotWellFormed : ReplyState::WellFormed);
        QCOMPARE(record.textBegin, begins[std::size_t(n)]);
    }
}

QTEST_MAIN(TestReplyHistory)
#include "tst_reply_history.moc"
