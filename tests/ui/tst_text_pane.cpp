/*
 * Drives a TextPane widget through its public calls and checks that the text it reports and copies
 * equals the pieces given to appendText, joined with nothing added or lost. After appendText, text
 * may wait in a queue until the pane catches up. flushPending forces that, and caughtUp,
 * hasPendingText and QTRY waits observe it; text() counts queued text either way. Display blocks
 * are held to TextPane::kMaxBlockLength characters, so a long line is split by soft breaks that
 * text() and copying must leave out.
 */
#include "ui/TextPane.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

// The pane keeps what arrived exactly, however it is cut into display blocks.
class TestTextPane : public QObject {
    Q_OBJECT

private slots:
    void textComesBackExactly_data();
    void textComesBackExactly();
    void selectionCopiesTheTextAsItArrived();
    void typedTextJoinsTheText();
    void setTextDropsWhatIsQueued();

private:
    static QString giantLine(qsizetype length);
};

// Builds a single line with no line break out of repeated tags holding a blank, each numbered by
// the length so far, then cuts it to exactly length characters, possibly mid-tag. The first tag,
// <Item id="0">x y</Item>, is 23 characters, so the second carries id 23; a length of 0 gives an
// empty string.
QString TestTextPane::giantLine(qsizetype length)
{
    QString line;
    while (line.size() < length)
        line += QStringLiteral("<Item id=\"%1\">x y</Item>").arg(line.size());
    line.truncate(length);
    return line;
}

void TestTextPane::textComesBackExactly_data()
{
    QTest::addColumn<QStringList>("pieces");

    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    QString shortLines;
    for (int i = 0; i < 3000; ++i)
        shortLines += QStringLiteral("line %1\n").arg(i);

    QTest::newRow("empty lines") << QStringList{QStringLiteral("\n\n"), QStringLiteral("\n")};
    QTest::newRow("one giant line in one piece") << QStringList{giantLine(50000)};
    QTest::newRow("one giant line in odd pieces")
        << QStringList{giantLine(3000), giantLine(7777), giantLine(1), giantLine(20000)};
    QTest::newRow("many short lines") << QStringList{shortLines};
    QTest::newRow("short lines then a giant line") << QStringList{shortLines, giantLine(30000), QStringLiteral("\nend\n")};
    // The emoji is two UTF-16 units at indexes kMaxBlockLength - 1 and kMaxBlockLength, so a cut
    // at the bound would fall between them; the second piece puts two more pairs right where the
    // first piece ends.
    QTest::newRow("surrogate pair at every cut")
        << QStringList{QString(TextPane::kMaxBlockLength - 1, u'a') + emoji + QString(TextPane::kMaxBlockLength * 2, u'b'),
                       emoji + emoji};
    // 3 × kMaxBlockLength + 5 characters of one letter leave only forced cuts and need at least
    // four blocks.
    QTest::newRow("no blank or tag to cut at") << QStringList{QString(TextPane::kMaxBlockLength * 3 + 5, u'z')};
    QTest::newRow("NUL and replacement characters")
        << QStringList{QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b\ufffd\n") + QChar(u'\0')};
}

void TestTextPane::textComesBackExactly()
{
    QFETCH(QStringList, pieces);
    TextPane pane;
    pane.resize(400, 300);
    pane.show();
    QSignalSpy caughtUp(&pane, &TextPane::caughtUp);

    for (const QString &piece : pieces)
        pane.appendText(piece);
    const QString expected = pieces.join(QString());
    QCOMPARE(pane.text(), expected); // queued text counts too

    // The spy exists before the appends, so if the pane caught up at once the signal has already
    // passed; the second clause accepts that case instead of waiting out the ten seconds.
    QVERIFY(caughtUp.wait(10000) || !pane.hasPendingText());
    QTRY_VERIFY(!pane.hasPendingText());
    QCOMPARE(pane.text(), expected);

    // No display block may grow past the bound, or its layout would cost the line.
    for (QTextBlock block = pane.document()->begin(); block.isValid(); block = block.next())
        QVERIFY2(block.length() - 1 <= TextPane::kMaxBlockLength,
                 qPrintable(QStringLiteral("block %1 holds %2 characters").arg(block.blockNumber()).arg(block.length())));
}

void TestTextPane::selectionCopiesTheTextAsItArrived()
{
    TextPane pane;
    const QString text = giantLine(TextPane::kMaxBlockLength + 100) + QStringLiteral("\nsecond line\n") +
                         giantLine(TextPane::kMaxBlockLength * 2);
    pane.appendText(text);
    pane.flushPending();

    // A selection across a soft break, a line break and another soft break.
    const int from = TextPane::kMaxBlockLength - 50;
    // to lies kMaxBlockLength + 20 characters into the third line: the first line is
    // kMaxBlockLength + 100 characters and "\nsecond line\n" is 13.
    const int to = TextPane::kMaxBlockLength + 100 + 13 + TextPane::kMaxBlockLength + 20;
    QTextCursor cursor(pane.document());
    cursor.setPosition(from);
    cursor.setPosition(to + 2, QTextCursor::KeepAnchor); // two soft breaks lie inside
    pane.setTextCursor(cursor);
    pane.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), text.mid(from, to - from));

    pane.selectAllAndCopy();
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QCOMPARE(pane.textCursor().selectionStart(), 0);
    // characterCount includes the document's closing paragraph separator, hence the - 1.
    QCOMPARE(pane.textCursor().selectionEnd(), pane.document()->characterCount() - 1);
}

void TestTextPane::typedTextJoinsTheText()
{
    TextPane pane;
    pane.show();
    pane.appendText(QStringLiteral("first"));
    pane.flushPending();
    pane.moveCursor(QTextCursor::End);
    QTest::keyClick(&pane, Qt::Key_Return);
    QTest::keyClicks(&pane, QStringLiteral("typed"));
    pane.appendText(QStringLiteral(" then arrived\n"));
    // The Return key and the typed letters go into the document directly, and the arrived text
    // must follow them on the same line; the retry allows for that text being queued first.
    QTRY_COMPARE(pane.text(), QStringLiteral("first\ntyped then arrived\n"));
}

void TestTextPane::setTextDropsWhatIsQueued()
{
    TextPane pane;
    // A line of 1 << 20 characters, far past one block, so part of it may still be queued when
    // setText runs.
    pane.appendText(giantLine(1 << 20));
    pane.setText(QStringLiteral("fresh"));
    QCOMPARE(pane.text(), QStringLiteral("fresh"));
    // Lets the event loop run, so any leftover queued text would have been appended by now.
    QTest::qWait(50);
    QCOMPARE(pane.text(), QStringLiteral("fresh"));
    QVERIFY(!pane.hasPendingText());
}

// Creates the application object that the widgets and the clipboard need.
QTEST_MAIN(TestTextPane)
#include "tst_text_pane.moc"
