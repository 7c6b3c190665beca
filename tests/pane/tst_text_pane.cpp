#include "ReceivedTextStream.h"
#include "TextPane.h"
#include "TextPaneAccessible.h"

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>
#include <QTimer>
#include <QVBoxLayout>

#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

// The pane keeps what arrived exactly, however it is cut into paragraphs, and
// shows, edits and tells assistive tools exactly that text.
class TestTextPane : public QObject {
    Q_OBJECT

private slots:
    void textComesBackExactly_data();
    void textComesBackExactly();
    void adoptedTextComesBackExactly_data() { textComesBackExactly_data(); }
    void adoptedTextComesBackExactly();
    void adoptedChunksAreSharedNotCopied();
    void accessibleTextIsTheText_data() { textComesBackExactly_data(); }
    void accessibleTextIsTheText();
    void accessibleUnitsTileTheText_data();
    void accessibleUnitsTileTheText();
    void accessibleLinesTileTheText_data();
    void accessibleLinesTileTheText();
    void accessibleCaretSelectionAndEdits();
    void accessibleEventsCoalesceDuringAFlood();
    void accessibleAnswersStayWithinTheBusLimit();
    void randomEditsMatchAPlainString_data();
    void randomEditsMatchAPlainString();
    void bigTextEditsAcrossItsLargeChunks();
    void paragraphIndexAgreesWithCountingAfresh();
    void selectionCopiesTheTextAsItArrived();
    void typedTextJoinsTheText();
    void keysEditAcrossParagraphSeams_data();
    void keysEditAcrossParagraphSeams();
    void dropInsertsTextFromElsewhere_data();
    void dropInsertsTextFromElsewhere();
    void pressInsideTheSelection_data();
    void pressInsideTheSelection();
    void undoTakesBackTypingAfterARepliesArrived();
    void undoAndRedoForgetTheColumnOfEarlierMoves();
    void contextMenuActsOnThePane();
    void extraHighlightsPaintBehindTheText();
    void inputMethodCommitsAndShowsItsPreedit();
    void viewFollowsTheEndUntilScrolledUp();
    void keysTellTheCaretBeforeScrolling_data();
    void tabMovesTheFocusOut_data();
    void tabMovesTheFocusOut();
    void keysTellTheCaretBeforeScrolling();
    void resizeRewrapsWhatIsInView();
    void setTextReplacesEverything();
    void fullPaneStopsTakingTextUntilCleared();
    void fullPaneStopsAdoptingTextUntilCleared();
    void fullPaneRefusesTypingPastItsBound();

private:
    static QString giantLine(qsizetype length);
    static void verifyParagraphs(const TextPane &pane);
};

namespace {

const QString kEmoji = QString::fromUtf8("\xf0\x9f\x98\x80");

QAccessibleTextInterface *textInterfaceOf(TextPane &pane)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&pane);
    return accessible ? accessible->textInterface() : nullptr;
}

// Accessibility switched on, as an assistive tool's arrival would switch it on
// on the platform the widget tests run on, with every event going to `handler`.
struct AccessibilityOn {
    explicit AccessibilityOn(QAccessible::UpdateHandler handler)
    {
        QAccessible::installUpdateHandler(handler);
        if (QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(true);
    }
    ~AccessibilityOn()
    {
        if (QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
    }
    AccessibilityOn(const AccessibilityOn &) = delete;
    AccessibilityOn &operator=(const AccessibilityOn &) = delete;
};

// Every accessibility event about one pane while it lives.
struct AccessibleEvents {
    struct Seen {
        QAccessible::Event type;
        int position;
        QString text;
    };
    static inline std::vector<Seen> seen;
    static inline QObject *watched = nullptr;

    explicit AccessibleEvents(QObject *pane)
    {
        seen.clear();
        watched = pane;
    }
    ~AccessibleEvents() { watched = nullptr; }
    AccessibilityOn on{&AccessibleEvents::handle};
    static void handle(QAccessibleEvent *event)
    {
        if (event->object() != watched)
            return;
        if (event->type() == QAccessible::TextInserted) {
            auto *insert = static_cast<QAccessibleTextInsertEvent *>(event);
            seen.push_back({event->type(), insert->changePosition(), insert->textInserted()});
        } else if (event->type() == QAccessible::TextRemoved) {
            auto *remove = static_cast<QAccessibleTextRemoveEvent *>(event);
            seen.push_back({event->type(), remove->changePosition(), remove->textRemoved()});
        } else if (event->type() == QAccessible::TextUpdated) {
            auto *update = static_cast<QAccessibleTextUpdateEvent *>(event);
            seen.push_back({event->type(), update->changePosition(), update->textInserted()});
        }
    }
    // The text a tool that followed the events would hold.
    static QString replay()
    {
        QString text;
        for (const Seen &event : seen) {
            if (event.type == QAccessible::TextInserted)
                text.insert(event.position, event.text);
        }
        return text;
    }
};

} // namespace

QString TestTextPane::giantLine(qsizetype length)
{
    QString line;
    while (line.size() < length)
        line += QStringLiteral("<Item id=\"%1\">x y</Item>").arg(line.size());
    line.truncate(length);
    return line;
}

void TestTextPane::verifyParagraphs(const TextPane &pane)
{
    // The paragraphs cover the text exactly, each within its bound, with no seam
    // inside a surrogate pair or, unless the cluster is longer than a cut looks
    // back, inside a grapheme cluster; only the last may be empty, and it never
    // ends in a line break.
    const Paragraphs &paragraphs = pane.paragraphs();
    const TextStore &store = pane.store();
    qsizetype covered = 0;
    for (qsizetype k = 0; k < paragraphs.count(); ++k) {
        QCOMPARE(paragraphs.start(k), covered);
        QVERIFY2(paragraphs.length(k) <= Paragraphs::kMaxLength,
                 qPrintable(QStringLiteral("paragraph %1 holds %2 characters").arg(k).arg(paragraphs.length(k))));
        QVERIFY2(paragraphs.length(k) > 0 || k == paragraphs.count() - 1, "only the last paragraph may be empty");
        covered += paragraphs.length(k);
        if (covered > 0 && covered < store.size()) {
            QVERIFY2(!(store.at(covered - 1).isHighSurrogate() && store.at(covered).isLowSurrogate()),
                     "a seam splits a surrogate pair");
            const qsizetype from = std::max<qsizetype>(covered - 600, 0);
            const QString around = store.text(from, std::min(store.size(), covered + 8) - from);
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, around);
            graphemes.setPosition(int(covered - from));
            if (!graphemes.isAtBoundary()) {
                const qsizetype clusterStart = from + graphemes.toPreviousBoundary();
                QVERIFY2(covered - clusterStart > 512,
                         qPrintable(QStringLiteral("the seam at %1 splits a grapheme cluster that starts at %2")
                                        .arg(covered)
                                        .arg(clusterStart)));
            }
        }
        QCOMPARE(paragraphs.endsWithLineBreak(k), paragraphs.length(k) > 0 && store.at(covered - 1) == u'\n');
    }
    QCOMPARE(covered, store.size());
    QVERIFY(!paragraphs.endsWithLineBreak(paragraphs.count() - 1));
    QCOMPARE(store.lineCount(), store.count(u'\n', 0, store.size()) + 1);
}

void TestTextPane::textComesBackExactly_data()
{
    QTest::addColumn<QStringList>("pieces");

    QString shortLines;
    for (int i = 0; i < 3000; ++i)
        shortLines += QStringLiteral("line %1\n").arg(i);
    const QString max(Paragraphs::kMaxLength, u'a');

    QTest::newRow("empty lines") << QStringList{QStringLiteral("\n\n"), QStringLiteral("\n")};
    QTest::newRow("one giant line in one piece") << QStringList{giantLine(50000)};
    QTest::newRow("one giant line in odd pieces")
        << QStringList{giantLine(3000), giantLine(7777), giantLine(1), giantLine(20000)};
    QTest::newRow("many short lines") << QStringList{shortLines};
    QTest::newRow("short lines one character at a time") << shortLines.left(9000).split(QString());
    QTest::newRow("short lines then a giant line")
        << QStringList{shortLines, giantLine(30000), QStringLiteral("\nend\n")};
    QTest::newRow("surrogate pair at every cut")
        << QStringList{QString(Paragraphs::kMaxLength - 1, u'a') + kEmoji + QString(Paragraphs::kMaxLength * 2, u'b'),
                       kEmoji + kEmoji};
    QTest::newRow("no blank or tag to cut at") << QStringList{QString(Paragraphs::kMaxLength * 3 + 5, u'z')};
    QTest::newRow("combining marks across the cut")
        << QStringList{QString(Paragraphs::kMaxLength - 2, u'a') + QStringLiteral("e\u0301\u0302\u0303") +
                       QString(Paragraphs::kMaxLength, u'b')};
    QTest::newRow("an emoji sequence across the cut") << QStringList{
        QString(Paragraphs::kMaxLength - 5, u'a') +
            QString::fromUtf8("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7") +
            QString(Paragraphs::kMaxLength, u'b'),
        QString(3, u'c')};
    QTest::newRow("a combining mark after the blank a cut follows") << QStringList{
        QString(Paragraphs::kMaxLength - 10, u'a') + QStringLiteral(" \u0301") + QString(Paragraphs::kMaxLength, u'b')};
    QTest::newRow("ten thousand combining marks")
        << QStringList{QStringLiteral("a") + QString(10000, QChar(0x0301)) + QStringLiteral("b")};
    QTest::newRow("a line exactly a paragraph long") << QStringList{max, QStringLiteral("\n"), max + u'\n', max};
    QTest::newRow("NUL and replacement characters")
        << QStringList{QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b\ufffd\n") + QChar(u'\0')};
    QTest::newRow("line and paragraph separators, noncharacters")
        << QStringList{QStringLiteral("<r>a\u2028b\u2029c\ufdd0d\ufdd1</r>\n\u2028\n"), QStringLiteral("\u2029")};
    QTest::newRow("Latin-1, then wider characters in a later piece") << QStringList{
        QStringLiteral("caf\u00e9 ") + giantLine(40000), QStringLiteral("Zo\u00eb \u20ac ") + kEmoji, giantLine(70000)};
}

void TestTextPane::textComesBackExactly()
{
    QFETCH(QStringList, pieces);
    TextPane pane;
    pane.resize(400, 300);
    pane.show();

    for (const QString &piece : pieces)
        pane.appendText(piece);
    const QString expected = pieces.join(QString());
    QCOMPARE(pane.length(), expected.size());
    QVERIFY(pane.text() == expected);
    verifyParagraphs(pane);

    // Showing it lays out what is in view and changes nothing.
    pane.viewport()->repaint();
    QVERIFY(pane.text() == expected);
    QCOMPARE(pane.textRange(1, 6), expected.mid(1, 5));
}

void TestTextPane::adoptedTextComesBackExactly()
{
    // Received text made ready beside the window, adopted a take at a time, all
    // takes at once, and with the Line tool's gap between takes: the text is
    // exactly what arrived and the paragraphs hold wherever the takes meet.
    QFETCH(QStringList, pieces);
    enum class Feeding { EachTake, AllTakesJoined, GapsBetween };
    for (const Feeding feeding : {Feeding::EachTake, Feeding::AllTakesJoined, Feeding::GapsBetween}) {
        TextPane pane;
        pane.resize(400, 300);
        pane.show();
        ReceivedTextStream stream;
        ReceivedText joined;
        QString expected;
        for (const QString &piece : pieces) {
            stream.append(piece.toUtf8());
            expected += piece;
            if (feeding == Feeding::AllTakesJoined) {
                joined.append(stream.take());
                continue;
            }
            pane.adoptText(stream.take());
            if (feeding == Feeding::GapsBetween) {
                pane.appendText(QStringLiteral("\n\n"));
                expected += QStringLiteral("\n\n");
            }
        }
        pane.adoptText(joined);
        QCOMPARE(pane.length(), expected.size());
        QVERIFY(pane.text() == expected);
        verifyParagraphs(pane);
        pane.viewport()->repaint();
        QVERIFY(pane.text() == expected);
    }
}

void TestTextPane::adoptedChunksAreSharedNotCopied()
{
    // The pane keeps received text in the very memory it was made ready in, and
    // a chunk the stream goes on filling grows in the pane as one. An edit into
    // it copies it first: the stream's later text stays as it arrived.
    TextPane pane;
    ReceivedTextStream stream;
    stream.append(QByteArray(1000, 'a'));
    const ReceivedText first = stream.take();
    pane.adoptText(first);
    stream.append(QByteArray(2000, 'b') + "\n");
    const ReceivedText second = stream.take();
    pane.adoptText(second);
    QCOMPARE(first.pieces().size(), std::size_t(1));
    const std::vector<TextStore::Run> runs = pane.store().snapshot().runs();
    QCOMPARE(runs.size(), std::size_t(1));
    QCOMPARE(runs[0].narrow, first.pieces()[0].narrowText());
    QCOMPARE(runs[0].length, 3001);

    pane.setCaretPosition(500);
    pane.insertText(QStringLiteral("\u20ac"));
    stream.append("tail");
    pane.adoptText(stream.take());
    QCOMPARE(pane.text(),
             QString(500, u'a') + QChar(0x20ac) + QString(500, u'a') + QString(2000, u'b') + QStringLiteral("\ntail"));
    QCOMPARE(QByteArrayView(reinterpret_cast<const char *>(first.pieces()[0].narrowText()), 1000),
             QByteArray(1000, 'a'));
    verifyParagraphs(pane);
}

void TestTextPane::accessibleTextIsTheText()
{
    QFETCH(QStringList, pieces);
    TextPane pane;
    pane.setAccessibleName(QStringLiteral("Replies"));
    pane.resize(400, 300);
    pane.show();
    for (const QString &piece : pieces)
        pane.appendText(piece);
    // No D-Bus string carries a NUL: tools get U+2400 in its place, one for one.
    QString expected = pieces.join(QString());
    expected.replace(QChar(u'\0'), QChar(0x2400));

    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&pane);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Replies"));
    QVERIFY(accessible->state().editable && accessible->state().multiLine);
    QAccessibleTextInterface *text = accessible->textInterface();
    QVERIFY(text);
    QVERIFY(accessible->editableTextInterface());
    QCOMPARE(text->characterCount(), int(expected.size()));
    QVERIFY(text->text(0, text->characterCount()) == expected);
    QCOMPARE(text->text(2, 9), expected.mid(2, 7));
    QVERIFY(accessible->text(QAccessible::Value) == expected);
}

void TestTextPane::accessibleUnitsTileTheText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("boundary");
    const QString mixed = QStringLiteral("<r>Zo\u00eb \u20ac ") + kEmoji + QStringLiteral("\nline2\n</r>\n") +
                          giantLine(9000) + QStringLiteral("\n\nend");
    QTest::newRow("characters") << mixed << int(QAccessible::CharBoundary);
    QTest::newRow("words") << mixed << int(QAccessible::WordBoundary);
    QTest::newRow("visual lines") << mixed << int(QAccessible::LineBoundary);
    QTest::newRow("lines between breaks") << mixed << int(QAccessible::ParagraphBoundary);
    QTest::newRow("sentences") << QStringLiteral("One. Two three? Four!\nFive") << int(QAccessible::SentenceBoundary);
}

void TestTextPane::accessibleUnitsTileTheText()
{
    // Walking the text unit by unit, as a screen reader reads on, gives back
    // every character once and in order, whatever the seams between paragraphs.
    QFETCH(QString, text);
    QFETCH(int, boundary);
    const auto type = QAccessible::TextBoundaryType(boundary);
    TextPane pane;
    pane.resize(300, 200);
    pane.show();
    pane.appendText(text);
    QAccessibleTextInterface *accessible = textInterfaceOf(pane);
    QVERIFY(accessible);

    QString walked;
    int offset = 0;
    int units = 0;
    while (offset < text.size()) {
        int start = -1;
        int end = -1;
        const QString unit = accessible->textAtOffset(offset, type, &start, &end);
        QVERIFY2(start <= offset && end > offset,
                 qPrintable(QStringLiteral("the unit at %1 is [%2, %3)").arg(offset).arg(start).arg(end)));
        QCOMPARE(unit, text.mid(start, end - start));
        walked += text.mid(offset, end - offset);
        if (type == QAccessible::CharBoundary && text.at(offset).isHighSurrogate())
            QCOMPARE(end - start, 2);
        // The unit after this one starts where this one ends.
        if (end < text.size()) {
            int nextStart = -1;
            int nextEnd = -1;
            accessible->textAfterOffset(offset, type, &nextStart, &nextEnd);
            QCOMPARE(nextStart, end);
        }
        offset = end;
        ++units;
    }
    QVERIFY(walked == text);
    QVERIFY(units > 1);
    if (type == QAccessible::LineBoundary)
        QVERIFY2(units > text.count(u'\n') + 1, "long lines wrap into several visual lines");
}

void TestTextPane::accessibleLinesTileTheText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines"); // empty: only that they tile

    QTest::newRow("empty lines in a row")
        << QStringLiteral("one\n\ntwo\nthree\n\n\nfour")
        << QStringList{QStringLiteral("one\n"),   QStringLiteral("\n"), QStringLiteral("two\n"),
                       QStringLiteral("three\n"), QStringLiteral("\n"), QStringLiteral("\n"),
                       QStringLiteral("four")};
    QTest::newRow("final break") << QStringLiteral("a\nb\n")
                                 << QStringList{QStringLiteral("a\n"), QStringLiteral("b\n"), QString()};
    QTest::newRow("only breaks") << QStringLiteral("\n\n")
                                 << QStringList{QStringLiteral("\n"), QStringLiteral("\n"), QString()};
    QTest::newRow("no final break") << QStringLiteral("first\nlast")
                                    << QStringList{QStringLiteral("first\n"), QStringLiteral("last")};
    QTest::newRow("CR LF arrived as LF") << QStringLiteral("<a/>\n\n<b/>")
                                         << QStringList{QStringLiteral("<a/>\n"), QStringLiteral("\n"),
                                                        QStringLiteral("<b/>")};
    QTest::newRow("a wrapped line") << QStringLiteral("word ").repeated(60) + QStringLiteral("\n\nend")
                                    << QStringList();
    QTest::newRow("a paragraph cut inside a long line")
        << giantLine(Paragraphs::kMaxLength * 2 + 100) + QStringLiteral("\n\n") + giantLine(300) << QStringList();
    QTest::newRow("empty lines at a paragraph's end")
        << QString(Paragraphs::kMaxLength - 2, u'x') + QStringLiteral("\n\n\n") + QStringLiteral("y") << QStringList();
}

void TestTextPane::accessibleLinesTileTheText()
{
    // Each visual line once, with the line break that ends it: the lines
    // cover the text without overlap, an empty line is a line of its own,
    // and before and after step from one line to its neighbours.
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    TextPane pane;
    pane.resize(400, 300);
    pane.show();
    pane.appendText(text);
    QAccessibleTextInterface *accessible = textInterfaceOf(pane);
    QVERIFY(accessible);

    struct Line {
        int start;
        int end;
    };
    std::vector<Line> found;
    for (int offset = 0; offset <= text.size(); ++offset) {
        int start = -1;
        int end = -1;
        const QString line = accessible->textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(line, text.mid(start, end - start));
        QVERIFY2(start <= offset && (offset < end || (offset == end && end == text.size())),
                 qPrintable(QStringLiteral("the line at %1 is [%2, %3)").arg(offset).arg(start).arg(end)));
        QVERIFY2(!line.chopped(line.endsWith(u'\n') ? 1 : 0).contains(u'\n'),
                 qPrintable(QStringLiteral("the line [%1, %2) holds a line break before its end").arg(start).arg(end)));
        if (found.empty() || found.back().start != start) {
            QCOMPARE(start, found.empty() ? 0 : found.back().end);
            found.push_back({start, end});
        } else {
            QCOMPARE(end, found.back().end);
        }
    }
    QCOMPARE(found.back().end, int(text.size()));
    for (std::size_t i = 0; i < found.size(); ++i) {
        int start = -1;
        int end = -1;
        if (i + 1 < found.size()) {
            accessible->textAfterOffset(found[i].start, QAccessible::LineBoundary, &start, &end);
            QCOMPARE(start, found[i + 1].start);
            QCOMPARE(end, found[i + 1].end);
        }
        if (i > 0) {
            accessible->textBeforeOffset(found[i].start, QAccessible::LineBoundary, &start, &end);
            QCOMPARE(start, found[i - 1].start);
            QCOMPARE(end, found[i - 1].end);
        }
    }
    if (!lines.isEmpty()) {
        QStringList shown;
        for (const Line &line : found)
            shown << text.mid(line.start, line.end - line.start);
        QCOMPARE(shown, lines);
    }
}

void TestTextPane::accessibleCaretSelectionAndEdits()
{
    TextPane pane;
    pane.resize(300, 200);
    pane.show();
    const QString seam = giantLine(Paragraphs::kMaxLength * 2);
    pane.appendText(seam);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&pane);
    QAccessibleTextInterface *text = accessible->textInterface();
    QAccessibleEditableTextInterface *editable = accessible->editableTextInterface();

    text->setCursorPosition(17);
    QCOMPARE(pane.caretPosition(), 17);
    QCOMPARE(text->cursorPosition(), 17);
    text->setSelection(0, 4000, 4200); // across the first seam
    QCOMPARE(text->selectionCount(), 1);
    int start = 0;
    int end = 0;
    text->selection(0, &start, &end);
    QCOMPARE(start, 4000);
    QCOMPARE(end, 4200);
    QCOMPARE(pane.selectedText(), seam.mid(4000, 200));

    editable->replaceText(4000, 4200, QStringLiteral("[replaced]"));
    QString expected = seam;
    expected.replace(4000, 200, QStringLiteral("[replaced]"));
    QVERIFY(pane.text() == expected);
    editable->insertText(0, QStringLiteral("head "));
    editable->deleteText(int(expected.size()) + 5 - 3, int(expected.size()) + 5);
    expected = QStringLiteral("head ") + expected.chopped(3);
    QVERIFY(pane.text() == expected);
    QCOMPARE(text->characterCount(), int(expected.size()));
    verifyParagraphs(pane);

    // Assistive edits are the tester's edits: they can be undone.
    pane.undo();
    pane.undo();
    pane.undo();
    QVERIFY(pane.text() == seam);

    // The caret's rectangle is where a point there leads back.
    pane.setCaretPosition(25);
    const QRect rect = text->characterRect(25);
    QVERIFY(rect.isValid());
    QCOMPARE(text->offsetAtPoint(rect.center()), 25);
}

void TestTextPane::accessibleEventsCoalesceDuringAFlood()
{
    TextPane pane;
    pane.resize(300, 200);
    pane.show();
    AccessibleEvents events(&pane);
    QVERIFY2(QAccessible::isActive(), "accessibility could not be switched on for the test");

    QString flood;
    for (int i = 0; i < 2000; ++i) {
        const QString piece = QStringLiteral("<M n=\"%1\"/>\n").arg(i);
        flood += piece;
        pane.appendText(piece);
    }
    QTRY_VERIFY(!AccessibleEvents::seen.empty());
    QTest::qWait(150);
    QVERIFY2(AccessibleEvents::seen.size() < 10,
             qPrintable(QStringLiteral("%1 events for one flood").arg(AccessibleEvents::seen.size())));
    // Each tells where its text begins, and the start of it, up to the bound.
    int told = 0;
    for (std::size_t i = 0; i < AccessibleEvents::seen.size(); ++i) {
        const AccessibleEvents::Seen &event = AccessibleEvents::seen[i];
        QCOMPARE(event.type, QAccessible::TextInserted);
        QCOMPARE(event.position, told);
        const int next =
            i + 1 < AccessibleEvents::seen.size() ? AccessibleEvents::seen[i + 1].position : int(flood.size());
        QCOMPARE(event.text, flood.mid(told, std::min<int>(next - told, TextPaneAccessible::kAnnouncedCharacters)));
        told = next;
    }

    // A typed edit is told at once, after what arrived before it.
    pane.appendText(QStringLiteral("tail"));
    pane.setCaretPosition(0);
    QTest::keyClicks(&pane, QStringLiteral("x"));
    QVERIFY(AccessibleEvents::seen.size() >= 2);
    const AccessibleEvents::Seen &tail = AccessibleEvents::seen[AccessibleEvents::seen.size() - 2];
    QCOMPARE(tail.type, QAccessible::TextInserted);
    QCOMPARE(tail.position, int(flood.size()));
    QCOMPARE(tail.text, QStringLiteral("tail"));
    QCOMPARE(AccessibleEvents::seen.back().type, QAccessible::TextInserted);
    QCOMPARE(AccessibleEvents::seen.back().position, 0);
    QCOMPARE(AccessibleEvents::seen.back().text, QStringLiteral("x"));

    // Below the bound, the events add up to the text.
    pane.setText(QString());
    AccessibleEvents::seen.clear();
    const QString small = flood.left(3000);
    pane.appendText(small);
    QTRY_VERIFY(!AccessibleEvents::seen.empty());
    QVERIFY(AccessibleEvents::replay() == small);
}

void TestTextPane::accessibleAnswersStayWithinTheBusLimit()
{
    // One line longer than any answer may be: what a tool asks for comes up
    // to the bound, while the count, the offsets and the caret stay true, and
    // no event carries more than its own bound.
    const qsizetype bound = TextPaneAccessible::textBound();
    const QString line = giantLine(bound + 1000) + QStringLiteral("\nlast");
    TextPane pane;
    pane.resize(300, 200);
    pane.show();
    AccessibleEvents events(&pane);
    pane.appendText(line);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&pane);
    QAccessibleTextInterface *text = accessible->textInterface();

    QCOMPARE(text->characterCount(), int(line.size()));
    QVERIFY(text->text(0, -1) == line.left(bound));
    QVERIFY(accessible->text(QAccessible::Value) == line.left(bound));
    QCOMPARE(text->text(int(line.size()) - 8, -1), line.right(8));
    int start = -1;
    int end = -1;
    const QString paragraph = text->textAtOffset(10, QAccessible::ParagraphBoundary, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, int(line.size()) - 4); // the line and its break, however long
    QVERIFY(paragraph == line.left(bound));
    QCOMPARE(text->textAfterOffset(10, QAccessible::ParagraphBoundary, &start, &end), QStringLiteral("last"));
    pane.setCaretPosition(line.size() - 2);
    QCOMPARE(text->cursorPosition(), int(line.size()) - 2);

    QTRY_VERIFY(!AccessibleEvents::seen.empty());
    pane.selectAll();
    pane.deleteSelection(); // a removal of the whole text, as Clear's
    pane.appendText(line);
    pane.setText(QString());
    QTest::qWait(150);
    bool removed = false;
    for (const AccessibleEvents::Seen &event : AccessibleEvents::seen) {
        QVERIFY2(event.text.size() <= TextPaneAccessible::kAnnouncedCharacters,
                 qPrintable(QStringLiteral("an event carries %1 characters").arg(event.text.size())));
        QCOMPARE(event.text, line.mid(event.position, event.text.size()));
        removed = removed || (event.type == QAccessible::TextRemoved && event.position == 0);
    }
    QVERIFY2(removed, "the removals are told");
}

void TestTextPane::randomEditsMatchAPlainString_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("steps");
    QTest::newRow("seed 1") << 1u << 400;
    QTest::newRow("seed 7") << 7u << 400;
    QTest::newRow("seed 2024") << 2024u << 400;
}

void TestTextPane::randomEditsMatchAPlainString()
{
    // Received pieces, typed insertions, deletions, undo and redo in a random
    // mix, against a QString that does the same: the pane never differs, and
    // its paragraphs stay whole.
    QFETCH(quint32, seed);
    QFETCH(int, steps);
    QRandomGenerator random(seed);
    const QStringList alphabet{
        QStringLiteral("a"),      QStringLiteral(" "),      QStringLiteral(">"),      QStringLiteral("\n"), kEmoji,
        QStringLiteral("\u00e9"), QStringLiteral("\u2028"), QStringLiteral("\u20ac"), QString(QChar(u'\0'))};
    auto randomText = [&](int maxLength) {
        QString text;
        const int length = int(random.bounded(maxLength + 1));
        while (text.size() < length) {
            const QString &piece = alphabet[int(random.bounded(alphabet.size()))];
            const int run = int(random.bounded(piece == QStringLiteral("a") ? 3000 : 3)) + 1;
            for (int i = 0; i < run && text.size() < length; ++i)
                text += piece;
        }
        return text;
    };
    // A position that does not fall inside a surrogate pair.
    auto randomPosition = [&](const QString &text) {
        qsizetype at = random.bounded(int(text.size()) + 1);
        if (at > 0 && at < text.size() && text.at(at).isLowSurrogate())
            --at;
        return at;
    };

    struct Step {
        qsizetype position;
        QString removed;
        QString inserted;
    };
    std::vector<Step> done;
    std::vector<Step> undone;
    TextPane pane;
    pane.resize(300, 200);
    pane.show();
    QString model;
    for (int step = 0; step < steps; ++step) {
        const int kind = int(random.bounded(20));
        if (kind < 6) {
            const QString piece = randomText(kind == 0 ? 20000 : 300);
            pane.appendText(piece);
            model += piece;
        } else if (kind < 11) {
            const qsizetype at = randomPosition(model);
            const QString text = randomText(kind == 10 ? 9000 : 5);
            pane.setCaretPosition(at); // a step of its own
            pane.insertText(text);
            if (!text.isEmpty()) {
                done.push_back({at, QString(), text});
                undone.clear();
                model.insert(at, text);
            }
        } else if (kind < 15) {
            const qsizetype from = randomPosition(model);
            qsizetype to = std::min(model.size(), from + qsizetype(random.bounded(kind == 14 ? 12000 : 5)));
            if (to < model.size() && to > 0 && model.at(to).isLowSurrogate())
                ++to;
            pane.setSelection(from, to);
            pane.deleteSelection();
            if (to > from) {
                done.push_back({from, model.mid(from, to - from), QString()});
                undone.clear();
                model.remove(from, to - from);
            }
        } else if (kind < 17 && !done.empty()) {
            // Undo after replies arrived: the edit goes, the replies stay.
            const Step last = done.back();
            done.pop_back();
            pane.undo();
            model.replace(last.position, last.inserted.size(), last.removed);
            undone.push_back(last);
        } else if (kind < 18 && !undone.empty()) {
            const Step next = undone.back();
            undone.pop_back();
            pane.redo();
            model.replace(next.position, next.removed.size(), next.inserted);
            done.push_back(next);
        } else {
            pane.viewport()->repaint();
        }
        QVERIFY2(pane.text() == model, qPrintable(QStringLiteral("differs after step %1").arg(step)));
        if (step % 20 == 0)
            verifyParagraphs(pane);
    }
    verifyParagraphs(pane);
}

void TestTextPane::bigTextEditsAcrossItsLargeChunks()
{
    // A text of many megabytes is kept in large chunks: edits inside one and
    // across the seam of two, a wide character that widens one, and removals
    // that empty one keep it exact.
    TextPane pane;
    QString model;
    const qsizetype large = TextStore::kLargeChunkCapacity;
    for (int i = 0; model.size() < 4 * large; ++i) {
        const QString piece = giantLine(700000) + QStringLiteral("\n");
        pane.appendText(piece);
        model += piece;
    }
    QVERIFY(pane.store().bytesHeld() < model.size() * 3 / 2); // one byte a character, and little spare
    QRandomGenerator random(42);
    for (int step = 0; step < 60; ++step) {
        const qsizetype at = random.bounded(int(model.size()));
        const QString inserted = step % 3 == 0 ? kEmoji + QStringLiteral("\u20ac") : giantLine(random.bounded(300000));
        pane.setCaretPosition(at);
        pane.insertText(inserted);
        model.insert(at, inserted);
        const qsizetype from = random.bounded(int(model.size()));
        qsizetype to = std::min(model.size(), from + qsizetype(random.bounded(int(large + 1000))));
        if (to < model.size() && model.at(to).isLowSurrogate())
            ++to;
        if (from > 0 && model.at(from).isLowSurrogate())
            continue;
        pane.setSelection(from, to);
        pane.deleteSelection();
        model.remove(from, to - from);
        QVERIFY2(pane.text() == model, qPrintable(QStringLiteral("differs after step %1").arg(step)));
    }
    verifyParagraphs(pane);
    QCOMPARE(pane.store().lineCount(), model.count(u'\n') + 1);
    const qsizetype line = pane.store().lineCount() / 2;
    QCOMPARE(pane.store().lineStart(line), [&] {
        qsizetype found = 0;
        for (qsizetype n = 0; n < line; ++n)
            found = model.indexOf(u'\n', found) + 1;
        return found;
    }());
}

void TestTextPane::paragraphIndexAgreesWithCountingAfresh()
{
    // Where each paragraph starts, in characters and in lines, and which one
    // holds a position or a line, is what counting the paragraphs afresh
    // gives, while edits anywhere in thousands of paragraphs split and join
    // the index's blocks and layouts measure paragraphs anywhere.
    QRandomGenerator random(4711);
    auto lines = [&](qsizetype characters) {
        QString text;
        while (text.size() < characters)
            text += QString(int(random.bounded(150)), u'x') + u'\n';
        return text;
    };
    TextStore store;
    Paragraphs paragraphs;
    store.append(lines(Paragraphs::kMaxLength * 2000));
    paragraphs.reset(store);
    QVERIFY(paragraphs.count() > 4 * qsizetype(ParagraphIndex::kBlockEntries));

    auto verify = [&](bool everyParagraph) {
        std::vector<qsizetype> starts;
        qsizetype characters = 0;
        qsizetype totalLines = 0;
        for (qsizetype k = 0; k < paragraphs.count(); ++k) {
            starts.push_back(characters);
            characters += paragraphs.length(k);
            totalLines += paragraphs.lines(k);
        }
        QCOMPARE(characters, store.size());
        QCOMPARE(paragraphs.totalLines(), totalLines);
        const qsizetype count = paragraphs.count();
        for (int i = 0; i < (everyParagraph ? int(count) : 100); ++i) {
            const qsizetype k = everyParagraph ? i : random.bounded(int(count));
            QCOMPARE(paragraphs.start(k), starts[std::size_t(k)]);
            QCOMPARE(paragraphs.indexAt(starts[std::size_t(k)]), k);
            const qsizetype end = starts[std::size_t(k)] + paragraphs.length(k);
            QCOMPARE(paragraphs.endsWithLineBreak(k), end > starts[std::size_t(k)] && store.at(end - 1) == u'\n');
            qsizetype within = -1;
            const qsizetype line = paragraphs.linesBefore(k) + random.bounded(int(paragraphs.lines(k)));
            QCOMPARE(paragraphs.indexAtLine(line, &within), k);
            QCOMPARE(paragraphs.linesBefore(k) + within, line);
        }
        QCOMPARE(paragraphs.linesBefore(count), totalLines);
        QCOMPARE(paragraphs.indexAt(store.size() + 1), count - 1);
        QCOMPARE(paragraphs.indexAtLine(totalLines + 1, nullptr), count - 1);
        for (int i = 0; i < 100; ++i) {
            const qsizetype position = random.bounded(int(store.size() + 1));
            const qsizetype k = paragraphs.indexAt(position);
            QVERIFY(starts[std::size_t(k)] <= position);
            QVERIFY(k == count - 1 || position < starts[std::size_t(k + 1)]);
        }
    };

    for (int round = 0; round < 300; ++round) {
        const int what = int(random.bounded(100));
        const qsizetype at = random.bounded(int(store.size() + 1));
        const bool grows =
            store.size() < Paragraphs::kMaxLength * 500 || (what < 40 && store.size() < Paragraphs::kMaxLength * 4000);
        if (grows) {
            // Mostly a keystroke's worth; now and then hundreds of paragraphs at once.
            const qsizetype size =
                what % 10 == 0 ? Paragraphs::kMaxLength * random.bounded(100, 700) : random.bounded(1, 300);
            const QString text = what % 3 == 0 ? lines(size) : QString(size, u'y');
            const qsizetype position = what % 4 == 0 ? store.size() : at;
            store.insert(position, text);
            paragraphs.textReplaced(store, position, 0, text.size());
        } else if (what < 70 || store.size() >= Paragraphs::kMaxLength * 4000) {
            const qsizetype size =
                what % 10 == 0 ? Paragraphs::kMaxLength * random.bounded(100, 700) : random.bounded(1, 300);
            const qsizetype removed = std::min(size, store.size() - at);
            store.remove(at, removed);
            paragraphs.textReplaced(store, at, removed, 0);
        } else if (what < 97) {
            const qsizetype k = random.bounded(int(paragraphs.count()));
            paragraphs.setMeasuredLines(k, random.bounded(1, 60));
        } else {
            paragraphs.setCharactersPerLine(random.bounded(20, 200));
            paragraphs.forgetMeasurements();
        }
        verify(round % 50 == 0);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("after round %1").arg(round)));
    }
    verify(true);
}

void TestTextPane::selectionCopiesTheTextAsItArrived()
{
    TextPane pane;
    const QString text = giantLine(Paragraphs::kMaxLength + 100) + QStringLiteral("\nsecond line\n") +
                         giantLine(Paragraphs::kMaxLength * 2);
    pane.appendText(text);

    // A selection across seams between paragraphs and a line break.
    const int from = Paragraphs::kMaxLength - 50;
    const int to = Paragraphs::kMaxLength + 100 + 13 + Paragraphs::kMaxLength + 20;
    pane.setSelection(from, to);
    pane.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), text.mid(from, to - from));

    pane.selectAllAndCopy();
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QCOMPARE(pane.selectionStart(), 0);
    QCOMPARE(pane.selectionEnd(), text.size());
}

void TestTextPane::typedTextJoinsTheText()
{
    TextPane pane;
    pane.show();
    pane.appendText(QStringLiteral("first"));
    pane.setCaretPosition(pane.length());
    QTest::keyClick(&pane, Qt::Key_Return);
    QTest::keyClicks(&pane, QStringLiteral("typed"));
    // A reply that arrives while the tester types goes at the end; typing goes on at the caret.
    pane.appendText(QStringLiteral(" then arrived\n"));
    QTest::keyClicks(&pane, QStringLiteral("!"));
    QCOMPARE(pane.text(), QStringLiteral("first\ntyped! then arrived\n"));
    QCOMPARE(pane.caretPosition(), 12);
}

void TestTextPane::keysEditAcrossParagraphSeams_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("keys"); // one letter a key: see keysEditAcrossParagraphSeams
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("expectedCaret");

    // No blank or tag: the first seam falls exactly at the bound.
    const int seam = int(Paragraphs::kMaxLength);
    const QString zs(seam * 2 + 10, u'z');
    const QString withEmoji = QString(seam - 1, u'z') + kEmoji + QString(seam, u'y');
    QTest::newRow("typing at a seam") << zs << seam << seam << QStringLiteral("X")
                                      << zs.left(seam) + u'X' + zs.mid(seam) << seam + 1;
    QTest::newRow("Backspace at a seam") << zs << seam << seam << QStringLiteral("B")
                                         << zs.left(seam - 1) + zs.mid(seam) << seam - 1;
    QTest::newRow("Delete before a seam")
        << zs << seam - 1 << seam - 1 << QStringLiteral("D") << zs.left(seam - 1) + zs.mid(seam) << seam - 1;
    QTest::newRow("a selection across a seam, typed over")
        << zs << seam - 5 << seam + 5 << QStringLiteral("X") << zs.left(seam - 5) + u'X' + zs.mid(seam + 5) << seam - 4;
    QTest::newRow("Shift+Right over a seam, then Delete")
        << zs << seam - 1 << seam - 1 << QStringLiteral("SSD") << zs.left(seam - 1) + zs.mid(seam + 1) << seam - 1;
    QTest::newRow("Right over a surrogate pair, then Backspace")
        << withEmoji << seam - 1 << seam - 1 << QStringLiteral("RB")
        << withEmoji.left(seam - 1) + withEmoji.mid(seam + 1) << seam - 1;
    QTest::newRow("Left at a seam, then typing")
        << zs << seam << seam << QStringLiteral("LX") << zs.left(seam - 1) + u'X' + zs.mid(seam - 1) << seam;
    QTest::newRow("Enter splits a line at a seam")
        << zs << seam << seam << QStringLiteral("E") << zs.left(seam) + u'\n' + zs.mid(seam) << seam + 1;
    QTest::newRow("Backspace joins two lines")
        << QStringLiteral("ab\ncd") << 3 << 3 << QStringLiteral("B") << QStringLiteral("abcd") << 2;
    QTest::newRow("Ctrl+End, typing at the end")
        << zs << 0 << 0 << QStringLiteral("NX") << zs + u'X' << int(zs.size()) + 1;
    QTest::newRow("Ctrl+Home, Delete at the start") << zs << 100 << 100 << QStringLiteral("HD") << zs.mid(1) << 0;
    QTest::newRow("Backspace at the start does nothing")
        << QStringLiteral("abc") << 0 << 0 << QStringLiteral("B") << QStringLiteral("abc") << 0;
    QTest::newRow("Delete at the end does nothing")
        << QStringLiteral("abc") << 3 << 3 << QStringLiteral("D") << QStringLiteral("abc") << 3;
    QTest::newRow("Ctrl+A, then typing replaces all")
        << zs << 7 << 7 << QStringLiteral("AX") << QStringLiteral("X") << 1;
    // Words and blanks: the first seam falls after the blank at the bound.
    QString words;
    while (words.size() < 2 * seam)
        words += QStringLiteral("abc ");
    QTest::newRow("End before the blank a seam follows, then typing")
        << words << seam - 6 << seam - 6 << QStringLiteral("KX") << words.left(seam - 1) + u'X' + words.mid(seam - 1)
        << seam;
    QTest::newRow("End on the text's last line goes to its end")
        << words << int(words.size()) - 2 << int(words.size()) - 2 << QStringLiteral("K") << words << int(words.size());
    QTest::newRow("Tab types nothing") << QStringLiteral("ab") << 1 << 1 << QStringLiteral("T") << QStringLiteral("ab")
                                       << 1;
}

void TestTextPane::keysEditAcrossParagraphSeams()
{
    QFETCH(QString, text);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(QString, keys);
    QFETCH(QString, expected);
    QFETCH(int, expectedCaret);

    TextPane pane;
    pane.resize(400, 300);
    pane.show();
    pane.appendText(text);
    pane.setSelection(anchor, caret);
    for (const QChar key : keys) {
        switch (key.unicode()) {
        case u'B':
            QTest::keyClick(&pane, Qt::Key_Backspace);
            break;
        case u'D':
            QTest::keyClick(&pane, Qt::Key_Delete);
            break;
        case u'E':
            QTest::keyClick(&pane, Qt::Key_Return);
            break;
        case u'L':
            QTest::keyClick(&pane, Qt::Key_Left);
            break;
        case u'R':
            QTest::keyClick(&pane, Qt::Key_Right);
            break;
        case u'S':
            QTest::keyClick(&pane, Qt::Key_Right, Qt::ShiftModifier);
            break;
        case u'H':
            QTest::keyClick(&pane, Qt::Key_Home, Qt::ControlModifier);
            break;
        case u'N':
            QTest::keyClick(&pane, Qt::Key_End, Qt::ControlModifier);
            break;
        case u'A':
            QTest::keyClick(&pane, Qt::Key_A, Qt::ControlModifier);
            break;
        case u'T':
            QTest::keyClick(&pane, Qt::Key_Tab);
            break;
        case u'K':
            QTest::keyClick(&pane, Qt::Key_End);
            break;
        default:
            QTest::keyClicks(&pane, QString(key));
            break;
        }
    }
    QVERIFY(pane.text() == expected);
    QCOMPARE(pane.caretPosition(), expectedCaret);
    verifyParagraphs(pane);
}

namespace {

// The point in the viewport where a caret at `position` stands, a little inside
// its line.
QPoint pointOf(TextPane &pane, qsizetype position)
{
    const QRect rect = pane.characterRect(position);
    return QPoint(rect.left() + 1, rect.center().y());
}

} // namespace

void TestTextPane::dropInsertsTextFromElsewhere_data()
{
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<int>("at");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("expected");

    QTest::newRow("text between two tags") << QStringLiteral("XY") << 4 << true << QStringLiteral("<a/>XY<b/>\n<c/>");
    QTest::newRow("CR LF arrives as LF") << QStringLiteral("1\r\n2") << 0 << true
                                         << QStringLiteral("1\n2<a/><b/>\n<c/>");
    QTest::newRow("at the end of the text") << QStringLiteral("!") << 13 << true << QStringLiteral("<a/><b/>\n<c/>!");
    QTest::newRow("no text: refused") << QString() << 4 << false << QStringLiteral("<a/><b/>\n<c/>");
}

void TestTextPane::dropInsertsTextFromElsewhere()
{
    QFETCH(QString, dropped);
    QFETCH(int, at);
    QFETCH(bool, accepted);
    QFETCH(QString, expected);

    TextPane pane;
    pane.resize(400, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.appendText(QStringLiteral("<a/><b/>\n<c/>"));
    QMimeData data;
    if (dropped.isNull())
        data.setData(QStringLiteral("application/octet-stream"), "bytes");
    else
        data.setText(dropped);

    const QPoint point = pointOf(pane, at);
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane.viewport(), &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    QDropEvent drop(QPointF(point), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane.viewport(), &drop);
    QCOMPARE(drop.isAccepted(), accepted);
    QCOMPARE(pane.text(), expected);
    if (accepted) {
        QCOMPARE(pane.caretPosition(), at + (expected.size() - 13)); // after what went in
        QTest::keyClick(&pane, Qt::Key_Z, Qt::ControlModifier);      // one step to take back
        QCOMPARE(pane.text(), QStringLiteral("<a/><b/>\n<c/>"));
    }
}

void TestTextPane::pressInsideTheSelection_data()
{
    QTest::addColumn<bool>("drag");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("anchor");

    // "<a/><b/>\n<c/>" with "<b/>" selected, pressed at its third character.
    QTest::newRow("a click places the caret") << false << 6 << 6;
    // This platform has no drag and drop: nobody takes the text.
    QTest::newRow("a drag nobody takes loses nothing") << true << 8 << 4;
}

void TestTextPane::pressInsideTheSelection()
{
    QFETCH(bool, drag);
    QFETCH(int, caret);
    QFETCH(int, anchor);

    TextPane pane;
    pane.resize(400, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.appendText(QStringLiteral("<a/><b/>\n<c/>"));
    pane.setSelection(4, 8);
    QWidget *viewport = pane.viewport();
    const QPoint point = pointOf(pane, 6);
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, point);
    if (drag)
        QTest::mouseMove(viewport, point + QPoint(QApplication::startDragDistance() + 2, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, point);

    QCOMPARE(pane.text(), QStringLiteral("<a/><b/>\n<c/>"));
    QCOMPARE(pane.caretPosition(), caret);
    QCOMPARE(pane.selectionStart(), std::min(caret, anchor));
    QCOMPARE(pane.selectionEnd(), std::max(caret, anchor));
}

void TestTextPane::undoTakesBackTypingAfterARepliesArrived()
{
    TextPane pane;
    pane.show();
    pane.appendText(QStringLiteral("<a/>\n<b/>\n"));
    pane.setCaretPosition(4);
    QTest::keyClicks(&pane, QStringLiteral(" typed"));
    pane.appendText(QStringLiteral("<reply/>")); // arrives after the typing
    pane.setSelection(0, 1);
    QTest::keyClick(&pane, Qt::Key_Delete);
    QCOMPARE(pane.text(), QStringLiteral("a/> typed\n<b/>\n<reply/>"));

    QTest::keyClick(&pane, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(pane.text(), QStringLiteral("<a/> typed\n<b/>\n<reply/>"));
    QTest::keyClick(&pane, Qt::Key_Z, Qt::ControlModifier); // the typing is one step
    QCOMPARE(pane.text(), QStringLiteral("<a/>\n<b/>\n<reply/>"));
    QCOMPARE(pane.caretPosition(), 4);
    QVERIFY(!pane.isUndoAvailable()); // replies are not steps
    QTest::keyClick(&pane, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(pane.text(), QStringLiteral("<a/> typed\n<b/>\n<reply/>"));
    QVERIFY(pane.isRedoAvailable());
}

void TestTextPane::undoAndRedoForgetTheColumnOfEarlierMoves()
{
    // Up after an undo aims at the column the undo left the caret in, not at
    // the one of the moves before it, as after any edit.
    TextPane pane;
    QFont monospace(QStringLiteral("DejaVu Sans Mono"));
    monospace.setStyleHint(QFont::Monospace);
    pane.setFont(monospace); // the same column is the same x on every line
    pane.resize(400, 300);
    pane.show();
    pane.appendText(QStringLiteral("abcdefghij\nabcdefghij\n"));
    pane.setCaretPosition(13);
    QTest::keyClicks(&pane, QStringLiteral("Q")); // line 2, after "abQ"
    pane.setCaretPosition(20);
    QTest::keyClick(&pane, Qt::Key_Up); // column 9 of line 1: Up and Down aim there now
    QCOMPARE(pane.caretPosition(), 9);

    QTest::keyClick(&pane, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(pane.text(), QStringLiteral("abcdefghij\nabcdefghij\n"));
    QCOMPARE(pane.caretPosition(), 13);
    QTest::keyClick(&pane, Qt::Key_Up);
    QCOMPARE(pane.caretPosition(), 2);

    QTest::keyClick(&pane, Qt::Key_Down); // column 2 again, aimed at from here on
    QTest::keyClick(&pane, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(pane.caretPosition(), 14); // after the Q again
    QTest::keyClick(&pane, Qt::Key_Up);
    QCOMPARE(pane.caretPosition(), 3);
}

void TestTextPane::contextMenuActsOnThePane()
{
    TextPane pane;
    pane.show();
    pane.appendText(QStringLiteral("one two"));
    pane.setSelection(0, 3);
    std::unique_ptr<QMenu> menu(pane.createStandardContextMenu());
    auto action = [&](const char *name) {
        auto *found = menu->findChild<QAction *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no action %s", name);
        return found;
    };
    QVERIFY(!action("edit-undo")->isEnabled());
    QVERIFY(action("edit-copy")->isEnabled());
    action("edit-cut")->trigger();
    QCOMPARE(pane.text(), QStringLiteral(" two"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("one"));

    menu.reset(pane.createStandardContextMenu());
    QVERIFY(action("edit-undo")->isEnabled());
    action("edit-undo")->trigger();
    QCOMPARE(pane.text(), QStringLiteral("one two"));
    pane.setCaretPosition(pane.length());
    menu.reset(pane.createStandardContextMenu());
    action("edit-paste")->trigger();
    QCOMPARE(pane.text(), QStringLiteral("one twoone"));
    menu.reset(pane.createStandardContextMenu());
    action("select-all")->trigger();
    QCOMPARE(pane.selectedText(), pane.text());
}

void TestTextPane::extraHighlightsPaintBehindTheText()
{
    // A second highlight (a search's matches) is painted behind the ranges it
    // names and nowhere else, and the selection is painted over it.
    TextPane pane;
    pane.resize(400, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.appendText(QStringLiteral("one two three\nfour five six\n"));
    const qsizetype firstBlank = pane.text().indexOf(u' ');
    const qsizetype secondBlank = pane.text().indexOf(u' ', firstBlank + 1);
    const qsizetype blankOnLineTwo = pane.text().indexOf(QStringLiteral("four ")) + 4;
    const QColor match(255, 200, 0);
    auto colourAt = [&](qsizetype position) {
        return pane.viewport()->grab().toImage().pixelColor(pane.characterRect(position).center());
    };
    const QColor base = colourAt(firstBlank);

    // Given out of order and twice over; a range empty or reversed paints nothing.
    pane.setExtraHighlights({{blankOnLineTwo, blankOnLineTwo + 1},
                             {firstBlank, firstBlank + 1},
                             {firstBlank, firstBlank + 1},
                             {secondBlank + 1, secondBlank}},
                            match);
    QCOMPARE(colourAt(firstBlank), match);
    QCOMPARE(colourAt(blankOnLineTwo), match);
    QCOMPARE(colourAt(secondBlank), base);

    pane.setSelection(0, firstBlank + 1);
    QCOMPARE(colourAt(firstBlank), pane.palette().color(QPalette::Highlight));
    QCOMPARE(colourAt(blankOnLineTwo), match);

    pane.setExtraHighlights({}, match);
    QCOMPARE(colourAt(blankOnLineTwo), base);
}

void TestTextPane::inputMethodCommitsAndShowsItsPreedit()
{
    TextPane pane;
    pane.resize(300, 200);
    pane.show();
    const QString seam = giantLine(Paragraphs::kMaxLength + 50);
    pane.appendText(seam);
    pane.setCaretPosition(Paragraphs::kMaxLength + 10);
    pane.viewport()->repaint();

    // A composition in progress is shown, not stored.
    QTextCharFormat underline;
    underline.setFontUnderline(true);
    QInputMethodEvent composing(QStringLiteral("ni"), {{QInputMethodEvent::TextFormat, 0, 2, underline},
                                                       {QInputMethodEvent::Cursor, 2, 1, {}}});
    QCoreApplication::sendEvent(&pane, &composing);
    QVERIFY(pane.text() == seam);
    const int caretLocal = pane.inputMethodQuery(Qt::ImCursorPosition).toInt();
    const QString surrounding = pane.inputMethodQuery(Qt::ImSurroundingText).toString();
    QCOMPARE(surrounding.left(caretLocal) + seam.mid(Paragraphs::kMaxLength + 10),
             seam.mid(pane.caretPosition() - caretLocal));
    pane.viewport()->repaint();

    // Committing replaces the composition with the text; one undo step takes it back.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u4f60"));
    QCoreApplication::sendEvent(&pane, &commit);
    QString expected = seam;
    expected.insert(Paragraphs::kMaxLength + 10, QStringLiteral("\u4f60"));
    QVERIFY(pane.text() == expected);
    QCOMPARE(pane.caretPosition(), Paragraphs::kMaxLength + 11);

    // A commit may replace what stands before the caret (a correction).
    QInputMethodEvent correction;
    correction.setCommitString(QStringLiteral("\u597d"), -1, 1);
    QCoreApplication::sendEvent(&pane, &correction);
    expected.replace(Paragraphs::kMaxLength + 10, 1, QStringLiteral("\u597d"));
    QVERIFY(pane.text() == expected);
    verifyParagraphs(pane);
    pane.undo();
    pane.undo();
    QVERIFY(pane.text() == seam);
}

void TestTextPane::viewFollowsTheEndUntilScrolledUp()
{
    TextPane pane;
    pane.resize(400, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QScrollBar *bar = pane.verticalScrollBar();
    auto endInView = [&] {
        const QRect end = pane.characterRect(pane.length());
        return end.top() >= 0 && end.bottom() <= pane.viewport()->height();
    };

    for (int i = 0; i < 300; ++i) {
        pane.appendText(QStringLiteral("<Line n=\"%1\">%2</Line>\n").arg(i).arg(QString(i % 90, u'x')));
        if (i % 25 == 0) {
            QCoreApplication::processEvents();
            QVERIFY2(pane.isFollowingEnd() && endInView(), qPrintable(QStringLiteral("after line %1").arg(i)));
        }
    }
    pane.viewport()->repaint();
    QVERIFY(endInView());
    // The scroll bar follows text that pours in a few times a second, and
    // catches up once it stops coming.
    QTRY_COMPARE(bar->maximum(), int(pane.paragraphs().totalLines()) - bar->pageStep());
    QCOMPARE(bar->value(), bar->maximum());

    // Scrolled up, the view stays where the tester put it while more arrives.
    bar->setValue(bar->maximum() / 2);
    QVERIFY(!pane.isFollowingEnd());
    pane.viewport()->repaint();
    const qsizetype topParagraph = pane.topParagraph();
    const qsizetype topLine = pane.topLine();
    const int value = bar->value();
    for (int i = 0; i < 200; ++i)
        pane.appendText(QStringLiteral("<More n=\"%1\"/>\n").arg(i));
    pane.viewport()->repaint();
    QCOMPARE(pane.topParagraph(), topParagraph);
    QCOMPARE(pane.topLine(), topLine);
    QCOMPARE(bar->value(), value);
    QVERIFY(!endInView());

    // Back at the bottom, it follows again.
    bar->setValue(bar->maximum());
    pane.appendText(QStringLiteral("<Last/>"));
    pane.viewport()->repaint();
    QVERIFY(pane.isFollowingEnd());
    QVERIFY(endInView());
}

namespace {

// The caret's moves and the scroll bar's changes of one pane, in the order
// assistive tools are told of them.
struct CaretAndScrollEvents {
    static inline QStringList told;
    static inline QObject *pane = nullptr;
    static inline QObject *bar = nullptr;

    explicit CaretAndScrollEvents(TextPane &watched)
    {
        told.clear();
        pane = &watched;
        bar = watched.verticalScrollBar();
    }
    ~CaretAndScrollEvents() { pane = bar = nullptr; }
    AccessibilityOn on{&CaretAndScrollEvents::handle};
    static void handle(QAccessibleEvent *event)
    {
        if (event->object() == pane && event->type() == QAccessible::TextCaretMoved)
            told << QStringLiteral("caret");
        else if (event->object() == bar && event->type() == QAccessible::ValueChanged)
            told << QStringLiteral("scroll bar");
    }
};

} // namespace

void TestTextPane::keysTellTheCaretBeforeScrolling_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    const int end = 1000 * 10; // the text's length, below; -1: the top line of the view at the end
    const int ctrl = int(Qt::ControlModifier);
    QTest::newRow("Ctrl+End") << 0 << int(Qt::Key_End) << ctrl;
    QTest::newRow("Ctrl+Home") << end << int(Qt::Key_Home) << ctrl;
    QTest::newRow("Page Down") << 0 << int(Qt::Key_PageDown) << 0;
    QTest::newRow("Page Up") << end << int(Qt::Key_PageUp) << 0;
    QTest::newRow("Shift+Page Down") << 0 << int(Qt::Key_PageDown) << int(Qt::ShiftModifier);
    QTest::newRow("Up out of view") << -1 << int(Qt::Key_Up) << 0;
}

// A screen reader judges a caret's move by the last key it saw: told of the
// scroll bar first, it is still busy with that when the keys are let go.
void TestTextPane::keysTellTheCaretBeforeScrolling()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    TextPane pane;
    pane.resize(400, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setText(QStringLiteral("<Line/>xx\n").repeated(1000));
    QCOMPARE(pane.length(), 10000);
    if (from < 0) {
        pane.ensureVisible(pane.length());
        from = int(pane.topParagraph()) * 10;
    }
    pane.setCaretPosition(from);
    QVERIFY(pane.characterRect(from).top() >= 0);
    CaretAndScrollEvents events(pane);
    QTest::keyClick(&pane, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY2(CaretAndScrollEvents::told.size() >= 2 && CaretAndScrollEvents::told.first() == QStringLiteral("caret") &&
                 CaretAndScrollEvents::told.contains(QStringLiteral("scroll bar")),
             qPrintable(CaretAndScrollEvents::told.join(QStringLiteral(", "))));
}

void TestTextPane::tabMovesTheFocusOut_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("focused");
    QTest::newRow("Tab") << int(Qt::NoModifier) << QStringLiteral("after");
    QTest::newRow("Shift+Tab") << int(Qt::ShiftModifier) << QStringLiteral("before");
}

// A keyboard or screen-reader user tabbing through the window passes the pane
// as any text box of a form, whatever the pane holds and wherever its caret is.
void TestTextPane::tabMovesTheFocusOut()
{
    QFETCH(int, modifiers);
    QFETCH(QString, focused);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *before = new QPushButton(QStringLiteral("Before"), &window);
    before->setObjectName(QStringLiteral("before"));
    auto *pane = new TextPane(&window);
    auto *after = new QPushButton(QStringLiteral("After"), &window);
    after->setObjectName(QStringLiteral("after"));
    for (QWidget *widget :
         {static_cast<QWidget *>(before), static_cast<QWidget *>(pane), static_cast<QWidget *>(after)})
        layout->addWidget(widget);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    pane->appendText(QStringLiteral("<Reply>\n  <Item/>\n</Reply>\n"));
    pane->setSelection(2, 9);
    pane->setFocus();
    QVERIFY(pane->hasFocus());

    QTest::keyClick(pane, Qt::Key_Tab, Qt::KeyboardModifiers(modifiers));
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), focused);
    QCOMPARE(pane->text(), QStringLiteral("<Reply>\n  <Item/>\n</Reply>\n"));
    QCOMPARE(qMakePair(pane->anchorPosition(), pane->caretPosition()), qMakePair(qsizetype(2), qsizetype(9)));
    QVERIFY(!pane->isUndoAvailable());
}

void TestTextPane::resizeRewrapsWhatIsInView()
{
    TextPane pane;
    pane.resize(500, 300);
    pane.show();
    pane.appendText(giantLine(3000));
    pane.viewport()->repaint();
    const qsizetype wideLines = pane.navigation().lineOf(pane.length()).line;
    const qsizetype wideLineOf2000 = pane.navigation().lineOf(2000).line;

    pane.resize(250, 300);
    const qsizetype narrowLines = pane.navigation().lineOf(pane.length()).line;
    QVERIFY2(narrowLines > wideLines * 3 / 2,
             qPrintable(QStringLiteral("%1 lines wide, %2 narrow").arg(wideLines).arg(narrowLines)));
    QVERIFY(pane.navigation().lineOf(2000).line > wideLineOf2000);
    // Every visual line fits the new width.
    for (qsizetype line = 0; line < narrowLines; ++line) {
        const TextNavigation::Range range = pane.navigation().lineRange({0, line});
        QVERIFY(pane.characterRect(range.end - 1).right() <= pane.viewport()->width());
    }
}

void TestTextPane::setTextReplacesEverything()
{
    TextPane pane;
    pane.show();
    pane.appendText(giantLine(1 << 20));
    QTest::keyClicks(&pane, QStringLiteral("typed"));
    pane.setText(QStringLiteral("fresh"));
    QCOMPARE(pane.text(), QStringLiteral("fresh"));
    QCOMPARE(pane.caretPosition(), 0);
    QVERIFY(!pane.isUndoAvailable());
    verifyParagraphs(pane);
    pane.setText(QString());
    QCOMPARE(pane.length(), 0);
    QCOMPARE(pane.paragraphs().count(), 1);
}

void TestTextPane::fullPaneStopsTakingTextUntilCleared()
{
    TextPane pane;
    pane.setCapacity(10000);
    QSignalSpy full(&pane, &TextPane::full);
    const QString piece = giantLine(3000);
    for (int i = 0; i < 3; ++i)
        pane.appendText(piece);
    QCOMPARE(full.count(), 0);
    pane.appendText(piece); // fills the pane to its bound
    QCOMPARE(full.count(), 1);
    QVERIFY(pane.isFull());
    QCOMPARE(pane.text(), piece + piece + piece + piece.left(1000));
    pane.appendText(QStringLiteral("x")); // a full pane takes nothing until cleared
    pane.appendText(piece);
    QCOMPARE(full.count(), 1);
    QCOMPARE(pane.length(), 10000);

    // The bound never splits a surrogate pair.
    pane.setText(QString());
    pane.appendText(QString(9999, u'a') + kEmoji);
    QCOMPARE(pane.text(), QString(9999, u'a'));
    pane.setText(QString(9999, u'b') + kEmoji);
    QCOMPARE(pane.text(), QString(9999, u'b'));

    pane.setText(QString());
    QVERIFY(!pane.isFull());
    pane.appendText(piece);
    QCOMPARE(pane.text(), piece);
    QCOMPARE(full.count(), 2);
}

void TestTextPane::fullPaneStopsAdoptingTextUntilCleared()
{
    // The bound falls inside an adopted piece, among its paragraphs: the pane
    // keeps the text up to it, cut as it should be, and says so once.
    TextPane pane;
    pane.setCapacity(10000);
    QSignalSpy full(&pane, &TextPane::full);
    ReceivedTextStream stream;
    QByteArray lines;
    for (int n = 0; lines.size() < 9000; ++n)
        lines += "<Line n=\"" + QByteArray::number(n) + "\"/>\r\n";
    stream.append(lines);
    pane.adoptText(stream.take());
    QCOMPARE(full.count(), 0);
    const QString shown = QString::fromLatin1(lines).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    stream.append(lines);
    pane.adoptText(stream.take());
    QCOMPARE(full.count(), 1);
    QVERIFY(pane.isFull());
    QCOMPARE(pane.text(), (shown + shown).left(10000));
    QCOMPARE(pane.store().lineCount(), (shown + shown).left(10000).count(u'\n') + 1);
    verifyParagraphs(pane);
    stream.append("more");
    pane.adoptText(stream.take());
    QCOMPARE(full.count(), 1);
    QCOMPARE(pane.length(), 10000);

    // The bound never splits a surrogate pair.
    pane.setText(QString());
    stream.append(QByteArray(9999, 'a') + kEmoji.toUtf8() + "b");
    pane.adoptText(stream.take());
    QCOMPARE(pane.text(), QString(9999, u'a'));
    QCOMPARE(full.count(), 2);
    verifyParagraphs(pane);
}

void TestTextPane::fullPaneRefusesTypingPastItsBound()
{
    TextPane pane;
    pane.show();
    pane.setCapacity(6);
    pane.appendText(QStringLiteral("abcde"));
    pane.setCaretPosition(5);
    QTest::keyClicks(&pane, QStringLiteral("fgh"));
    QCOMPARE(pane.text(), QStringLiteral("abcdef"));
    pane.setSelection(0, 2);
    QTest::keyClicks(&pane, QStringLiteral("X")); // replacing makes room
    QCOMPARE(pane.text(), QStringLiteral("Xcdef"));
}

QTEST_MAIN(TestTextPane)
#include "tst_text_pane.moc"
