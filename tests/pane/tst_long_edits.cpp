/*
 * Drives a TextPane through the system clipboard with texts of several megabytes, checking paste,
 * copy, cut, undo, redo and cancel. Each test starts an edit and either checks isBusy() at once,
 * to show the edit is still under way, or waits with waitUntilDone until it clears, and then
 * compares the text, caret and selection with what was there. init empties the clipboard before
 * every test, so no paste can pick up text left by an earlier test. The last two tests show that
 * text received during a long paste goes at the end, and that typing waits until the paste is in.
 */
#include "TextPane.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

// Edits of many megabytes: a paste goes in a slice at a time while the window
// goes on, Clip and cut of a long selection copy nothing on the way, and undo,
// redo and cancel give back exactly what was there.
class TestLongEdits : public QObject {
    Q_OBJECT

private slots:
    void init();
    void longPasteGoesInASliceAtATime();
    void longSelectionCopiesAsItStood();
    void longCutIsUndoneExactly();
    void pasteFromAPaneKeepsItsText();
    void cancelTakesThePasteBack();
    void receivedTextDuringALongPasteGoesAtTheEnd();
    void editsWaitUntilALongPasteIsIn();
};

namespace {

// 6 << 20 is 6,291,456 characters; cancelTakesThePasteBack pastes four times this.
constexpr qsizetype kLong = qsizetype(6) << 20; // well past what goes in at once

// Adds whole numbered lines until the text reaches `size`, so the result can run past `size` by
// most of one line; the extra 64 reserved covers that last line.
QString lines(qsizetype size, const QString &word)
{
    QString text;
    text.reserve(size + 64);
    for (int n = 0; text.size() < size; ++n)
        text += QStringLiteral("<%1 n=\"%2\"/>\n").arg(word).arg(n);
    return text;
}

// Polls isBusy() for up to 60 seconds and returns false on timeout, so a stuck edit fails the
// QVERIFY around it instead of hanging the run.
bool waitUntilDone(const TextPane &pane)
{
    return QTest::qWaitFor([&] { return !pane.isBusy(); }, 60000);
}

} // namespace

void TestLongEdits::init()
{
    // Each test then sees only what it puts on the clipboard itself; pasteFromAPaneKeepsItsText
    // depends on the first pane's copy being the only thing there.
    QGuiApplication::clipboard()->clear();
}

void TestLongEdits::longPasteGoesInASliceAtATime()
{
    TextPane pane;
    pane.show();
    pane.appendText(QStringLiteral("head\ntail"));
    // Position 5 is just after "head\n", so the paste lands between the two lines.
    pane.setCaretPosition(5);
    const QString pasted = lines(kLong, QStringLiteral("Pasted")) + QStringLiteral("caf\u00e9 \u20ac\n");
    QGuiApplication::clipboard()->setText(pasted);

    pane.paste();
    QVERIFY2(pane.isBusy(), "a long paste should go in over several turns of the event loop");
    // 9 is the length of "head\ntail": right after paste() returns, only part of the pasted text
    // can be in.
    QVERIFY(pane.length() < 9 + pasted.size());
    QVERIFY(waitUntilDone(pane));
    const QString expected = QStringLiteral("head\n") + pasted + QStringLiteral("tail");
    QVERIFY(pane.text() == expected);
    QCOMPARE(pane.caretPosition(), 5 + pasted.size());

    pane.undo();
    QVERIFY(waitUntilDone(pane));
    QCOMPARE(pane.text(), QStringLiteral("head\ntail"));
    QCOMPARE(pane.caretPosition(), 5);
    pane.redo();
    QVERIFY(waitUntilDone(pane));
    QVERIFY(pane.text() == expected);
}

void TestLongEdits::longSelectionCopiesAsItStood()
{
    TextPane pane;
    const QString text = lines(kLong, QStringLiteral("Copied")) + QStringLiteral("Zo\u00eb");
    pane.appendText(text);
    pane.selectAllAndCopy();
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    QVERIFY(copied && copied->hasText());
    // The pane changes; what was copied does not.
    pane.setCaretPosition(10);
    pane.insertText(QStringLiteral("typed"));
    pane.appendText(QStringLiteral("more"));
    // `copied` is the MIME data taken before the pane changed, and it still holds the original
    // text as QString and as UTF-8 bytes.
    QVERIFY(copied->text() == text);
    QVERIFY(copied->data(QStringLiteral("text/plain")) == text.toUtf8());
    QVERIFY(QGuiApplication::clipboard()->text() == text);
}

void TestLongEdits::longCutIsUndoneExactly()
{
    TextPane pane;
    const QString text = QStringLiteral("keep ") + lines(kLong, QStringLiteral("Cut")) + QStringLiteral(" keep");
    pane.appendText(text);
    // Selects everything between "keep " and " keep", so the cut leaves "keep  keep" with two
    // spaces.
    pane.setSelection(5, text.size() - 5);
    pane.cut();
    QVERIFY(!pane.isBusy()); // a removal goes at once, however long
    QCOMPARE(pane.text(), QStringLiteral("keep  keep"));
    QVERIFY(QGuiApplication::clipboard()->text() == text.mid(5, text.size() - 10));

    pane.undo();
    // The removal happened at once, but putting the text back is a long insert and must be waited
    // for.
    QVERIFY(waitUntilDone(pane));
    QVERIFY(pane.text() == text);
    QCOMPARE(pane.selectionStart(), 5);
    QCOMPARE(pane.selectionEnd(), text.size() - 5);
}

void TestLongEdits::pasteFromAPaneKeepsItsText()
{
    // Copied from one pane, pasted into the other: the same characters, kept
    // one byte each as the first pane kept them.
    TextPane from;
    TextPane into;
    const QString text = lines(kLong, QStringLiteral("Latin"));
    // A Latin-1 view is given, and under 3/2 bytes per character afterwards shows that `into` also
    // kept one byte each; two bytes a character would go over.
    from.appendText(QLatin1StringView(text.toLatin1()));
    from.selectAllAndCopy();
    into.paste();
    QVERIFY(waitUntilDone(into));
    QVERIFY(into.text() == text);
    QVERIFY2(into.store().bytesHeld() < text.size() * 3 / 2,
             qPrintable(QStringLiteral("%1 bytes for %2 characters").arg(into.store().bytesHeld()).arg(text.size())));
}

void TestLongEdits::cancelTakesThePasteBack()
{
    TextPane pane;
    pane.appendText(QStringLiteral("before selected after"));
    pane.setSelection(7, 15);
    QGuiApplication::clipboard()->setText(lines(kLong * 4, QStringLiteral("Cancelled")));
    pane.paste();
    QVERIFY(pane.isBusy());
    // The event loop turns until the first slice is in, whatever the time.
    const qsizetype before = pane.length();
    QElapsedTimer waited;
    waited.start();
    // Waits for at most 5 ms per turn and 10 seconds in all, so a paste that never starts fails
    // the next check instead of hanging.
    while (pane.length() == before && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QVERIFY(pane.length() > before);
    QVERIFY2(pane.isBusy(), "one turn of the event loop took the whole paste in");
    pane.cancelLongEdit();
    QVERIFY(!pane.isBusy());
    // Characters 7 to 15 are "selected", which the paste had replaced; cancelling puts them back,
    // leaves no undo step and puts the caret at the paste's start.
    QCOMPARE(pane.text(), QStringLiteral("before selected after"));
    QVERIFY(!pane.isUndoAvailable());
    QCOMPARE(pane.caretPosition(), 7);
}

void TestLongEdits::receivedTextDuringALongPasteGoesAtTheEnd()
{
    TextPane pane;
    pane.appendText(QStringLiteral("<a/>\n<b/>"));
    pane.setCaretPosition(5);
    const QString pasted = lines(kLong, QStringLiteral("Pasted"));
    QGuiApplication::clipboard()->setText(pasted);
    pane.paste();
    QString arrived;
    // A reply is appended on each turn while the paste runs; the expected text has them all after
    // "<b/>", none inside the paste.
    for (int n = 0; pane.isBusy(); ++n) {
        const QString reply = QStringLiteral("<reply n=\"%1\"/>").arg(n);
        pane.appendText(reply);
        arrived += reply;
        QTest::qWait(1);
    }
    QVERIFY(!arrived.isEmpty());
    QVERIFY(pane.text() == QStringLiteral("<a/>\n") + pasted + QStringLiteral("<b/>") + arrived);
}

void TestLongEdits::editsWaitUntilALongPasteIsIn()
{
    TextPane pane;
    pane.show();
    pane.setFocus();
    const QString pasted = lines(kLong, QStringLiteral("Pasted"));
    QGuiApplication::clipboard()->setText(pasted);
    pane.paste();
    QVERIFY(pane.isBusy());
    QTest::keyClicks(&pane, QStringLiteral("typed")); // refused while the paste goes in
    pane.undo();
    QVERIFY(waitUntilDone(pane));
    // The undo asked for while busy leaves the paste in place too, so once idle the text is the
    // paste alone.
    QVERIFY(pane.text() == pasted);
    QTest::keyClicks(&pane, QStringLiteral("typed"));
    // Now idle, the typed keys go in at the caret, which stands at the paste's end.
    QVERIFY(pane.text() == pasted + QStringLiteral("typed"));
}

QTEST_MAIN(TestLongEdits)
#include "tst_long_edits.moc"
