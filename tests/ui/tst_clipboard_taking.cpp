#include "DesktopSession.h"
#include "SelectionAnswers.h"
#include "TextPane.h"
#include "Waiting.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

// Other programs taking a long Clip and a long selection over the real X
// clipboard: a virtual X server with a window manager, a pane in this process
// on it, and as takers xclip and a requester that goes through the protocol a
// step at a time, so that the pane can change between the pieces of an
// answer. The test brings up the desktop and runs the checks in a child
// process on it.
namespace {

constexpr char kCheckArgument[] = "--on-desktop";
constexpr int kWaitMs = 30000;
// Longer than a text the pane leaves Qt to hand over (a mebi-character).
constexpr qsizetype kLong = (qsizetype(1) << 20) * 5 / 4;

QString repeated(const QString &pattern, qsizetype atLeast)
{
    QString text;
    text.reserve(atLeast + pattern.size());
    while (text.size() < atLeast)
        text += pattern;
    return text;
}

// Where two byte strings part, for a failure message.
QByteArray difference(const QByteArray &got, const QByteArray &expected)
{
    qsizetype at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return "got " + QByteArray::number(got.size()) + " bytes, expected " + QByteArray::number(expected.size()) +
           ", first difference at byte " + QByteArray::number(at) + ": got '" + got.mid(at, 16).toHex(' ') +
           "', expected '" + expected.mid(at, 16).toHex(' ') + "'";
}

struct FreeEvent {
    void operator()(xcb_generic_event_t *event) const { std::free(event); }
};
using Event = std::unique_ptr<xcb_generic_event_t, FreeEvent>;

// Another program asking for a selection, a step of the protocol at a time,
// on an X connection of its own; between steps this process's event loop runs,
// so the pane's window answers as it would any other program.
class Requester {
public:
    explicit Requester(const char *selection) : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_selection = std::strcmp(selection, "PRIMARY") == 0 ? xcb_atom_t(XCB_ATOM_PRIMARY) : atom(selection);
        m_property = atom("QUILLET_TAKEN");
        m_incr = atom("INCR");
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    ~Requester() { leave(); }
    Requester(const Requester &) = delete;
    Requester &operator=(const Requester &) = delete;

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return atom;
    }

    void ask(xcb_atom_t target)
    {
        xcb_convert_selection(m_connection, m_window, m_selection, target, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
    }
    // MULTIPLE: the targets, each into a property of its own, listed in ours.
    void askForEach(const std::vector<xcb_atom_t> &targets)
    {
        std::vector<xcb_atom_t> pairs;
        for (std::size_t i = 0; i < targets.size(); ++i)
            pairs.insert(pairs.end(), {targets[i], atom(("QUILLET_TAKEN_" + std::to_string(i)).c_str())});
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, m_property, atom("ATOM_PAIR"), 32,
                            uint32_t(pairs.size()), pairs.data());
        ask(atom("MULTIPLE"));
    }

    // The owner's notification: where the answer is, XCB_NONE for none;
    // nothing when it never came.
    std::optional<xcb_atom_t> answer()
    {
        const Event notification = waitFor(
            [](const xcb_generic_event_t *event) { return (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY; });
        if (!notification)
            return std::nullopt;
        return reinterpret_cast<const xcb_selection_notify_event_t *>(notification.get())->property;
    }

    // Reads the answer's property and deletes it, which asks for the next piece.
    QByteArray take(xcb_atom_t *type = nullptr)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
            nullptr);
        QByteArray bytes;
        if (reply) {
            bytes = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
            if (type)
                *type = reply->type;
        }
        std::free(reply);
        xcb_flush(m_connection);
        return bytes;
    }
    bool isIncremental(xcb_atom_t type) const { return type == m_incr; }

    // The next INCR piece once it is written; empty at the end, nothing when
    // none came.
    std::optional<QByteArray> nextPiece()
    {
        const Event written = waitFor([this](const xcb_generic_event_t *event) {
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            return change->atom == m_property && change->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!written)
            return std::nullopt;
        return take();
    }
    // Every piece that is still to come.
    std::optional<QByteArray> rest()
    {
        QByteArray all;
        for (;;) {
            const std::optional<QByteArray> piece = nextPiece();
            if (!piece)
                return std::nullopt;
            if (piece->isEmpty())
                return all;
            all += *piece;
        }
    }

    // Goes away as a program that quits does: its window with it.
    void leave()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
        m_connection = nullptr;
    }

private:
    template <typename Match> Event waitFor(Match match)
    {
        Event found;
        // What was found says whether it came: the wait's own answer adds nothing.
        waitUntil(QStringLiteral("the clipboard's owner to answer"), [&] {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                Event owned(event);
                if (match(event)) {
                    found = std::move(owned);
                    return true;
                }
            }
            return xcb_connection_has_error(m_connection) != 0;
        });
        return found;
    }

    xcb_connection_t *m_connection;
    xcb_atom_t m_selection = XCB_NONE;
    xcb_atom_t m_property = XCB_NONE;
    xcb_atom_t m_incr = XCB_NONE;
    xcb_window_t m_window = XCB_NONE;
};

// xclip, started at once; what it printed once it has ended.
class Xclip {
public:
    explicit Xclip(const QStringList &arguments)
    {
        m_process.start(QStringLiteral("xclip"), QStringList{QStringLiteral("-o")} + arguments);
    }
    bool ended() const { return m_process.state() == QProcess::NotRunning; }
    QByteArray output() { return m_process.readAllStandardOutput(); }
    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
};

void fill(TextPane &pane, const QStringList &parts)
{
    for (const QString &part : parts) {
        const bool latin1 = std::all_of(part.begin(), part.end(), [](QChar c) { return c.unicode() <= 0xff; });
        if (latin1)
            pane.appendText(QLatin1StringView(part.toLatin1()));
        else
            pane.appendText(part);
    }
}

} // namespace

// ---- On the desktop ------------------------------------------------------------

class ClipboardTakingOnDesktop : public QObject {
    Q_OBJECT

private slots:
    void otherProgramsGetThePaneText_data();
    void otherProgramsGetThePaneText();
    void anAnswerUnderWayKeepsWhatWasCopied();
    void aTakerThatGoesAwayEndsItsAnswer();
    void targetsWithoutTextAreRefused_data();
    void targetsWithoutTextAreRefused();
};

void ClipboardTakingOnDesktop::otherProgramsGetThePaneText_data()
{
    QTest::addColumn<QStringList>("parts"); // appended in turn, as Latin-1 where they can be

    QTest::newRow("Latin-1 chunks with NUL and CR LF") << QStringList{
        repeated(QStringLiteral("<Row>Zo\u00eb caf\u00e9 \u00ff") + QChar(u'\0') + QStringLiteral(" x\r\n"), kLong)};
    QTest::newRow("UTF-16 chunks with NUL and CR LF") << QStringList{
        repeated(QStringLiteral("<Row>\u20ac \u6f22\u5b57 ") + QChar(u'\0') + QStringLiteral("\r\n"), kLong)};
    // Chunks hold an even number of units: after one unit, every chunk ends
    // between the halves of a pair.
    QTest::newRow("surrogate pairs cut by chunk ends")
        << QStringList{QStringLiteral("a") + repeated(QString::fromUtf8("\xf0\x9f\x98\x80"), kLong)};
    QTest::newRow("Latin-1 and UTF-16 in turn, with halves of pairs alone")
        << QStringList{repeated(QStringLiteral("latin \u00e9\r\n"), kLong / 2),
                       repeated(QString::fromUtf8("wide \xe2\x82\xac\xf0\x9f\x98\x80\n"), kLong / 2) + QChar(0xd83d),
                       repeated(QStringLiteral("b latin\n"), kLong / 2),
                       QChar(0xde00) + repeated(QStringLiteral("\u20ac"), kLong / 2)};
}

void ClipboardTakingOnDesktop::otherProgramsGetThePaneText()
{
    QFETCH(QStringList, parts);
    TextPane pane;
    fill(pane, parts);
    const QString text = parts.join(QString());
    QCOMPARE(pane.length(), text.size());
    pane.selectAllAndCopy();

    // Every taker asks at once, before this process has had a turn since the Clip.
    const QByteArray utf8 = text.toUtf8();
    const QByteArray latin1 = text.toLatin1();
    struct Taking {
        QStringList arguments;
        QByteArray expected;
    };
    const std::vector<Taking> takings = {
        {{QStringLiteral("-selection"), QStringLiteral("clipboard")}, utf8},
        {{QStringLiteral("-selection"), QStringLiteral("primary")}, utf8},
        {{QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
          QStringLiteral("text/plain")},
         utf8},
        {{QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
          QStringLiteral("text/plain;charset=utf-8")},
         utf8},
        {{QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), QStringLiteral("STRING")},
         latin1},
        {{QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-t"), QStringLiteral("TEXT")},
         latin1},
    };
    std::vector<std::unique_ptr<Xclip>> takers;
    for (const Taking &taking : takings)
        takers.push_back(std::make_unique<Xclip>(taking.arguments));
    QVERIFY2(waitUntil(QStringLiteral("every xclip to get its answer"),
                       [&] { return std::all_of(takers.begin(), takers.end(), [](auto &t) { return t->ended(); }); }),
             "xclip did not get an answer");
    for (std::size_t i = 0; i < takings.size(); ++i) {
        const QByteArray got = takers[i]->output();
        QVERIFY2(got == takings[i].expected, qPrintable(takings[i].arguments.join(u' ') + QStringLiteral(": ") +
                                                        QString::fromLatin1(difference(got, takings[i].expected)) +
                                                        QString::fromLocal8Bit(takers[i]->errors())));
    }
}

void ClipboardTakingOnDesktop::anAnswerUnderWayKeepsWhatWasCopied()
{
    auto pane = std::make_unique<TextPane>();
    const QString copied = repeated(QString::fromUtf8("<Copied>Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80\n"), kLong * 2);
    pane->appendText(copied);
    pane->selectAllAndCopy();
    Requester fromClipboard("CLIPBOARD");
    Requester fromSelection("PRIMARY");
    QByteArray first[2];
    Requester *requesters[2] = {&fromClipboard, &fromSelection};
    for (int i = 0; i < 2; ++i) {
        Requester &requester = *requesters[i];
        requester.ask(requester.atom("UTF8_STRING"));
        const std::optional<xcb_atom_t> property = requester.answer();
        QVERIFY2(property && *property != XCB_NONE, "no answer to UTF8_STRING");
        xcb_atom_t type = XCB_NONE;
        requester.take(&type);
        QVERIFY2(requester.isIncremental(type), "a long text not in pieces");
        const std::optional<QByteArray> piece = requester.nextPiece();
        QVERIFY(piece && !piece->isEmpty() && piece->size() < copied.toUtf8().size());
        first[i] = *piece;
    }

    // The pane moves on while both answers are under way: text arrives, the
    // tester types, Clips again, and the pane goes.
    pane->appendText(QStringLiteral("arrived later\n"));
    pane->setCaretPosition(0);
    pane->insertText(QStringLiteral("typed"));
    const QString second = pane->text();
    pane->selectAllAndCopy();
    pane.reset();

    for (int i = 0; i < 2; ++i) {
        const std::optional<QByteArray> rest = requesters[i]->rest();
        QVERIFY2(rest, "the answer stopped");
        QVERIFY2(first[i] + *rest == copied.toUtf8(),
                 qPrintable(QString::fromLatin1(difference(first[i] + *rest, copied.toUtf8()))));
    }
    // A taker asking now gets the second Clip.
    Xclip taker({QStringLiteral("-selection"), QStringLiteral("clipboard")});
    QVERIFY(waitUntil(QStringLiteral("xclip to get its answer"), [&] { return taker.ended(); }));
    const QByteArray got = taker.output();
    QVERIFY2(got == second.toUtf8(), qPrintable(QString::fromLatin1(difference(got, second.toUtf8()))));
}

void ClipboardTakingOnDesktop::aTakerThatGoesAwayEndsItsAnswer()
{
    TextPane pane;
    const QString text = repeated(QStringLiteral("<Left>half taken\n"), kLong * 2);
    pane.appendText(text);
    pane.selectAllAndCopy();
    // The tests before: their answers end with their takers' windows.
    QVERIFY(waitUntil(QStringLiteral("the answers before to end"),
                      [] { return SelectionAnswers::answersUnderWay() == 0; }));

    Requester leaving("CLIPBOARD");
    leaving.ask(leaving.atom("UTF8_STRING"));
    QVERIFY(leaving.answer().value_or(XCB_NONE) != XCB_NONE);
    leaving.take();
    QVERIFY(leaving.nextPiece().value_or(QByteArray()).size() > 0);
    QCOMPARE(SelectionAnswers::answersUnderWay(), 1);
    leaving.leave();
    // Its answer ends with its window, long before the answer's patience would.
    QTRY_COMPARE_WITH_TIMEOUT(SelectionAnswers::answersUnderWay(), 0, kWaitMs / 2);

    Xclip taker({QStringLiteral("-selection"), QStringLiteral("clipboard")});
    QVERIFY(waitUntil(QStringLiteral("xclip to get its answer"), [&] { return taker.ended(); }));
    const QByteArray got = taker.output();
    QVERIFY2(got == text.toUtf8(), qPrintable(QString::fromLatin1(difference(got, text.toUtf8()))));
}

void ClipboardTakingOnDesktop::targetsWithoutTextAreRefused_data()
{
    QTest::addColumn<QByteArrayList>("targets"); // more than one: as MULTIPLE
    QTest::addColumn<bool>("answered");

    QTest::newRow("COMPOUND_TEXT") << QByteArrayList{"COMPOUND_TEXT"} << false;
    QTest::newRow("image/png") << QByteArrayList{"image/png"} << false;
    // Qt would make every one of them on the window's thread.
    QTest::newRow("MULTIPLE of UTF8_STRING and STRING") << QByteArrayList{"UTF8_STRING", "STRING"} << false;
    QTest::newRow("TARGETS, which Qt answers") << QByteArrayList{"TARGETS"} << true;
}

void ClipboardTakingOnDesktop::targetsWithoutTextAreRefused()
{
    QFETCH(QByteArrayList, targets);
    QFETCH(bool, answered);
    TextPane pane;
    pane.appendText(repeated(QStringLiteral("<Refused/>\n"), kLong));
    pane.selectAllAndCopy();

    Requester requester("CLIPBOARD");
    if (targets.size() == 1) {
        requester.ask(requester.atom(targets.front().constData()));
    } else {
        std::vector<xcb_atom_t> atoms;
        for (const QByteArray &target : targets)
            atoms.push_back(requester.atom(target.constData()));
        requester.askForEach(atoms);
    }
    const std::optional<xcb_atom_t> property = requester.answer();
    QVERIFY2(property, "no notification at all");
    if (!answered) {
        QCOMPARE(*property, xcb_atom_t(XCB_NONE));
        return;
    }
    QVERIFY(*property != XCB_NONE);
    xcb_atom_t type = XCB_NONE;
    const QByteArray list = requester.take(&type);
    QCOMPARE(type, xcb_atom_t(XCB_ATOM_ATOM));
    const xcb_atom_t utf8String = requester.atom("UTF8_STRING");
    bool listsUtf8 = false;
    for (qsizetype at = 0; at + 4 <= list.size(); at += 4)
        listsUtf8 = listsUtf8 || std::memcmp(list.constData() + at, &utf8String, 4) == 0;
    QVERIFY2(listsUtf8, "TARGETS without UTF8_STRING");
}

// ---- The desktop around it -------------------------------------------------------

class ClipboardTaking : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void takingOnARealDesktop();

private:
    QTemporaryDir m_home;
    DesktopSession m_desktop;
};

void ClipboardTaking::initTestCase()
{
    QStringList missing;
    for (const char *tool : {"Xvfb", "openbox", "xclip"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    }
    if (!missing.isEmpty())
        QSKIP(qPrintable("needs " + missing.join(QStringLiteral(", ")) +
                         " (packages xvfb, openbox, xclip; see scripts/install-deps)"));
    QVERIFY(m_home.isValid());
    QString error;
    const QString source = qEnvironmentVariable("QUILLET_SOURCE_DIR");
    QVERIFY2(m_desktop.start(source + QStringLiteral("/tests/support/openbox-rc.xml"), error), qPrintable(error));
}

void ClipboardTaking::cleanupTestCase()
{
    m_desktop.stop();
}

void ClipboardTaking::takingOnARealDesktop()
{
    QProcessEnvironment environment = m_desktop.environment(m_home.path());
    // Nothing here is read by a screen reader; the checks need no session bus.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    QProcess check;
    check.setProcessEnvironment(environment);
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kCheckArgument)});
    QVERIFY2(check.waitForStarted(), "the check on the desktop did not start");
    check.waitForFinished(-1);
    const QByteArray output = check.readAll();
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    std::fflush(stdout);
    QCOMPARE(check.exitStatus(), QProcess::NormalExit);
    QCOMPARE(check.exitCode(), 0);
}

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], kCheckArgument) == 0) {
        QApplication application(argc, argv);
        QStringList arguments = QCoreApplication::arguments();
        arguments.removeAt(1);
        ClipboardTakingOnDesktop check;
        return QTest::qExec(&check, arguments);
    }
    QCoreApplication application(argc, argv);
    ClipboardTaking test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clipboard_taking.moc"
