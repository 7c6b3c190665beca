#include "AccessibilityReader.h"
#include "ChildProcess.h"
#include "DesktopSession.h"
#include "RecordingServer.h"
#include "Waiting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// What a screen reader gets of the direct page's pane over AT-SPI is what the
// window shows and Clip copies, for replies of every shape: the real program on
// a virtual X server with a session bus, a recording server that answers
// each request with the reply of the row, and the text read back through the
// accessibility bus from outside the program.
namespace {

constexpr quint16 kPort = 17943;
// What one answer to a tool may carry in this suite: above the longest reply
// read whole, below the one that shows the bound.
constexpr int kTextBound = 9 << 20;
const QString kQuilletTitle = QStringLiteral("^Quillet$");
const QString kPaneName = QStringLiteral("Direct connection replies");

QByteArray giantLine(qsizetype length)
{
    QByteArray line;
    line.reserve(length + 64);
    for (int n = 0; line.size() < length; ++n)
        line += "<Item id=\"" + QByteArray::number(n) + "\">x y</Item>";
    line.truncate(length);
    return line;
}

} // namespace

class PaneAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void screenReaderGetsThePaneText_data();
    void screenReaderGetsThePaneText();
    void selectionDraggedWithTheMouseMoves();
    void findAndSaveByKeys();
    void aFloodMovesTheScrollBarAFewTimesASecond();
    void keysTellTheCaretBeforeTheScrollBar();
    void tabAndShiftTabLeaveThePane();
    void answersPastTheBoundKeepTheProgramOnTheBus();
    void cleanupTestCase();

private:
    bool press(const QString &name, AccessibilityReader::Role role, QString &error)
    {
        return m_reader.press(m_quillet.pid(), name, role, error);
    }
    // Presses ShowCatalog, which clears the pane, and waits for its request.
    bool askWithShowCatalog(QString &error)
    {
        const qsizetype asked = m_server.received().size();
        if (!press(QStringLiteral("ShowCatalog"), AccessibilityReader::Role::PushButton, error))
            return false;
        if (!until(QStringLiteral("Quillet's request"), [&] { return m_server.received().size() > asked; })) {
            error = QStringLiteral("Quillet sent no request");
            return false;
        }
        return true;
    }
    bool running() const { return m_quillet.isRunning(); }
    // Waits for what the program does, as long as it runs.
    bool until(const QString &what, const std::function<bool()> &done)
    {
        return waitUntil(what, done, [this] { return running(); });
    }
    // Waits until the object with the keyboard focus is the one named `name`,
    // or with `to` false until it is another; the wait's notes say which has it.
    bool focusMoves(const QString &why, const QString &name, bool to = true)
    {
        QString waiting = why;
        return until(waiting, [&] {
            const QString focused = m_reader.focusedName(m_quillet.pid());
            waiting = QStringLiteral("%1 (the focus is on \"%2\", in window 0x%3)")
                          .arg(why, focused, QString::number(m_desktop.activeWindow(), 16));
            return (focused == name) == to;
        });
    }
    // Waits until the pane counts at least `characters`: a reply comes in
    // pieces, and the pane grows until it holds it all.
    bool counted(qsizetype characters)
    {
        return until(QStringLiteral("the pane to count %1 characters").arg(characters),
                     [&] { return m_reader.characterCount() >= characters; });
    }
    // Does `act` and gives back what the selection then holds, read once the
    // program has taken the selection for it.
    QByteArray copied(const char *selection, const std::function<bool()> &act)
    {
        const quint64 before = m_desktop.selectionTakings(selection);
        if (!act() || !until(QStringLiteral("Quillet to take the %1 selection").arg(QLatin1String(selection)),
                             [&] { return m_desktop.selectionTakings(selection) > before; }))
            return {};
        return qstrcmp(selection, "PRIMARY") == 0 ? m_desktop.primarySelection() : m_desktop.clipboard();
    }

    QTemporaryDir m_home;
    DesktopSession m_desktop;
    ChildProcess m_quillet{QStringLiteral("quillet")};
    RecordingServer m_server;
    AccessibilityReader m_reader;
};

void PaneAccessibility::initTestCase()
{
    const QString bin = qEnvironmentVariable("QUILLET_BIN_DIR");
    const QString source = qEnvironmentVariable("QUILLET_SOURCE_DIR");
    QVERIFY2(!bin.isEmpty() && !source.isEmpty(), "QUILLET_BIN_DIR and QUILLET_SOURCE_DIR must be set");
    QVERIFY(m_home.isValid());
    QVERIFY(QDir(m_home.path()).mkdir(QStringLiteral("XMLDocs")));
    QFile request(m_home.filePath(QStringLiteral("XMLDocs/showCatalog.xml")));
    QVERIFY(request.open(QIODevice::WriteOnly) && request.write("<ShowCatalog/>") > 0);
    request.close();
    QVERIFY2(m_server.listen(kPort, QHostAddress::Any), "cannot listen on the fixed port");

    QString error;
    QVERIFY2(m_desktop.start(source + QStringLiteral("/tests/support/openbox-rc.xml"), error), qPrintable(error));
    QProcessEnvironment environment = m_desktop.environment(m_home.path());
    environment.insert(QStringLiteral("QUILLET_ACCESSIBLE_TEXT_BOUND"), QString::number(kTextBound));
    QVERIFY2(m_quillet.start(bin + QStringLiteral("/quillet"), {}, environment), qPrintable(m_quillet.report()));
    QList<quint32> windows;
    QVERIFY2(until(QStringLiteral("the Quillet window"),
                   [&] { return (windows = m_desktop.visibleWindows(kQuilletTitle)).size() == 1; }),
             qPrintable(QStringLiteral("no window titled Quillet: ") + m_quillet.report()));
    QVERIFY(m_desktop.activate(windows.first()));

    // The controls are worked through the accessibility bus as well, as a
    // tester with a screen reader works them: the direct page, then Connect.
    QVERIFY2(m_reader.connect(m_desktop.sessionBusAddress(), error), qPrintable(error));
    const auto programRuns = [this] { return running(); };
    QVERIFY2(m_reader.findText(m_quillet.pid(), QStringLiteral("Library messages"), programRuns, error),
             qPrintable(error));
    QVERIFY2(press(QStringLiteral("QIRO Direct"), AccessibilityReader::Role::PageTab, error), qPrintable(error));
    QVERIFY2(m_reader.findText(m_quillet.pid(), kPaneName, programRuns, error), qPrintable(error));
    QVERIFY2(press(QStringLiteral("Connect"), AccessibilityReader::Role::PushButton, error), qPrintable(error));
    QVERIFY2(until(QStringLiteral("Quillet to connect"), [&] { return m_server.hasClient(); }),
             "Quillet did not connect");
}

void PaneAccessibility::screenReaderGetsThePaneText_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown"); // the pane's text
    QTest::addColumn<bool>("walkLines");

    QTest::newRow("line breaks and characters of every width")
        << QByteArray("<r>Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80\r\nline2\r\n</r>")
        << QStringLiteral("<r>Zo\u00eb \u20ac ") + QString::fromUtf8("\xf0\x9f\x98\x80") +
               QStringLiteral("\nline2\n</r>")
        << true;
    QTest::newRow("separators and noncharacters come back as they arrived")
        << QByteArray("a\xe2\x80\xa8"
                      "b\xe2\x80\xa9"
                      "c\xef\xb7\x90"
                      "d\xef\xb7\x91"
                      "e\r\n")
        << QStringLiteral("a\u2028b\u2029c\ufdd0d\ufdd1e\n") << true;
    QTest::newRow("NUL and invalid bytes")
        << QByteArray("a\0b\xff c\n", 7) << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b\ufffd c\n") << true;
    QByteArray shortLines;
    for (int i = 0; i < 400; ++i)
        shortLines += "<Line n=\"" + QByteArray::number(i) + "\"/>\r\n";
    QTest::newRow("many short lines")
        << shortLines << QString::fromLatin1(shortLines).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) << true;
    const QByteArray giant = giantLine(8400011);
    QTest::newRow("one line of 8,400,011 characters") << giant << QString::fromLatin1(giant) << false;
}

void PaneAccessibility::screenReaderGetsThePaneText()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    QFETCH(bool, walkLines);
    // What a D-Bus string can carry: a NUL is read as U+2400, one for one.
    QString spoken = shown;
    spoken.replace(QChar(u'\0'), QChar(0x2400));

    QString error;
    QVERIFY2(askWithShowCatalog(error), qPrintable(error)); // clears the pane and asks
    m_server.send(reply);
    QVERIFY2(counted(shown.size()) && m_reader.characterCount() == shown.size(),
             qPrintable(QStringLiteral("the screen reader counts %1 characters, the reply has %2")
                            .arg(m_reader.characterCount())
                            .arg(shown.size())));
    QVERIFY2(m_reader.text(0, -1) == spoken, "the text read over AT-SPI differs from the pane's");

    if (walkLines) {
        // Line by line, as a screen reader reads on: every character once, in order.
        QString walked;
        int offset = 0;
        while (offset < spoken.size()) {
            const AccessibilityReader::Unit line = m_reader.lineAt(offset);
            QVERIFY2(
                line.start <= offset && line.end > offset,
                qPrintable(QStringLiteral("the line at %1 is [%2, %3)").arg(offset).arg(line.start).arg(line.end)));
            QCOMPARE(line.text, spoken.mid(line.start, line.end - line.start));
            walked += spoken.mid(offset, line.end - offset);
            offset = line.end;
        }
        QVERIFY(walked == spoken);
    } else {
        // Offsets stay right far into a giant reply, across the seams of its paragraphs.
        for (const int at : {4095, 4096 * 37 + 1, 4096 * 1000 - 3, int(spoken.size()) - 10})
            QCOMPARE(m_reader.text(at, at + 8), spoken.mid(at, 8));
    }

    // Clip copies exactly the same text.
    QVERIFY2(copied("CLIPBOARD",
                    [&] { return press(QStringLiteral("Clip"), AccessibilityReader::Role::PushButton, error); }) ==
                 shown.toUtf8(),
             qPrintable(QStringLiteral("the clipboard does not hold the pane's text ") + error));

    // A selection made through the tool is the pane's, and becomes the X11
    // primary selection, as a selection made with the mouse does.
    const int from = int(shown.size()) / 3;
    const int to = std::min<int>(from + 30, int(shown.size()));
    QVERIFY2(copied("PRIMARY", [&] { return m_reader.select(from, to); }) == shown.mid(from, to - from).toUtf8(),
             "the primary selection does not hold the selected text");
}

void PaneAccessibility::selectionDraggedWithTheMouseMoves()
{
    QString error;
    QVERIFY2(askWithShowCatalog(error), qPrintable(error));
    m_server.send("<first/><second/>\r\n<third/>\r\n");
    const QString shown = QStringLiteral("<first/><second/>\n<third/>\n");
    QVERIFY2(counted(shown.size()) && m_reader.text(0, -1) == shown, "the reply is not shown");

    // "<first/>" selected, taken by its middle and put down at the end of the
    // first line, with the mouse, as a tester does it.
    QVERIFY(m_reader.select(0, 8));
    const QRect taken = m_reader.characterRect(3);
    const QRect target = m_reader.characterRect(17);
    QVERIFY2(taken.isValid() && target.isValid(), "no extents for the characters");
    const QPoint from = taken.center();
    const QPoint to(target.left() + 1, target.center().y());
    auto moveTo = [&](const QPoint &point) {
        return m_desktop.xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
    };
    QVERIFY(moveTo(from));
    QVERIFY(m_desktop.xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    // The drag has begun once the program has taken the drag-and-drop
    // selection; the rest of the way, and the button's release, it follows in
    // the order they come.
    const quint64 drags = m_desktop.selectionTakings("XdndSelection");
    QVERIFY(moveTo(from + (to - from) / 4 + QPoint(0, 1)));
    QVERIFY2(
        until(QStringLiteral("the drag to begin"), [&] { return m_desktop.selectionTakings("XdndSelection") > drags; }),
        "the program did not begin a drag");
    for (int step = 2; step <= 4; ++step)
        QVERIFY(moveTo(from + (to - from) * step / 4 + QPoint(0, step == 4 ? 0 : 1)));
    QVERIFY(m_desktop.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));

    const QString moved = QStringLiteral("<second/><first/>\n<third/>\n");
    QVERIFY2(until(QStringLiteral("the dragged text to be dropped"), [&] { return m_reader.text(0, -1) == moved; }),
             qPrintable(QStringLiteral("the pane holds \"%1\"").arg(m_reader.text(0, -1))));
}

// Ctrl+F, typing and F3 from the keyboard, as a tester does them; what a
// screen reader hears back is the match selected in the pane and the result
// label's text. Then Ctrl+S with the real save dialog.
void PaneAccessibility::findAndSaveByKeys()
{
    QString error;
    QVERIFY2(askWithShowCatalog(error), qPrintable(error));
    m_server.send(
        "<Catalog>\r\n<Item sku=\"4711\"/>\r\n<Item sku=\"0815\"/>\r\n<Item sku=\"4711\"/>\r\n</Catalog>\r\n");
    const QString shown =
        QStringLiteral("<Catalog>\n<Item sku=\"4711\"/>\n<Item sku=\"0815\"/>\n<Item sku=\"4711\"/>\n</Catalog>\n");
    QVERIFY2(counted(shown.size()) && m_reader.text(0, -1) == shown, "the reply is not shown");
    const int first = int(shown.indexOf(QStringLiteral("4711")));
    const int second = int(shown.lastIndexOf(QStringLiteral("4711")));

    // The keyboard's focus in the pane, by a click on its first character.
    const QPoint start = m_reader.characterRect(0).center();
    QVERIFY(m_desktop.xdotool({QStringLiteral("mousemove"), QString::number(start.x()), QString::number(start.y()),
                               QStringLiteral("click"), QStringLiteral("1")}));
    QVERIFY2(focusMoves(QStringLiteral("the pane to take the focus"), kPaneName), "the pane did not take the focus");
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+f")}));
    QVERIFY2(focusMoves(QStringLiteral("the find field to take the focus"), QStringLiteral("Find")),
             "the find field did not take the focus");
    QVERIFY(m_desktop.xdotool({QStringLiteral("type"), QStringLiteral("4711")}));

    auto selectionIs = [&](int at) {
        return until(QStringLiteral("the match at %1 to be selected").arg(at), [&] {
            const AccessibilityReader::Unit selected = m_reader.selection();
            return selected.start == at && selected.end == at + 4;
        });
    };
    auto resultIs = [&](const QString &text) {
        return until(QStringLiteral("the result to say %1").arg(text),
                     [&] { return m_reader.nameOfDescribed(m_quillet.pid(), QStringLiteral("Matches")) == text; });
    };
    QVERIFY2(selectionIs(first), "the first match is not the pane's selection");
    QVERIFY2(resultIs(QStringLiteral("1 of 2")), "the result does not say 1 of 2");
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("F3")}));
    QVERIFY2(selectionIs(second), "F3 did not go to the second match");
    QVERIFY2(resultIs(QStringLiteral("2 of 2")), "the result does not say 2 of 2");
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("F3")}));
    QVERIFY2(selectionIs(first), "F3 did not wrap round to the first match");
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QVERIFY2(focusMoves(QStringLiteral("Escape to give the focus back to the pane"), kPaneName),
             "Escape did not give the focus back to the pane");
    QVERIFY(selectionIs(first));

    // Ctrl+S: the platform's dialog, a name typed over the one it suggests.
    const QString path = m_home.filePath(QStringLiteral("catalog-reply.xml"));
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+s")}));
    QList<quint32> dialogs;
    QVERIFY2(until(QStringLiteral("the save dialog"),
                   [&] { return !(dialogs = m_desktop.visibleWindows(QStringLiteral("^Save As$"))).isEmpty(); }),
             "no save dialog");
    QVERIFY(m_desktop.activate(dialogs.first()));
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("type"), path}));
    // Return once the name field holds what was typed, every key taken.
    QVERIFY2(until(QStringLiteral("the dialog's name field to hold the path typed"),
                   [&] { return m_reader.focusedFieldText(m_quillet.pid()) == path; }),
             qPrintable(m_reader.focusedFieldText(m_quillet.pid())));
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QFile saved(path);
    QVERIFY2(until(QStringLiteral("the pane to be saved"),
                   [&] { return saved.exists() && saved.size() >= shown.toUtf8().size(); }),
             "the pane was not saved");
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), shown.toUtf8());
    QVERIFY(selectionIs(first)); // saving leaves the pane as it was
    // And says where it went and how much it wrote, as a notification a
    // screen reader speaks when it shows.
    const QString notice = QStringLiteral("Saved %1 bytes to %2").arg(shown.toUtf8().size()).arg(path);
    QVERIFY2(
        until(QStringLiteral("the notification of the save"),
              [&] { return m_reader.showingName(m_quillet.pid(), AccessibilityReader::Role::Notification) == notice; }),
        qPrintable(QStringLiteral("the notification showing says \"%1\"")
                       .arg(m_reader.showingName(m_quillet.pid(), AccessibilityReader::Role::Notification))));
}

// A reply of many megabytes poured in while a screen reader listens: each
// change of the scroll bar's value costs the reader tens of calls, so the bar
// follows the text a few times a second, not at every paint.
void PaneAccessibility::aFloodMovesTheScrollBarAFewTimesASecond()
{
    QString error;
    QVERIFY2(m_reader.listenForCaretAndValues(error), qPrintable(error));
    QVERIFY2(askWithShowCatalog(error), qPrintable(error));
    QByteArray line(98, 'x');
    line += "\r\n";
    const QByteArray reply = line.repeated(500000);   // 50 MB of 100-character lines
    const int shownSize = int(reply.size()) - 500000; // each CR LF shown as LF

    QElapsedTimer flood;
    flood.start();
    m_reader.forgetHeard();
    // In pieces a millisecond apart, so that it pours in for a while on any machine.
    m_server.writeInPieces(RecordingServer::kNewest, reply, 256 << 10);
    QVERIFY2(counted(shownSize) && m_reader.characterCount() == shownSize,
             qPrintable(QStringLiteral("the screen reader counts %1 characters, the reply has %2")
                            .arg(m_reader.characterCount())
                            .arg(shownSize)));
    // A click into the last line: its caret move is told after everything the
    // flood made the window tell.
    const QPoint last = m_reader.characterRect(shownSize - 2).center();
    const qint64 floodMs = flood.elapsed();
    QVERIFY(m_desktop.xdotool({QStringLiteral("mousemove"), QString::number(last.x()), QString::number(last.y()),
                               QStringLiteral("click"), QStringLiteral("1")}));
    std::size_t clickAt = 0;
    QVERIFY2(until(QStringLiteral("the click's caret move to be heard"),
                   [&] {
                       const auto &heard = m_reader.heard();
                       for (clickAt = 0; clickAt < heard.size(); ++clickAt) {
                           // The move to the start, as ShowCatalog cleared the pane, may be heard first.
                           if (heard[clickAt].kind == AccessibilityReader::Heard::CaretMoved &&
                               heard[clickAt].role == AccessibilityReader::textRole() && heard[clickAt].value > 0)
                               return true;
                       }
                       return false;
                   }),
             "the click into the pane moved no caret");
    int valueChanges = 0;
    for (std::size_t i = 0; i < clickAt; ++i)
        valueChanges += m_reader.heard()[i].kind == AccessibilityReader::Heard::ValueChanged &&
                        m_reader.heard()[i].role == AccessibilityReader::scrollBarRole();
    qInfo("%d changes of the scroll bar's value in a flood of %lld ms", valueChanges, floodMs);
    QVERIFY2(valueChanges >= 1, "the scroll bar never followed the flood");
    // At most one in 400 ms, the first at once and the last when the flood stops.
    QVERIFY2(
        valueChanges <= floodMs / 400 + 2,
        qPrintable(QStringLiteral("%1 changes of the scroll bar's value in %2 ms").arg(valueChanges).arg(floodMs)));
}

// A key that moves the caret and scrolls: a screen reader judges the caret's
// move by the key it saw last, so the move is told before the scroll bar's.
void PaneAccessibility::keysTellTheCaretBeforeTheScrollBar()
{
    const int count = m_reader.characterCount();
    QVERIFY(count > 0);
    QCOMPARE(m_reader.focusedName(m_quillet.pid()), kPaneName);
    QStringList misread;
    // The caret where each key puts it; -1: wherever a page up puts it.
    const std::pair<QString, int> keys[] = {
        {QStringLiteral("ctrl+Home"), 0}, {QStringLiteral("ctrl+End"), count}, {QStringLiteral("Prior"), -1}};
    for (const auto &[key, caret] : keys) {
        m_reader.forgetHeard();
        QVERIFY(m_desktop.xdotool({QStringLiteral("key"), key}));
        auto isPanes = [](const AccessibilityReader::Heard &heard) {
            return heard.kind == AccessibilityReader::Heard::CaretMoved
                       ? heard.role == AccessibilityReader::textRole()
                       : heard.role == AccessibilityReader::scrollBarRole();
        };
        // Both told: the caret where the key put it, and the scroll bar.
        auto both = [&] {
            bool caretTold = false;
            bool scrollTold = false;
            for (const AccessibilityReader::Heard &heard : m_reader.heard()) {
                caretTold = caretTold || (heard.kind == AccessibilityReader::Heard::CaretMoved && isPanes(heard) &&
                                          (caret < 0 || int(heard.value) == caret));
                scrollTold = scrollTold || (heard.kind == AccessibilityReader::Heard::ValueChanged && isPanes(heard));
            }
            return caretTold && scrollTold;
        };
        QVERIFY2(until(key + QStringLiteral(" to move the caret and scroll"), both),
                 qPrintable(key + QStringLiteral(" did not move the caret and scroll")));
        QStringList order;
        for (const AccessibilityReader::Heard &heard : m_reader.heard()) {
            if (isPanes(heard))
                order << (heard.kind == AccessibilityReader::Heard::CaretMoved
                              ? QStringLiteral("caret %1").arg(qint64(heard.value))
                              : QStringLiteral("scroll bar %1").arg(qint64(heard.value)));
        }
        qInfo("after %s: %s", qPrintable(key), qPrintable(order.join(QStringLiteral(", "))));
        const bool caretFirst = caret < 0 ? order.first().startsWith(QStringLiteral("caret "))
                                          : order.first() == QStringLiteral("caret %1").arg(caret);
        if (!caretFirst)
            misread << key + QStringLiteral(" was told as: ") + order.join(QStringLiteral(", "));
    }
    QVERIFY2(misread.isEmpty(), qPrintable(misread.join(QStringLiteral("; "))));
}

// The keyboard passes through the pane as through any text box of a form.
void PaneAccessibility::tabAndShiftTabLeaveThePane()
{
    const QString text = m_reader.text(0, 200);
    QCOMPARE(m_reader.focusedName(m_quillet.pid()), kPaneName);
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
    QVERIFY2(focusMoves(QStringLiteral("Tab to move the focus"), kPaneName, false), "Tab left the focus in the pane");
    const QString next = m_reader.focusedName(m_quillet.pid());
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("shift+Tab")}));
    QVERIFY2(focusMoves(QStringLiteral("Shift+Tab to bring the focus back"), kPaneName),
             qPrintable(QStringLiteral("Shift+Tab from \"%1\" did not come back to the pane").arg(next)));
    QVERIFY(m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("shift+Tab")}));
    QVERIFY2(focusMoves(QStringLiteral("Shift+Tab to move the focus"), kPaneName, false),
             "Shift+Tab left the focus in the pane");
    QCOMPARE(m_reader.text(0, 200), text);
}

void PaneAccessibility::answersPastTheBoundKeepTheProgramOnTheBus()
{
    // A reply longer than one answer may carry, with a screen reader
    // listening for every change of text: the text comes up to the bound,
    // the count and the lines at the caret stay true, and Clear tells the
    // listener of the removal with the program still on the bus.
    QString error;
    QVERIFY2(m_reader.listenForTextChanges(error), qPrintable(error));
    QVERIFY2(askWithShowCatalog(error), qPrintable(error));
    const QByteArray reply = giantLine(12000000) + "\r\n<Last/>";
    const QString shown = QString::fromLatin1(reply).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_reader.forgetTextChanges();
    m_server.send(reply);
    QVERIFY2(counted(shown.size()) && m_reader.characterCount() == shown.size(),
             qPrintable(QStringLiteral("the screen reader counts %1 characters, the reply has %2")
                            .arg(m_reader.characterCount())
                            .arg(shown.size())));
    QVERIFY2(m_reader.text(0, -1) == shown.left(kTextBound),
             "the whole text asked for is not the text up to the bound");
    QCOMPARE(m_reader.text(int(shown.size()) - 12, int(shown.size())), shown.right(12));
    QVERIFY2(
        until(QStringLiteral("the listener to hear of the reply"), [&] { return !m_reader.textChanges().empty(); }),
        "the listener heard nothing");
    for (const AccessibilityReader::TextChange &change : m_reader.textChanges())
        QVERIFY2(change.text.size() <= 4096,
                 qPrintable(QStringLiteral("a change carries %1 characters").arg(change.text.size())));

    // The caret at the end, as Ctrl+End puts it: the line there is the last one.
    QVERIFY(m_reader.setCaret(int(shown.size())));
    QVERIFY2(until(QStringLiteral("the caret to move to the end"), [&] { return m_reader.caret() == shown.size(); }),
             "the caret did not move");
    const AccessibilityReader::Unit last = m_reader.lineAt(m_reader.caret());
    QCOMPARE(last.text, QStringLiteral("<Last/>"));
    QCOMPARE(last.end, int(shown.size()));

    m_reader.forgetTextChanges();
    QVERIFY2(press(QStringLiteral("Clear"), AccessibilityReader::Role::PushButton, error), qPrintable(error));
    QVERIFY2(until(QStringLiteral("Clear to empty the pane"), [&] { return m_reader.characterCount() == 0; }),
             "Clear left text in the pane");
    QVERIFY2(until(QStringLiteral("the listener to hear of the removal"),
                   [&] {
                       for (const AccessibilityReader::TextChange &change : m_reader.textChanges()) {
                           if (!change.inserted && change.offset == 0 && shown.startsWith(change.text))
                               return true;
                       }
                       return false;
                   }),
             "the listener was not told of the removal");
    QVERIFY2(m_reader.isRegistered(m_quillet.pid()), "the program is gone from the accessibility registry");
    QVERIFY2(m_reader.findText(
                 m_quillet.pid(), kPaneName, [this] { return running(); }, error),
             qPrintable(error));
    QCOMPARE(m_reader.characterCount(), 0);
    QVERIFY2(m_quillet.isRunning(), qPrintable(m_quillet.report()));
}

void PaneAccessibility::cleanupTestCase()
{
    m_quillet.stop();
    m_desktop.stop();
}

QTEST_GUILESS_MAIN(PaneAccessibility)
#include "tst_pane_accessibility.moc"
