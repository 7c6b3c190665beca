#include "AccessibilityReader.h"
#include "ChildProcess.h"
#include "DesktopSession.h"
#include "RecordingServer.h"
#include "Waiting.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The direct page's "Replies" list as a tester with a screen reader works it:
// the real program on a virtual X server with a window manager and a session
// bus, keys typed into it from outside, and what the list and the pane say
// read over AT-SPI: Ctrl+R shows the list, its rows read cell by cell, Enter
// selects the reply still in the pane, and Enter on an older reply's element
// opens the viewer with that element selected.
namespace {

constexpr quint16 kPort = 17943;
const QString kQuilletTitle = QStringLiteral("^Quillet$");
const QString kPaneName = QStringLiteral("Direct connection replies");
const QString kListName = QStringLiteral("Replies");
const QByteArray kOlder = "<Catalog>\r\n<Item id=\"first\">one</Item>\r\n<Item id=\"second\"/>\r\n</Catalog>";
const QByteArray kNewer = "<PnA><Part/></PnA>";

} // namespace

class RepliesDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void ctrlRShowsTheRowsToTheScreenReader();
    void enterSelectsTheReplyInThePane();
    void enterOnAnOlderReplysElementOpensTheViewer();
    void cleanupTestCase();

private:
    bool running() const { return m_quillet.isRunning(); }
    bool until(const QString &what, const std::function<bool()> &done)
    {
        return waitUntil(what, done, [this] { return running(); });
    }
    bool key(const QString &keys) { return m_desktop.xdotool({QStringLiteral("key"), keys}); }
    bool press(const QString &name, QString &error)
    {
        return m_reader.press(m_quillet.pid(), name, AccessibilityReader::Role::PushButton, error);
    }
    // Presses the action's button and answers its request with `reply`.
    bool answer(const QString &button, const QByteArray &reply, QString &error)
    {
        const qsizetype asked = m_server.received().size();
        if (!press(button, error))
            return false;
        if (!until(QStringLiteral("the request of %1").arg(button), [&] { return m_server.received().size() > asked; }))
            return false;
        m_server.send(reply);
        return true;
    }
    // Waits until the list's selected row (the one the keys went to) starts with `first`.
    bool onRow(const QString &first)
    {
        QString waiting = QStringLiteral("the row \"%1\" selected").arg(first);
        return until(waiting, [&] {
            const QStringList row = m_reader.selectedTableRow(m_quillet.pid(), kListName);
            waiting = QStringLiteral("the row \"%1\" selected (it is \"%2\")").arg(first, row.join(u'|'));
            return row.value(0) == first;
        });
    }
    // Waits until the rows right after the first reply's are these nodes.
    bool shownAfterReply1(const QStringList &nodes)
    {
        QString waiting = QStringLiteral("the nodes %1 under the first reply").arg(nodes.join(u','));
        return until(waiting, [&] {
            const std::vector<QStringList> rows = m_reader.tableRows(m_quillet.pid(), kListName);
            QStringList after;
            for (std::size_t row = 3; row < rows.size() && row < 3 + std::size_t(nodes.size()); ++row)
                after << rows[row].value(0);
            waiting = QStringLiteral("the nodes %1 under the first reply (they are %2)")
                          .arg(nodes.join(u','), after.join(u','));
            return after == nodes;
        });
    }
    bool focusOn(const QString &name)
    {
        QString waiting = QStringLiteral("the focus on \"%1\"").arg(name);
        return until(waiting, [&] {
            const QString focused = m_reader.focusedName(m_quillet.pid());
            waiting = QStringLiteral("the focus on \"%1\" (it is on \"%2\", in window 0x%3)")
                          .arg(name, focused, QString::number(m_desktop.activeWindow(), 16));
            return focused == name;
        });
    }

    QTemporaryDir m_home;
    DesktopSession m_desktop;
    ChildProcess m_quillet{QStringLiteral("quillet")};
    RecordingServer m_server;
    AccessibilityReader m_reader;
};

void RepliesDesktop::initTestCase()
{
    const QString bin = qEnvironmentVariable("QUILLET_BIN_DIR");
    const QString source = qEnvironmentVariable("QUILLET_SOURCE_DIR");
    QVERIFY2(!bin.isEmpty() && !source.isEmpty(), "QUILLET_BIN_DIR and QUILLET_SOURCE_DIR must be set");
    QVERIFY(m_home.isValid());
    QVERIFY(QDir(m_home.path()).mkdir(QStringLiteral("XMLDocs")));
    for (const auto &[name, text] :
         {std::pair{"showCatalog.xml", "<ShowCatalog/>"}, std::pair{"ShowPnA.xml", "<ShowPnA/>"}}) {
        QFile request(m_home.filePath(QStringLiteral("XMLDocs/") + QLatin1String(name)));
        QVERIFY(request.open(QIODevice::WriteOnly) && request.write(text) > 0);
    }
    QVERIFY2(m_server.listen(kPort, QHostAddress::Any), "cannot listen on the fixed port");

    QString error;
    QVERIFY2(m_desktop.start(source + QStringLiteral("/tests/support/openbox-rc.xml"), error), qPrintable(error));
    QVERIFY2(m_quillet.start(bin + QStringLiteral("/quillet"), {}, m_desktop.environment(m_home.path())),
             qPrintable(m_quillet.report()));
    QList<quint32> windows;
    QVERIFY2(until(QStringLiteral("the Quillet window"),
                   [&] { return (windows = m_desktop.visibleWindows(kQuilletTitle)).size() == 1; }),
             qPrintable(m_quillet.report()));
    QVERIFY(m_desktop.activate(windows.first()));
    QVERIFY2(m_reader.connect(m_desktop.sessionBusAddress(), error), qPrintable(error));
    const auto programRuns = [this] { return running(); };
    QVERIFY2(m_reader.findText(m_quillet.pid(), QStringLiteral("Library messages"), programRuns, error),
             qPrintable(error));
    QVERIFY2(m_reader.press(m_quillet.pid(), QStringLiteral("QIRO Direct"), AccessibilityReader::Role::PageTab, error),
             qPrintable(error));
    QVERIFY2(m_reader.findText(m_quillet.pid(), kPaneName, programRuns, error), qPrintable(error));
    QVERIFY2(press(QStringLiteral("Connect"), error), qPrintable(error));
    QVERIFY2(until(QStringLiteral("Quillet to connect"), [&] { return m_server.hasClient(); }),
             "Quillet did not connect");
    QVERIFY2(answer(QStringLiteral("ShowCatalog"), kOlder, error), qPrintable(error));
    QVERIFY(until(QStringLiteral("the older reply in the pane"),
                  [&] { return m_reader.characterCount() == kOlder.size() - 3; }));
    QVERIFY2(answer(QStringLiteral("ShowPnA"), kNewer, error), qPrintable(error));
    QVERIFY(until(QStringLiteral("the newer reply in the pane"),
                  [&] { return m_reader.text(0, -1) == QString::fromLatin1(kNewer); }));
}

void RepliesDesktop::ctrlRShowsTheRowsToTheScreenReader()
{
    QVERIFY(m_reader.tableRows(m_quillet.pid(), kListName).empty()); // hidden until asked for
    // The keyboard's focus in the pane, by a click on its last character; the
    // list's key works anywhere on the page.
    const QRect last = m_reader.characterRect(kNewer.size() - 1);
    QVERIFY(m_desktop.xdotool({QStringLiteral("mousemove"), QString::number(last.center().x()),
                               QString::number(last.center().y()), QStringLiteral("click"), QStringLiteral("1")}));
    QVERIFY2(focusOn(kPaneName), "a click did not bring the focus to the pane");
    QVERIFY(key(QStringLiteral("ctrl+r")));
    std::vector<QStringList> rows;
    QString waiting = QStringLiteral("the list's rows over AT-SPI");
    QVERIFY(until(waiting, [&] {
        rows = m_reader.tableRows(m_quillet.pid(), kListName);
        QStringList seen;
        for (const QStringList &row : rows)
            seen << row.join(u'|');
        waiting = QStringLiteral("the list's rows over AT-SPI (%1 read: %2)").arg(rows.size()).arg(seen.join(u';'));
        return rows.size() == 4 && rows[3].value(7) == QStringLiteral("well-formed");
    }));
    QCOMPARE(rows[0], QStringList({"#", "Request", "Sent", "First byte", "Last byte", "Size", "Root", "Check"}));
    QCOMPARE(rows[1], QStringList({"", "", "", "", "", "", "", "connected to localhost:17943"}));
    const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"));
    const QRegularExpression milliseconds(QStringLiteral("^\\d+(\\.\\d)?$"));
    const QStringList expected[] = {
        {"1", "ShowCatalog", "", "", "", QString::number(kOlder.size()), "Catalog", "well-formed"},
        {"2", "ShowPnA", "", "", "", QString::number(kNewer.size()), "PnA", "well-formed"}};
    for (int i = 0; i < 2; ++i) {
        const QStringList &row = rows[std::size_t(i) + 2];
        QVERIFY2(time.match(row[2]).hasMatch(), qPrintable(row[2]));
        QVERIFY2(milliseconds.match(row[3]).hasMatch() && milliseconds.match(row[4]).hasMatch(),
                 qPrintable(row.join(u'|')));
        QVERIFY(row[4].toDouble() >= row[3].toDouble());
        QStringList compared = row;
        compared[2] = compared[3] = compared[4] = QString();
        QCOMPARE(compared, expected[i]);
    }
}

void RepliesDesktop::enterSelectsTheReplyInThePane()
{
    // The newest reply, the last row, is still in the pane: Enter selects it
    // there. The keys go to the list: the focus is on the row's first cell.
    QVERIFY(key(QStringLiteral("End")));
    QVERIFY2(focusOn(kListName), "Ctrl+R did not bring the focus to the list");
    QVERIFY2(onRow(QStringLiteral("2")), "End in the list did not go to the last reply");
    QVERIFY(key(QStringLiteral("Return")));
    QVERIFY(until(QStringLiteral("the reply selected in the pane"), [&] {
        const AccessibilityReader::Unit selected = m_reader.selection();
        return selected.start == 0 && selected.end == kNewer.size();
    }));
    QCOMPARE(m_reader.selection().text, QString::fromLatin1(kNewer));
}

void RepliesDesktop::enterOnAnOlderReplysElementOpensTheViewer()
{
    // Up to the older reply, Right into its root, Right into the root's
    // children, Down to the first: Enter opens the viewer with it selected,
    // titled with the reply's number, request and time.
    const QString sent = m_reader.tableRows(m_quillet.pid(), kListName).at(2).value(2);
    QVERIFY(!sent.isEmpty());
    const QString viewerName = QStringLiteral("Reply 1: ShowCatalog at ") + sent;
    QVERIFY(key(QStringLiteral("Up")));
    QVERIFY(onRow(QStringLiteral("1")));
    // Each node, once opened, is read as a row of the table under its reply.
    QVERIFY(key(QStringLiteral("Right")));
    QVERIFY(shownAfterReply1({QStringLiteral("Catalog, 2 children")}));
    QVERIFY(key(QStringLiteral("Down")));
    QVERIFY(key(QStringLiteral("Right")));
    QVERIFY(shownAfterReply1({QStringLiteral("Catalog, 2 children"), QStringLiteral("Item \"first\", 0 children"),
                              QStringLiteral("Item \"second\", 0 children")}));
    QVERIFY(key(QStringLiteral("Down")));
    QVERIFY(key(QStringLiteral("Return")));
    QVERIFY(until(QStringLiteral("the viewer's window"), [&] {
        return m_desktop.visibleWindows(QLatin1Char('^') + QRegularExpression::escape(viewerName) + QLatin1Char('$'))
                   .size() == 1;
    }));
    QString error;
    QVERIFY2(m_reader.findText(
                 m_quillet.pid(), viewerName, [this] { return running(); }, error),
             qPrintable(error));
    const QString shown = QString::fromLatin1(kOlder).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(m_reader.text(0, -1), shown);
    const QString element = QStringLiteral("<Item id=\"first\">one</Item>");
    QVERIFY(until(QStringLiteral("the element selected in the viewer"),
                  [&] { return m_reader.selection().text == element; }));
    QCOMPARE(m_reader.selection().start, int(shown.indexOf(element)));
}

void RepliesDesktop::cleanupTestCase()
{
    m_quillet.stop();
    m_desktop.stop();
}

QTEST_GUILESS_MAIN(RepliesDesktop)
#include "tst_replies_desktop.moc"
