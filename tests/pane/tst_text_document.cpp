/*
 * Checks what TextDocument tells its listeners. A Recorder registers itself as a Listener, checks
 * each textChanging/textChanged pair as it comes, and writes one Heard entry to a shared log when
 * a change is told as done; it also counts finished steps, fills and long edits that ended. The
 * tests run actions on a document and compare the log with expected entries of cause, position,
 * removed and inserted length. Since a Recorder removes itself in its destructor, each test
 * declares it after the document, so it is destroyed first.
 */
#include "TextDocument.h"

#include <QTest>

#include <functional>
#include <vector>

namespace {

using Cause = TextDocument::Cause;

// One change as a listener heard it; `listener` tells apart Recorders that share a log, and the
// defaulted == lets QCOMPARE compare whole logs.
struct Heard {
    int listener;
    Cause cause;
    qsizetype position;
    qsizetype removed;
    qsizetype inserted;
    bool operator==(const Heard &) const = default;
};

// What a listener heard, checked as it hears it: each change is announced
// before it is made and told once after, with the same range, and the
// document stands as the range says at each point.
class Recorder final : public TextDocument::Listener {
public:
    // Registers at once, so it hears every change made after it is built; the document must
    // outlive it.
    Recorder(TextDocument &document, int id, std::vector<Heard> &log) : m_document(document), m_id(id), m_log(log)
    {
        m_document.addListener(this);
    }
    ~Recorder() override { m_document.removeListener(this); }

    // Rejects nesting and a range outside the current text, then keeps the length and change to
    // check against the matching textChanged. A failed QVERIFY here records the failure and
    // returns from this callback only.
    void textChanging(const TextDocument::Change &change) override
    {
        QVERIFY2(!m_changing, "a change began inside another");
        QVERIFY(change.position >= 0 && change.position + change.removed <= m_document.length());
        m_changing = true;
        m_lengthBefore = m_document.length();
        m_pending = change;
    }
    // The length must have moved by inserted minus removed: "hello" with 1..3 replaced by "XYZ"
    // goes from 5 to 5 - 2 + 3 = 6.
    void textChanged(const TextDocument::Change &change) override
    {
        QVERIFY2(m_changing, "a change told without its start");
        m_changing = false;
        QCOMPARE(change.position, m_pending.position);
        QCOMPARE(change.removed, m_pending.removed);
        QCOMPARE(int(change.cause), int(m_pending.cause));
        QCOMPARE(m_document.length(), m_lengthBefore - change.removed + change.inserted);
        m_log.push_back({m_id, change.cause, change.position, change.removed, change.inserted});
    }
    // Steps, fills and ended long edits are only counted or kept for the tests to inspect; they
    // are not logged as changes.
    void stepDone(const TextDocument::Step &step) override { steps.push_back(step); }
    void filled() override { ++fills; }
    void longEditEnded() override { ++longEditsEnded; }

    std::vector<TextDocument::Step> steps;
    int fills = 0;
    int longEditsEnded = 0;

private:
    TextDocument &m_document;
    int m_id;
    std::vector<Heard> &m_log;
    bool m_changing = false;
    qsizetype m_lengthBefore = 0;
    TextDocument::Change m_pending{};
};

using Action = std::function<void(TextDocument &)>;
using HeardList = std::vector<Heard>;

// Entries built here carry listener 0, the id every single-Recorder test gives its Recorder.
Heard heard(Cause cause, qsizetype position, qsizetype removed, qsizetype inserted)
{
    return {0, cause, position, removed, inserted};
}

} // namespace

// Both types are declared as metatypes so QTest can hold them in data columns.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(HeardList)

// The document's listeners: every change of the text reported once, in the
// order made, with its range, to every listener in the order they came.
class TestTextDocument : public QObject {
    Q_OBJECT

private slots:
    void eachChangeIsToldOnceWithItsRange_data();
    void eachChangeIsToldOnceWithItsRange();
    void aLongEditIsToldSliceBySliceEndToEnd();
    void aCancelledLongEditIsToldAsItsTakingBack();
    void listenersHearInTheOrderTheyCame();
    void receivedTextStopsAtTheBoundAndSaysSoOnce();
};

void TestTextDocument::eachChangeIsToldOnceWithItsRange_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<Action>("action");
    QTest::addColumn<HeardList>("expected");
    QTest::addColumn<QString>("result");

    // "cde" goes in at 2, the end of "ab", and "f" at 5, the end after that.
    QTest::newRow("received text") << QStringLiteral("ab") << Action([](TextDocument &d) {
        d.appendText(QStringLiteral("cde"));
        d.appendText(QLatin1StringView("f"));
    }) << HeardList{heard(Cause::Received, 2, 0, 3), heard(Cause::Received, 5, 0, 1)}
                                   << QStringLiteral("abcdef");
    // Selection 1..3 is "el"; the insert is told as one change removing 2 and inserting 3 at
    // position 1.
    QTest::newRow("an edit of the selection") << QStringLiteral("hello") << Action([](TextDocument &d) {
        d.setSelection(1, 3);
        d.insertText(EditText(QStringLiteral("XYZ")));
    }) << HeardList{heard(Cause::Edit, 1, 2, 3)}
                                              << QStringLiteral("hXYZlo");
    // An undo is told as the reverse of its step: at 1, the 3 inserted characters out and the 2
    // removed ones back.
    QTest::newRow("undo and redo") << QStringLiteral("hello") << Action([](TextDocument &d) {
        d.replaceRange(1, 3, QStringLiteral("XYZ"));
        d.undo();
        d.redo();
        d.undo();
    })
                                   << HeardList{heard(Cause::Edit, 1, 2, 3), heard(Cause::Undo, 1, 3, 2),
                                                heard(Cause::Redo, 1, 2, 3), heard(Cause::Undo, 1, 3, 2)}
                                   << QStringLiteral("hello");
    // setText is told as a reset of the whole old text: 5 removed from 0 and the new length
    // inserted.
    QTest::newRow("a reset") << QStringLiteral("hello")
                             << Action([](TextDocument &d) { d.setText(QStringLiteral("new")); })
                             << HeardList{heard(Cause::Reset, 0, 5, 3)} << QStringLiteral("new");
    QTest::newRow("a clear") << QStringLiteral("hello") << Action([](TextDocument &d) { d.setText(QString()); })
                             << HeardList{heard(Cause::Reset, 0, 5, 0)} << QString();
    // The insert makes "<ab", so ">" is received at 3; the empty deleteSelection is not told at
    // all.
    QTest::newRow("received text after an edit") << QStringLiteral("ab") << Action([](TextDocument &d) {
        d.setCaretPosition(0);
        d.insertText(EditText(QStringLiteral("<")));
        d.appendText(QStringLiteral(">"));
        d.deleteSelection(); // nothing selected: nothing changes
    }) << HeardList{heard(Cause::Edit, 0, 0, 1), heard(Cause::Received, 3, 0, 1)}
                                                 << QStringLiteral("<ab>");
    // Read-only, the tester's edits, undo and redo change nothing; received
    // text still goes in, and the undo steps are there again afterwards.
    QTest::newRow("read-only") << QStringLiteral("hello") << Action([](TextDocument &d) {
        // The H edit and its undo are heard before read-only; while read-only the redo, replace,
        // insert and delete are not told, the received "!" is, and the later redo brings the H
        // back.
        d.replaceRange(0, 1, QStringLiteral("H"));
        d.undo();
        d.setReadOnly(true);
        d.redo();
        d.replaceRange(0, 1, QStringLiteral("J"));
        d.setSelection(1, 3);
        d.insertText(EditText(QStringLiteral("XY")));
        d.deleteSelection();
        d.appendText(QStringLiteral("!"));
        d.setReadOnly(false);
        d.redo();
    })
                               << HeardList{heard(Cause::Edit, 0, 1, 1), heard(Cause::Undo, 0, 1, 1),
                                            heard(Cause::Received, 5, 0, 1), heard(Cause::Redo, 0, 1, 1)}
                               << QStringLiteral("Hello!");
}

void TestTextDocument::eachChangeIsToldOnceWithItsRange()
{
    QFETCH(QString, start);
    QFETCH(Action, action);
    QFETCH(HeardList, expected);
    QFETCH(QString, result);

    // The starting text is set before the Recorder exists, so its reset is not in the log.
    TextDocument document;
    document.setText(start);
    std::vector<Heard> log;
    Recorder recorder(document, 0, log);
    action(document);
    QCOMPARE(log, expected);
    QCOMPARE(document.text(), result);
}

void TestTextDocument::aLongEditIsToldSliceBySliceEndToEnd()
{
    TextDocument document;
    document.setText(QStringLiteral("abcd"));
    std::vector<Heard> log;
    Recorder recorder(document, 0, log);
    // 3 << 20 is 3,145,728 characters, enough that the insert goes in over several slices.
    const QString pasted(qsizetype(3) << 20, u'p');
    document.setSelection(1, 3);
    document.insertText(EditText(pasted));
    QVERIFY(document.isBusy());
    QVERIFY(QTest::qWaitFor([&] { return !document.isBusy(); }, 600'000));

    // The removal first, then the slices one after another, each where the
    // one before it ended, together the whole paste.
    QVERIFY(log.size() > 2);
    // The first entry removes "bc" at 1 and inserts nothing; the pasted text comes only in the
    // slices after it.
    QCOMPARE(log.front(), heard(Cause::Edit, 1, 2, 0));
    // Each slice must start where the last one ended, beginning at 1; after the loop next - 1 is
    // the total put in by slices.
    qsizetype next = 1;
    for (std::size_t i = 1; i < log.size(); ++i) {
        QCOMPARE(int(log[i].cause), int(Cause::Slice));
        QCOMPARE(log[i].position, next);
        QCOMPARE(log[i].removed, 0);
        QVERIFY(log[i].inserted > 0);
        next += log[i].inserted;
    }
    QCOMPARE(next - 1, pasted.size());
    QCOMPARE(document.text(), QStringLiteral("a") + pasted + QStringLiteral("d"));
    QCOMPARE(recorder.longEditsEnded, 1);
    // The edit as a whole is one step, told once it is all in.
    QCOMPARE(recorder.steps.size(), std::size_t(1));
    QCOMPARE(recorder.steps[0].position, 1);
    QCOMPARE(recorder.steps[0].removedHead, QStringLiteral("bc"));
    // The step carries only the start of the inserted text, kToldCharacters + 1 characters of it,
    // while the removed text "bc" is given in full.
    QCOMPARE(recorder.steps[0].insertedHead.size(), TextDocument::kToldCharacters + 1);
    QCOMPARE(document.caretPosition(), 1 + pasted.size());
}

void TestTextDocument::aCancelledLongEditIsToldAsItsTakingBack()
{
    TextDocument document;
    document.setText(QStringLiteral("abcd"));
    std::vector<Heard> log;
    Recorder recorder(document, 0, log);
    document.setSelection(1, 3);
    // 64 << 20 characters make it likely that the edit is still going when the first slice has
    // been heard.
    document.insertText(EditText(QString(qsizetype(64) << 20, u'p')));
    // Waits for at least one slice after the removal entry before cancelling.
    QVERIFY(QTest::qWaitFor([&] { return log.size() > 1; }, 600'000));
    document.cancelLongEdit();
    QVERIFY(!document.isBusy());
    qsizetype done = 0;
    // Adds the slices between the first entry, the removal, and the last, the cancel.
    for (std::size_t i = 1; i + 1 < log.size(); ++i)
        done += log[i].inserted;
    // The cancel is told as one change at 1 that takes out every sliced character and puts back
    // the 2 removed ones, "bc".
    QCOMPARE(log.back(), heard(Cause::Cancel, 1, done, 2));
    QCOMPARE(document.text(), QStringLiteral("abcd"));
    QCOMPARE(recorder.longEditsEnded, 1);
    // A cancelled long edit leaves no step behind.
    QVERIFY(recorder.steps.empty());
}

void TestTextDocument::listenersHearInTheOrderTheyCame()
{
    TextDocument document;
    std::vector<Heard> log;
    Recorder first(document, 1, log);
    Recorder second(document, 2, log);
    document.appendText(QStringLiteral("ab"));
    document.replaceRange(0, 1, QStringLiteral("x"));
    // Each change reaches listener 1 and then 2 before the next change is told to either.
    const std::vector<Heard> expected{{1, Cause::Received, 0, 0, 2},
                                      {2, Cause::Received, 0, 0, 2},
                                      {1, Cause::Edit, 0, 1, 1},
                                      {2, Cause::Edit, 0, 1, 1}};
    QCOMPARE(log, expected);
}

void TestTextDocument::receivedTextStopsAtTheBoundAndSaysSoOnce()
{
    TextDocument document;
    // With room for 5, "abcdefg" goes in as "abcde" and is told as 5 inserted; the later "h" finds
    // no room and is not told, and fills counts the filling once.
    document.setCapacity(5);
    std::vector<Heard> log;
    Recorder recorder(document, 0, log);
    document.appendText(QStringLiteral("abcdefg"));
    document.appendText(QStringLiteral("h"));
    QCOMPARE(log, HeardList{heard(Cause::Received, 0, 0, 5)});
    QCOMPARE(recorder.fills, 1);
    QVERIFY(document.isFull());
    // A clear makes room again.
    document.setText(QString());
    // After the clear the reset entry is logged, and received text is taken and told again from 0.
    document.appendText(QStringLiteral("ij"));
    QCOMPARE(log.back(), heard(Cause::Received, 0, 0, 2));
    QCOMPARE(document.text(), QStringLiteral("ij"));
}

QTEST_GUILESS_MAIN(TestTextDocument)
#include "tst_text_document.moc"
