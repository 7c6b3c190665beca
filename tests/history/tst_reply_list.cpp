/*
 * Exercises the ReplyList that sits beside each page's pane and lists that page's ReplyHistory,
 * using the real window fed by the real pages against a RecordingServer. Tests click request
 * buttons, wait until the server has received exactly the request, send a reply and wait until the
 * history settles. They then act through key clicks, the list's model, its context menu or its
 * activate call. They check the model's columns and its tree of elements, the text ReplyTexts
 * keeps for each reply, selection in the pane or in a ReplyViewer when the pane no longer shows
 * the reply as received, and the compare and save paths.
 */
#include "RecordingServer.h"
#include "WindowFixture.h"

#include "ClientConnection.h"
#include "CompareWindow.h"
#include "DirectPage.h"
#include "PaneSaving.h"
#include "ReplyHistory.h"
#include "ReplyList.h"
#include "ReplyListModel.h"
#include "ReplyTexts.h"
#include "ReplyViewer.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeView>

// The "Replies" list of both pages in the real window, fed by the real pages
// against a recording server on the fixed port (the test runs in a network
// namespace of its own).
namespace {

constexpr quint16 kServerPort = 17943;
const QByteArray kShowCatalog = "<ShowCatalog/>";
const QByteArray kShowPnA = "<ShowPnA/>";
const QByteArray kCreateOrder = "<CreateOrder/>";

using history::ReplyHistory;

// Same rule as in the history tests: an exact row count, with no Reply row still Arriving.
bool settled(const ReplyHistory &h, qsizetype rows)
{
    if (h.rowCount() != rows)
        return false;
    for (qsizetype i = 0; i < rows; ++i) {
        if (h.row(i).kind == history::RowKind::Reply && h.row(i).verdict.state == replies::ReplyState::Arriving)
            return false;
    }
    return true;
}

// Reads the display text of every column of a top-level row, in column order, so a whole row
// compares in one go.
QStringList cells(const QAbstractItemModel &model, int row)
{
    QStringList out;
    for (int column = 0; column < model.columnCount(); ++column)
        out << model.index(row, column).data().toString();
    return out;
}

// Builds a Catalog of the given number of items, one per line. Each item has the id "i" plus its
// index and a single Name child, giving large and wide trees for the model tests.
QByteArray catalogue(int items)
{
    QByteArray out = "<Catalog>\n";
    for (int i = 0; i < items; ++i)
        out += "  <Item id=\"i" + QByteArray::number(i) + "\"><Name>n</Name></Item>\n";
    return out + "</Catalog>";
}

} // namespace

class TestReplyList : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void ctrlRShowsTheListBesideThePaneAndHidesIt_data();
    void ctrlRShowsTheListBesideThePaneAndHidesIt();
    void rowsShowTheirColumns();
    void clearingThePaneKeepsTheListAndClearListEmptiesIt();
    void everyReplysTextIsKeptAcrossThePanesClearing();
    void pastTheBoundTheOldestRepliesGiveUpTheirText();
    void enterSelectsTheReplyAndItsElementsInThePane();
    void enterOnAnOlderReplyOpensTheViewer();
    void anEditedPaneSendsEnterToTheViewer();
    void aLargeOlderReplyFillsTheViewerWhileTheWindowGoesOn();
    void aNodeOfManyChildrenShowsAThousandAtATime();
    void libraryMessagesAreSelectedInTheirPane();
    void compareTakesTheTwoSelectedReplies();
    void theRowsMenuCopiesAndSavesOneReply();

private:
    // The list is found as the ReplyList child of a page's bottom panel; without an argument it is
    // the direct page's.
    ReplyList &list(const char *panel = "pnlDirectBottom") const
    {
        return *f->control<QWidget>(panel)->findChild<ReplyList *>();
    }
    ReplyHistory &direct() const { return f->window->findChild<DirectPage *>()->replies(); }
    void connectDirect();
    void answer(const char *button, const QByteArray &request, const QByteArray &reply, qsizetype rows);
    void waitForRows(const ReplyHistory &h, qsizetype rows);

    std::unique_ptr<WindowFixture> f;
    std::unique_ptr<RecordingServer> server;
};

void TestReplyList::init()
{
    f = std::make_unique<WindowFixture>();
    f->writeDocument(RequestDocuments::kShowCatalog, kShowCatalog);
    f->writeDocument(RequestDocuments::kShowPnA, kShowPnA);
    f->writeDocument(RequestDocuments::kCreateOrder, kCreateOrder);
    server = std::make_unique<RecordingServer>();
}

void TestReplyList::cleanup()
{
    f.reset();
    server.reset();
}

void TestReplyList::connectDirect()
{
    // Selects the direct page's tab first, so the button clicks and key clicks reach that page.
    f->control<QTabWidget>("PageControl1")->setCurrentIndex(0);
    QVERIFY(server->listen(kServerPort, QHostAddress::Any));
    f->click("btnConnect");
    QVERIFY(waitUntil(QStringLiteral("the connection"),
                      [this] { return f->window->activeConnection() && server->hasClient(); }));
}

void TestReplyList::waitForRows(const ReplyHistory &h, qsizetype rows)
{
    QVERIFY(waitUntil(QStringLiteral("%1 rows in the history").arg(rows), [&] { return settled(h, rows); }));
}

void TestReplyList::answer(const char *button, const QByteArray &request, const QByteArray &reply, qsizetype rows)
{
    const QByteArray before = server->received();
    f->click(button);
    QVERIFY(
        waitUntil(QStringLiteral("the request at the server"), [&] { return server->received() == before + request; }));
    server->send(reply);
    // Unlike the history tests, answer here also waits for the direct history to settle at the
    // given row count.
    waitForRows(direct(), rows);
}

void TestReplyList::ctrlRShowsTheListBesideThePaneAndHidesIt_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QByteArray>("pane");
    QTest::addColumn<QByteArray>("panel");
    QTest::addColumn<QByteArray>("button");
    QTest::newRow("direct page, from the pane")
        << 0 << QByteArray("memData") << QByteArray("pnlDirectBottom") << QByteArray();
    QTest::newRow("direct page, from a button")
        << 0 << QByteArray("memData") << QByteArray("pnlDirectBottom") << QByteArray("btnShowPnA");
    QTest::newRow("library page, from the pane")
        << 1 << QByteArray("Memo1") << QByteArray("pnlLibraryBottom") << QByteArray();
}

void TestReplyList::ctrlRShowsTheListBesideThePaneAndHidesIt()
{
    QFETCH(int, page);
    QFETCH(QByteArray, pane);
    QFETCH(QByteArray, panel);
    QFETCH(QByteArray, button);
    f->control<QTabWidget>("PageControl1")->setCurrentIndex(page);
    // An empty button column means Ctrl+R is pressed in the pane itself.
    QWidget *from = button.isEmpty() ? static_cast<QWidget *>(f->pane(pane)) : f->control(button.constData());
    from->setFocus();
    // Waits until the widget has focus, so the key click below goes through it.
    QVERIFY(waitUntil(QStringLiteral("the focus"), [&] { return from->hasFocus(); }));
    ReplyList &replies = list(panel.constData());
    QVERIFY(!replies.isVisible());

    // Ctrl+R shows the list and moves focus to its view.
    QTest::keyClick(from, Qt::Key_R, Qt::ControlModifier);
    QVERIFY(replies.isVisible());
    QVERIFY(replies.view().hasFocus());
    QCOMPARE(replies.view().accessibleName(), QStringLiteral("Replies"));
    // Beside the pane, a splitter between them.
    auto *splitter = qobject_cast<QSplitter *>(replies.parentWidget());
    QVERIFY(splitter);
    QCOMPARE(splitter->orientation(), Qt::Horizontal);
    QCOMPARE(splitter->widget(0), f->pane(pane));
    QCOMPARE(splitter->widget(1), &replies);
    QVERIFY(replies.x() > f->pane(pane)->x());

    // Ctrl+R pressed again from the list hides it and returns focus to the pane.
    QTest::keyClick(&replies.view(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(!replies.isVisible());
    QVERIFY(f->pane(pane)->hasFocus());

    // The pane's context menu lists it, and it shows the list too.
    std::unique_ptr<QMenu> menu(f->pane(pane)->createStandardContextMenu());
    QAction *entry = nullptr;
    // The menu entry reads "Replies", a tab, then Ctrl+R in the platform's native text.
    const QString shortcut = QKeySequence(Qt::CTRL | Qt::Key_R).toString(QKeySequence::NativeText);
    for (QAction *action : menu->actions()) {
        if (action->text() == QStringLiteral("Replies\t") + shortcut)
            entry = action;
    }
    QVERIFY(entry);
    entry->trigger();
    QVERIFY(replies.isVisible());
}

void TestReplyList::rowsShowTheirColumns()
{
    connectDirect();
    answer("btnShowCatalog", kShowCatalog, "<Catalog><Item/></Catalog>", 2);
    answer("btnShowPnA", kShowPnA, "<PnA></Wrong>", 3);
    const ReplyListModel &model = list().model();
    QCOMPARE(model.rowCount(), 3);
    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column)
        headers << model.headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headers, QStringList({"#", "Request", "Sent", "First byte", "Last byte", "Size", "Root", "Check"}));

    // A connection row fills only the Check column.
    QCOMPARE(cells(model, 0), QStringList({"", "", "", "", "", "", "", "connected to localhost:17943"}));
    const QStringList first = cells(model, 1);
    QCOMPARE(first[ReplyListModel::Number], QStringLiteral("1"));
    QCOMPARE(first[ReplyListModel::Request], QStringLiteral("ShowCatalog"));
    // Sent is a time of day to the millisecond, as hh:mm:ss.zzz.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"))
                 .match(first[ReplyListModel::Sent])
                 .hasMatch(),
             qPrintable(first[ReplyListModel::Sent]));
    bool ok = false;
    // The first-byte and last-byte cells must parse as numbers, with the last not before the
    // first.
    const double firstByte = first[ReplyListModel::FirstByte].toDouble(&ok);
    QVERIFY(ok);
    QVERIFY(first[ReplyListModel::LastByte].toDouble(&ok) >= firstByte);
    QVERIFY(ok);
    // 26 bytes for "<Catalog><Item/></Catalog>": 9 + 7 + 10.
    QCOMPARE(first[ReplyListModel::Size], QStringLiteral("26"));
    QCOMPARE(first[ReplyListModel::Root], QStringLiteral("Catalog"));
    QCOMPARE(first[ReplyListModel::Check], QStringLiteral("well-formed"));
    const QStringList second = cells(model, 2);
    QCOMPARE(second[ReplyListModel::Number], QStringLiteral("2"));
    QCOMPARE(second[ReplyListModel::Request], QStringLiteral("ShowPnA"));
    QVERIFY2(second[ReplyListModel::Check].startsWith(QStringLiteral("not well-formed: line 1, column ")),
             qPrintable(second[ReplyListModel::Check]));
}

void TestReplyList::clearingThePaneKeepsTheListAndClearListEmptiesIt()
{
    connectDirect();
    answer("btnShowCatalog", kShowCatalog, "<Catalog/>", 2);
    f->click("btnClear");
    QCOMPARE(f->pane("memData")->length(), 0);
    QCOMPARE(list().model().rowCount(), 2);
    list().clearList();
    QCOMPARE(list().model().rowCount(), 0);
    // After clearList, the next reply becomes row 0 and is numbered 1 again.
    answer("btnShowPnA", kShowPnA, "<PnA/>", 1);
    QCOMPARE(list().model().index(0, ReplyListModel::Number).data().toString(), QStringLiteral("1"));
    QCOMPARE(list().model().index(0, ReplyListModel::Root).data().toString(), QStringLiteral("PnA"));
}

void TestReplyList::everyReplysTextIsKeptAcrossThePanesClearing()
{
    connectDirect();
    const QByteArray replies[] = {"<Catalog>caf\xc3\xa9</Catalog>", "<PnA>\r\n<Part/>\r\n</PnA>", "<Order/>"};
    answer("btnShowCatalog", kShowCatalog, replies[0], 2);
    answer("btnShowPnA", kShowPnA, replies[1], 3);
    answer("btnCreateOrder", kCreateOrder, replies[2], 4);
    // As the pane shows them: UTF-8 decoded, CR LF one line break.
    const QString shown[] = {QStringLiteral("<Catalog>caf\u00e9</Catalog>"), QStringLiteral("<PnA>\n<Part/>\n</PnA>"),
                             QStringLiteral("<Order/>")};
    for (int i = 0; i < 3; ++i) {
        // replyText takes a model row, so reply i is at row i+1 after the connection row. It
        // returns a text with a from/to range, and appendTo copies that range into a string.
        const auto text = list().replyText(i + 1);
        QVERIFY(text);
        QString kept;
        text->appendTo(kept, text->from(), text->to() - text->from());
        QCOMPARE(kept, shown[i]);
    }
    // Copy reply puts that reply alone on the clipboard.
    list().copyReply(2);
    QCOMPARE(QGuiApplication::clipboard()->text(), shown[1]);
    // Editing the pane changes no row and no kept text.
    f->pane("memData")->setText(QStringLiteral("edited"));
    const auto last = list().replyText(3);
    QVERIFY(last);
    QString kept;
    last->appendTo(kept, last->from(), last->to() - last->from());
    QCOMPARE(kept, shown[2]);
}

void TestReplyList::pastTheBoundTheOldestRepliesGiveUpTheirText()
{
    // value(0) yields null when the window has no ReplyTexts, which the QVERIFY catches.
    auto *texts = f->window->findChildren<ReplyTexts *>().value(0);
    QVERIFY(texts);
    texts->setBound(100);
    connectDirect();
    const QByteArray reply = "<Catalog>" + QByteArray(40, 'x') + "</Catalog>"; // 59 bytes
    // Three 59-byte replies total 177 bytes and even two would be 118, so only the newest text
    // stays under the 100-byte bound; rows 1 and 2 give theirs up.
    answer("btnShowCatalog", kShowCatalog, reply, 2);
    answer("btnShowPnA", kShowPnA, reply, 3);
    answer("btnCreateOrder", kCreateOrder, reply, 4);
    QVERIFY(texts->bytesKept() <= 100);
    QVERIFY(!list().replyText(1));
    QVERIFY(!list().replyText(2));
    QVERIFY(list().replyText(3));
    const ReplyListModel &model = list().model();
    QCOMPARE(model.rowCount(), 4);
    // A row whose text was given up keeps its size and its verdict; only the Size cell notes the
    // loss.
    QCOMPARE(model.index(1, ReplyListModel::Size).data().toString(), QStringLiteral("59, text given up"));
    QCOMPARE(model.index(1, ReplyListModel::Check).data().toString(), QStringLiteral("well-formed"));
    QCOMPARE(model.index(3, ReplyListModel::Size).data().toString(), QStringLiteral("59"));
}

void TestReplyList::enterSelectsTheReplyAndItsElementsInThePane()
{
    connectDirect();
    const QByteArray reply = "<Catalog>\n  <Item id=\"a\"><Name>one</Name></Item>\n  <Item name=\"b\"/>\n</Catalog>";
    answer("btnShowCatalog", kShowCatalog, reply, 2);
    TextPane *pane = f->pane("memData");
    // Ctrl+R from the pane shows the list so its view can take the key clicks below.
    QTest::keyClick(pane, Qt::Key_R, Qt::ControlModifier);
    QTreeView &view = list().view();
    const ReplyListModel &model = list().model();
    view.setCurrentIndex(model.index(1, 0));
    QTest::keyClick(&view, Qt::Key_Return);
    // The newest reply is still in the pane unchanged, so Return selects it there instead of
    // opening a viewer.
    QCOMPARE(pane->selectedText(), QString::fromLatin1(reply));

    // Right opens the reply into its root element, and on into its children.
    QTest::keyClick(&view, Qt::Key_Right);
    // Right loads the reply's children: its root element becomes row 0 under the reply's row.
    const QModelIndex root = model.index(0, 0, model.index(1, 0));
    QVERIFY(root.isValid());
    QCOMPARE(root.data().toString(), QStringLiteral("Catalog, 2 children"));
    view.setCurrentIndex(root);
    QTest::keyClick(&view, Qt::Key_Right);
    QCOMPARE(model.rowCount(root), 2);
    const QModelIndex first = model.index(0, 0, root);
    const QModelIndex second = model.index(1, 0, root);
    QCOMPARE(first.data().toString(), QStringLiteral("Item \"a\", 1 child"));
    QCOMPARE(second.data().toString(), QStringLiteral("Item \"b\", 0 children"));
    view.setCurrentIndex(first);
    QTest::keyClick(&view, Qt::Key_Return);
    QCOMPARE(pane->selectedText(), QStringLiteral("<Item id=\"a\"><Name>one</Name></Item>"));
    // The reply is ASCII, so the pane's character offset equals the byte offset that indexOf
    // finds.
    QCOMPARE(pane->selectionStart(), qsizetype(reply.indexOf("<Item")));
    view.setCurrentIndex(second);
    QTest::keyClick(&view, Qt::Key_Return);
    QCOMPARE(pane->selectedText(), QStringLiteral("<Item name=\"b\"/>"));
}

void TestReplyList::enterOnAnOlderReplyOpensTheViewer()
{
    connectDirect();
    const QByteArray older = "<Catalog><Item id=\"x\">old</Item></Catalog>";
    answer("btnShowCatalog", kShowCatalog, older, 2);
    answer("btnShowPnA", kShowPnA, "<PnA/>", 3);
    QTest::keyClick(f->pane("memData"), Qt::Key_R, Qt::ControlModifier);
    QTreeView &view = list().view();
    const ReplyListModel &model = list().model();
    view.setCurrentIndex(model.index(1, 0));
    QTest::keyClick(&view, Qt::Key_Right);
    const QModelIndex root = model.index(0, 0, model.index(1, 0));
    view.setCurrentIndex(root);
    QTest::keyClick(&view, Qt::Key_Right);
    view.setCurrentIndex(model.index(0, 0, root));
    // Return on an element of an older reply: the pane now shows the newer reply, so a ReplyViewer
    // opens instead.
    QTest::keyClick(&view, Qt::Key_Return);

    // The value taken from the active window is overwritten inside the wait, which finds the
    // viewer among the window's children.
    auto *viewer = qobject_cast<ReplyViewer *>(QApplication::activeWindow());
    QVERIFY(waitUntil(QStringLiteral("the viewer"), [&] {
        viewer = f->window->findChild<ReplyViewer *>();
        return viewer && viewer->isVisible();
    }));
    const QString sent = model.index(1, ReplyListModel::Sent).data().toString();
    // The title is built from the reply number, the request and the list's own Sent cell.
    QCOMPARE(viewer->windowTitle(), QStringLiteral("Reply 1: ShowCatalog at %1").arg(sent));
    QCOMPARE(viewer->view().text(), QString::fromLatin1(older));
    QCOMPARE(viewer->view().selectedText(), QStringLiteral("<Item id=\"x\">old</Item>"));
    // A reply as received: the viewer takes no typing.
    QTest::keyClicks(&viewer->view(), QStringLiteral("typed"));
    QCOMPARE(viewer->view().text(), QString::fromLatin1(older));
    // The pane kept the newer reply and its selection.
    QCOMPARE(f->pane("memData")->text(), QStringLiteral("<PnA/>"));
    QVERIFY(!f->pane("memData")->hasSelection());
    viewer->close();
}

void TestReplyList::anEditedPaneSendsEnterToTheViewer()
{
    connectDirect();
    answer("btnShowCatalog", kShowCatalog, "<Catalog/>", 2);
    TextPane *pane = f->pane("memData");
    // Typing at the start makes the pane differ from the reply as received, so even the newest
    // reply is shown in the viewer.
    pane->setCaretPosition(0);
    pane->insertText(QStringLiteral("typed "));
    list().activate(list().model().index(1, 0));
    ReplyViewer *viewer = nullptr;
    QVERIFY(waitUntil(QStringLiteral("the viewer"), [&] {
        viewer = f->window->findChild<ReplyViewer *>();
        return viewer && viewer->isVisible();
    }));
    QCOMPARE(viewer->view().selectedText(), QStringLiteral("<Catalog/>"));
    QCOMPARE(pane->text(), QStringLiteral("typed <Catalog/>"));
    viewer->close();
}

void TestReplyList::aLargeOlderReplyFillsTheViewerWhileTheWindowGoesOn()
{
    connectDirect();
    const QByteArray older = catalogue(200000); // about 9 MiB
    answer("btnShowCatalog", kShowCatalog, older, 2);
    answer("btnShowPnA", kShowPnA, "<PnA/>", 3);
    ReplyListModel &model = list().model();
    const QModelIndex row = model.index(1, 0);
    // fetchMore loads the reply's root and then its first thousand children into the model without
    // any view expanding them.
    model.fetchMore(row);
    const QModelIndex root = model.index(0, 0, row);
    model.fetchMore(root);
    // Row 999 is the last child of the first thousand, the item with id i999.
    const QModelIndex last = model.index(999, 0, root);
    // activate returns while the viewer is still filling, which the checks below depend on.
    list().activate(last);
    auto *viewer = f->window->findChild<ReplyViewer *>();
    QVERIFY(viewer);
    // It fills a slice at a time: the first slice is in at once, the rest
    // while the event loop turns, and the element is selected once it is in.
    QVERIFY(viewer->isFilling());
    QVERIFY(viewer->view().length() < older.size());
    QVERIFY(waitUntil(QStringLiteral("the viewer to hold the reply"), [&] { return !viewer->isFilling(); }));
    QCOMPARE(viewer->view().length(), qsizetype(older.size()));
    QVERIFY(viewer->view().text() == QString::fromLatin1(older));
    QCOMPARE(viewer->view().selectedText(), QStringLiteral("<Item id=\"i999\"><Name>n</Name></Item>"));
    viewer->close();
}

void TestReplyList::aNodeOfManyChildrenShowsAThousandAtATime()
{
    connectDirect();
    // 2500 children: more than one batch of a thousand, and not a whole number of batches.
    const QByteArray reply = catalogue(2500);
    answer("btnShowCatalog", kShowCatalog, reply, 2);
    ReplyListModel &model = list().model();
    const QModelIndex row = model.index(1, 0);
    model.fetchMore(row);
    const QModelIndex root = model.index(0, 0, row);
    QCOMPARE(root.data().toString(), QStringLiteral("Catalog, 2500 children"));
    model.fetchMore(root);
    // The first thousand children plus a "more" row at index 1000.
    QCOMPARE(model.rowCount(root), 1001);
    QVERIFY(model.isMore(model.index(1000, 0, root)));
    QCOMPARE(model.index(1000, 0, root).data().toString(), QStringLiteral("more: children 1001 to 2000 of 2500"));
    // Activating the "more" row replaces it with children 1001 to 2000 and a new "more" row: 2000
    // + 1 rows.
    list().activate(model.index(1000, 0, root));
    QCOMPARE(model.rowCount(root), 2001);
    // The last batch holds only 500 children, so no "more" row follows: 2500 rows.
    list().activate(model.index(2000, 0, root));
    QCOMPARE(model.rowCount(root), 2500);
    QVERIFY(!model.isMore(model.index(2499, 0, root)));
    // Each node's range is its element's text in the reply.
    const QString text = QString::fromLatin1(reply);
    // Indices at both edges of the first two batches and the very last child.
    for (int i : {0, 999, 1000, 2499}) {
        const QModelIndex node = model.index(i, 0, root);
        QCOMPARE(node.data().toString(), QStringLiteral("Item \"i%1\", 1 child").arg(i));
        // range gives begin and end offsets in the reply's text; the reply is ASCII, so they index
        // the Latin-1 decoded string directly.
        const auto range = model.range(node);
        QVERIFY(range);
        QCOMPARE(text.mid(range->first, range->second - range->first),
                 QStringLiteral("<Item id=\"i%1\"><Name>n</Name></Item>").arg(i));
    }
}

void TestReplyList::libraryMessagesAreSelectedInTheirPane()
{
    f->control<QTabWidget>("PageControl1")->setCurrentIndex(1);
    QVERIFY(server->listen(kServerPort, QHostAddress::Any));
    f->click("btnDLLConnect");
    const ReplyHistory &h = f->window->libraryPage().replies();
    // No greeting is set, so only the connection row precedes the messages.
    waitForRows(h, 1);
    server->send("<First/><Second><x/></Second>");
    waitForRows(h, 3);
    ReplyList &replies = list("pnlLibraryBottom");
    // Row 2 is the second message, which must be selected in the library pane without the first.
    replies.activate(replies.model().index(2, 0));
    QCOMPARE(f->pane("Memo1")->selectedText(), QStringLiteral("<Second><x/></Second>"));
    QCOMPARE(replies.model().index(2, ReplyListModel::Request).data().toString(), QStringLiteral("–"));
}

void TestReplyList::compareTakesTheTwoSelectedReplies()
{
    connectDirect();
    answer("btnShowCatalog", kShowCatalog, "<A/>", 2);
    answer("btnShowPnA", kShowPnA, "<B/>", 3);
    QTest::keyClick(f->pane("memData"), Qt::Key_R, Qt::ControlModifier);
    QStringList headings;
    QStringList texts;
    // The checks follow the key click at once, so the signal is expected to have reached this
    // lambda during that click.
    connect(&list(), &ReplyList::compareRequested, this,
            [&](const QString &leftHeading, const TextStore::Snapshot &left, const QString &rightHeading,
                const TextStore::Snapshot &right) {
                headings << leftHeading << rightHeading;
                for (const TextStore::Snapshot *side : {&left, &right}) {
                    QString text;
                    side->appendTo(text, side->from(), side->to() - side->from());
                    texts << text;
                }
            });
    QTreeView &view = list().view();
    // Two reply rows selected; Ctrl+D compares them, the earlier one on the left.
    view.selectionModel()->select(list().model().index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.selectionModel()->select(list().model().index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(&view, Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(texts, QStringList({"<A/>", "<B/>"}));
    QVERIFY(headings.value(0).startsWith(QStringLiteral("Reply 1: ShowCatalog at ")));
    QVERIFY(headings.value(1).startsWith(QStringLiteral("Reply 2: ShowPnA at ")));
    // The same two open side by side in a compare window of their own.
    CompareWindow *compared = nullptr;
    // The compare window works out its summary after it opens, so the test waits for one starting
    // with "First difference".
    QVERIFY(waitUntil(QStringLiteral("the compare window's answer"), [&] {
        compared = f->window->findChild<CompareWindow *>();
        return compared && compared->summary().startsWith(QStringLiteral("First difference"));
    }));
    QCOMPARE(compared->summary().section(QLatin1Char(';'), 0, 0),
             QStringLiteral("First difference at line 1, column 2 (character 2)"));
    compared->close();
}

void TestReplyList::theRowsMenuCopiesAndSavesOneReply()
{
    connectDirect();
    const QByteArray older = "<Catalog>caf\xc3\xa9</Catalog>";
    answer("btnShowCatalog", kShowCatalog, older, 2);
    answer("btnShowPnA", kShowPnA, "<PnA/>", 3);
    QTest::keyClick(f->pane("memData"), Qt::Key_R, Qt::ControlModifier);
    QTreeView &view = list().view();
    // The current row is the older reply, which the pane no longer shows.
    view.setCurrentIndex(list().model().index(1, 0));
    // The menu of the current row, as the menu key opens it.
    const auto openMenu = [&] {
        // A keyboard-reason event placed just inside the view's top-left corner in global
        // coordinates, sent to the list widget.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), view.mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(&list(), &event);
        QMenu *menu = nullptr;
        // Keeps the last visible QMenu child of the list and returns null if none shows up before
        // the wait ends.
        waitUntil(QStringLiteral("the list's menu"), [&] {
            for (QMenu *shown : list().findChildren<QMenu *>())
                menu = shown->isVisible() ? shown : menu;
            return menu != nullptr;
        });
        return menu;
    };
    // Menu entries are looked up by object name, so the lookups do not depend on their text.
    const auto entry = [](QMenu *menu, const char *name) {
        return menu->findChild<QAction *>(QString::fromLatin1(name));
    };
    QMenu *menu = openMenu();
    QStringList entries;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            entries << action->text();
    QCOMPARE(entries, QStringList({"Copy reply", "Save reply as…", "Compare with…", "Clear list"}));
    QVERIFY(!menu->actions().at(2)->isEnabled()); // one reply selected
    entry(menu, "replies-copy")->trigger();
    menu->close();
    // Copy reply puts the older reply on the clipboard even though the pane shows "<PnA/>".
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("<Catalog>caf\u00e9</Catalog>"));

    menu = openMenu();
    entry(menu, "replies-save")->trigger();
    menu->close();
    // Saving goes through the PaneSaving of the direct page's bottom panel; its dialog proposes a
    // name built from the reply number, here reply-1.xml.
    auto *saving = f->control<QWidget>("pnlDirectBottom")->findChild<PaneSaving *>();
    QFileDialog *dialog = saving->dialog();
    QVERIFY(dialog);
    QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), QStringLiteral("reply-1.xml"));
    // The spy is set up before accept so that it catches the saved signal, whose first argument is
    // the saved file's path.
    QSignalSpy saved(saving, &PaneSaving::saved);
    static_cast<QDialog *>(dialog)->accept(); // as its Save button does
    QVERIFY(waitUntil(QStringLiteral("the save"), [&] { return saved.size() == 1; }));
    QFile file(saved.at(0).at(0).toString());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), older); // the reply alone, as UTF-8, not the pane
}

QTEST_MAIN(TestReplyList)
#include "tst_reply_list.moc"
