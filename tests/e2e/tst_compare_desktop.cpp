/*
 * Drives the Quillet program in a virtual desktop session as a black box, so that its compare
 * window can be checked from outside. `initTestCase` must run first: it writes the home directory,
 * opens the recording server, starts the desktop and the program, attaches the accessibility
 * reader, opens the direct page and connects. Only after that can `f7IsReadBackOverAtSpi` send a
 * reply and compare it with a saved file. All five members are shared by these steps, and
 * `cleanupTestCase` stops the program before the desktop it runs in.
 */
#include "AccessibilityReader.h"
#include "ChildProcess.h"
#include "DesktopSession.h"
#include "RecordingServer.h"
#include "Waiting.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

// A reply compared with a file saved earlier, in the real program on a virtual
// X server, as a tester with a screen reader does it: "Compare with file…"
// from the direct pane's context menu, the file typed into the real dialog,
// then F7 and Shift+F7; what the compare window says and selects is read back
// over AT-SPI from outside the program.
namespace {

// Fixed, so `listen` fails with "cannot listen on the fixed port" if another process already holds
// it.
constexpr quint16 kPort = 17943;
const QString kQuilletTitle = QStringLiteral("^Quillet$");
// The pane's accessible name; it also makes up the compare window's left view name, "First text: "
// followed by this.
const QString kPaneName = QStringLiteral("Direct connection replies");

// Rows of a reply, CR LF after each; the rows in `changed` say something else.
QByteArray rows(int count, const QList<int> &changed = {})
{
    QByteArray text;
    // For example, rows(3, {1}) gives row 0 "value", row 1 "other", row 2 "value", each row ending
    // in CR LF.
    for (int i = 0; i < count; ++i)
        text += "<Row n=\"" + QByteArray::number(i) + "\">" + (changed.contains(i) ? "other" : "value") + "</Row>\r\n";
    return text;
}

// Turns each CR LF into LF, the form the pane's text takes when read back, so wire bytes can be
// compared with AT-SPI text.
QString shown(const QByteArray &reply)
{
    return QString::fromUtf8(reply).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

class CompareDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void f7IsReadBackOverAtSpi();
    void cleanupTestCase();

private:
    bool running() const { return m_quillet.isRunning(); }
    // Polls `done`, but gives up as soon as the program has exited rather than waiting out a
    // crash.
    bool until(const QString &what, const std::function<bool()> &done)
    {
        return waitUntil(what, done, [this] { return running(); });
    }
    QString summary() const { return m_reader.nameOfDescribed(m_quillet.pid(), QStringLiteral("Comparison")); }
    // `said` keeps the last text read, so each poll sees the current summary.
    bool summaryEndsWith(const QString &end)
    {
        QString said;
        return until(QStringLiteral("the compare window to say \"…%1\"").arg(end), [&] {
            said = summary();
            return said.endsWith(end);
        });
    }

    // Serves as the program's home: it holds XMLDocs/showCatalog.xml and the saved reply file.
    QTemporaryDir m_home;
    DesktopSession m_desktop;
    ChildProcess m_quillet{QStringLiteral("quillet")};
    RecordingServer m_server;
    AccessibilityReader m_reader;
};

void CompareDesktop::initTestCase()
{
    const QString bin = qEnvironmentVariable("QUILLET_BIN_DIR");
    const QString source = qEnvironmentVariable("QUILLET_SOURCE_DIR");
    QVERIFY2(!bin.isEmpty() && !source.isEmpty(), "QUILLET_BIN_DIR and QUILLET_SOURCE_DIR must be set");
    QVERIFY(m_home.isValid());
    // The request document is written before the program starts, in the home it is given.
    QVERIFY(QDir(m_home.path()).mkdir(QStringLiteral("XMLDocs")));
    QFile request(m_home.filePath(QStringLiteral("XMLDocs/showCatalog.xml")));
    QVERIFY(request.open(QIODevice::WriteOnly) && request.write("<ShowCatalog/>") > 0);
    request.close();
    // The server listens before the program starts, so the later Connect press finds it open.
    QVERIFY2(m_server.listen(kPort, QHostAddress::Any), "cannot listen on the fixed port");

    QString error;
    // The desktop comes first, because the program's environment comes from it.
    QVERIFY2(m_desktop.start(source + QStringLiteral("/tests/support/openbox-rc.xml"), error), qPrintable(error));
    QVERIFY2(m_quillet.start(bin + QStringLiteral("/quillet"), {}, m_desktop.environment(m_home.path())),
             qPrintable(m_quillet.report()));
    QList<quint32> windows;
    // Requires exactly one matching window; `windows` keeps the last list seen for the activation
    // below.
    QVERIFY2(until(QStringLiteral("the Quillet window"),
                   [&] { return (windows = m_desktop.visibleWindows(kQuilletTitle)).size() == 1; }),
             qPrintable(QStringLiteral("no window titled Quillet: ") + m_quillet.report()));
    QVERIFY(m_desktop.activate(windows.first()));

    // Reader attaches to the desktop's session bus, the one the program was started on.
    QVERIFY2(m_reader.connect(m_desktop.sessionBusAddress(), error), qPrintable(error));
    const auto programRuns = [this] { return running(); };
    // Waits for the program's accessible tree to hold this text before working any control through
    // it.
    QVERIFY2(m_reader.findText(m_quillet.pid(), QStringLiteral("Library messages"), programRuns, error),
             qPrintable(error));
    QVERIFY2(m_reader.press(m_quillet.pid(), QStringLiteral("QIRO Direct"), AccessibilityReader::Role::PageTab, error),
             qPrintable(error));
    // The pane has to be found before Connect is pressed, which shows the direct page is up.
    QVERIFY2(m_reader.findText(m_quillet.pid(), kPaneName, programRuns, error), qPrintable(error));
    QVERIFY2(m_reader.press(m_quillet.pid(), QStringLiteral("Connect"), AccessibilityReader::Role::PushButton, error),
             qPrintable(error));
    QVERIFY2(until(QStringLiteral("Quillet to connect"), [&] { return m_server.hasClient(); }),
             "Quillet did not connect");
}

void CompareDesktop::f7IsReadBackOverAtSpi()
{
    // Three rows differ between the reply and the saved file, so the compare window counts 3
    // differences.
    const QList<int> changed{40, 120, 180};
    const QByteArray reply = rows(200);
    const QByteArray saved = rows(200, changed);
    const QString path = m_home.filePath(QStringLiteral("saved-reply.xml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(saved) == saved.size());
    file.close();

    // The reply in the direct pane.
    QString error;
    // The request count is taken before the press, so only a new request ends the wait.
    const qsizetype asked = m_server.received().size();
    QVERIFY2(
        m_reader.press(m_quillet.pid(), QStringLiteral("ShowCatalog"), AccessibilityReader::Role::PushButton, error),
        qPrintable(error));
    QVERIFY2(until(QStringLiteral("Quillet's request"), [&] { return m_server.received().size() > asked; }),
             "Quillet sent no request");
    m_server.send(reply);
    // Checks that the whole reply is shown before the context menu is opened over it.
    QVERIFY2(until(QStringLiteral("the reply in the pane"), [&] { return m_reader.text(0, -1) == shown(reply); }),
             "the reply is not shown");

    // The pane's context menu, opened with the mouse on its text, and its
    // last entry chosen from the keyboard. The menu takes the keys that follow
    // the click from the moment it opens, before it is drawn.
    const QPoint on = m_reader.characterRect(int(shown(reply).size()) - 5).center(); // the pane shows its end
    // The click and the keys go in one xdotool call, so Up and Return follow the right click
    // without waiting for the menu.
    QVERIFY(m_desktop.xdotool({QStringLiteral("mousemove"), QString::number(on.x()), QString::number(on.y()),
                               QStringLiteral("click"), QStringLiteral("3"), QStringLiteral("key"),
                               QStringLiteral("Up"), QStringLiteral("key"), QStringLiteral("Return")}));
    QList<quint32> dialogs;
    QVERIFY2(
        until(QStringLiteral("the open dialog"),
              [&] { return !(dialogs = m_desktop.visibleWindows(QStringLiteral("^Compare with file$"))).isEmpty(); }),
        "no open dialog");
    QVERIFY(m_desktop.activate(dialogs.first()));
    // Ctrl+A selects the suggested name, so the typed path replaces it.
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("type"), path}));
    // Return is sent only once every typed key has reached the field; the failure message shows
    // what the field holds.
    QVERIFY2(until(QStringLiteral("the dialog's name field to hold the path typed"),
                   [&] { return m_reader.focusedFieldText(m_quillet.pid()) == path; }),
             qPrintable(m_reader.focusedFieldText(m_quillet.pid())));
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("Return")}));

    // The compare window, of its own, with both texts readable whole.
    QList<quint32> compareWindows;
    QVERIFY2(until(QStringLiteral("the compare window"),
                   [&] { return !(compareWindows = m_desktop.visibleWindows(QStringLiteral("^Compare$"))).isEmpty(); }),
             "no compare window");
    QVERIFY(m_desktop.activate(compareWindows.first()));
    const auto programRuns = [this] { return running(); };
    const QString leftName = QStringLiteral("First text: ") + kPaneName;
    // The right view is named after the path in the platform's native separators.
    const QString rightName = QStringLiteral("Second text: ") + QDir::toNativeSeparators(path);
    // Picks the second view, so the following `text` call reads the file's side.
    QVERIFY2(m_reader.findText(m_quillet.pid(), rightName, programRuns, error), qPrintable(error));
    QVERIFY2(until(QStringLiteral("the file's text in the compare window"),
                   [&] { return m_reader.text(0, -1) == shown(saved); }),
             "the second view does not hold the file's text as the pane would show it");
    QVERIFY2(summaryEndsWith(QStringLiteral("; 1 of 3 differences")), qPrintable(summary()));
    const qsizetype firstAt = shown(reply).indexOf(QStringLiteral("<Row n=\"40\">")) + 12;
    QVERIFY2(summary().startsWith(QStringLiteral("First difference at line 41, column 13 (character %1)")
                                      .arg(QLocale(QLocale::English).toString(firstAt + 1))),
             qPrintable(summary()));

    // F7 selects the next difference in both views, and the label says so.
    auto selectedRow = [&](const QString &name, int row, const char *says) {
        QString readError;
        if (!m_reader.findText(m_quillet.pid(), name, programRuns, readError))
            return false;
        const QString wanted = QStringLiteral("<Row n=\"%1\">%2").arg(row).arg(QLatin1String(says));
        return until(QStringLiteral("%1 to select row %2").arg(name).arg(row),
                     [&] { return m_reader.selection().text.contains(wanted); });
    };
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("F7")}));
    // F7 moves from difference 1 to difference 2, row 120.
    QVERIFY2(summaryEndsWith(QStringLiteral("; 2 of 3 differences")), qPrintable(summary()));
    QVERIFY2(selectedRow(rightName, 120, "other"), qPrintable(m_reader.selection().text));
    QVERIFY2(selectedRow(leftName, 120, "value"), qPrintable(m_reader.selection().text));
    // The reader is now on the left view, which must still hold the reply unchanged.
    QCOMPARE(m_reader.text(0, -1), shown(reply));
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("F7")}));
    QVERIFY2(summaryEndsWith(QStringLiteral("; 3 of 3 differences")), qPrintable(summary()));
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("F7")}));
    // From the third difference, F7 wraps round to the first, row 40.
    QVERIFY2(summaryEndsWith(QStringLiteral("; 1 of 3 differences")), "F7 did not go round to the first difference");
    QVERIFY2(selectedRow(leftName, 40, "value"), qPrintable(m_reader.selection().text));
    // From the first difference, Shift+F7 wraps back to the third, row 180.
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("shift+F7")}));
    QVERIFY2(summaryEndsWith(QStringLiteral("; 3 of 3 differences")),
             "Shift+F7 did not go round to the last difference");
    QVERIFY2(selectedRow(rightName, 180, "other"), qPrintable(m_reader.selection().text));

    // Escape closes it; the pane is as it was.
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QVERIFY2(until(QStringLiteral("the compare window to close"),
                   [&] { return m_desktop.visibleWindows(QStringLiteral("^Compare$")).isEmpty(); }),
             "the compare window stayed open");
    // Returns the reader to the pane, to check the compare window left it unchanged.
    QVERIFY2(m_reader.findText(m_quillet.pid(), kPaneName, programRuns, error), qPrintable(error));
    QCOMPARE(m_reader.text(0, -1), shown(reply));
    QVERIFY2(m_quillet.isRunning(), qPrintable(m_quillet.report()));
}

void CompareDesktop::cleanupTestCase()
{
    // The program is stopped before the desktop session it runs in.
    m_quillet.stop();
    m_desktop.stop();
}

QTEST_GUILESS_MAIN(CompareDesktop)
#include "tst_compare_desktop.moc"
