/*
 * Drives a FindBar under a TextPane with keys and checks what it selects, counts and announces.
 * init builds a fresh, shown window for each test, with the pane and the tools that addPaneTools
 * adds to its layout, and cleanup destroys it. A test appends text, opens the bar with Ctrl+F,
 * types or pastes a pattern through find, and waits with countDone until the search stops
 * counting; it then checks the pane's selection and caret and the result label's "n of m".
 * Expected positions for large texts come from plainMatches, a non-overlapping indexOf scan, so
 * the bar's count is compared with a plain search; longText makes those texts, NameChanges records
 * the label's accessible names, and markerPixels counts highlighted pixels.
 */
#include "FindBar.h"
#include "PaneTools.h"
#include "TextPane.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

// The find bar under a pane: what it selects, counts and says, driven by keys.
class TestFindBar : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void typingSelectsAndEnterVisitsEveryMatch_data();
    void typingSelectsAndEnterVisitsEveryMatch();
    void previousGoesBackRoundTheStart();
    void typingSearchesFromTheCaret();
    void matchCaseNarrowsTheSearch();
    void theCountOfALargePaneIsAPlainSearchsCount();
    void textArrivingDuringACountIsCountedAndTheMatchStays();
    void anEditOrAClearDuringACountStartsItAgain_data();
    void anEditOrAClearDuringACountStartsItAgain();
    void escapeClosesAndLeavesTheMatchSelected();
    void theSelectionFillsTheField_data();
    void theSelectionFillsTheField();
    void matchesInViewAreHighlighted();
    void typingInThePaneStillEditsIt();
    void theResultIsAnnouncedAFewTimesASecond();
    void theWindowsThreadNeverScans();
    void aLongNeedleIsTakenWhole_data();
    void aLongNeedleIsTakenWhole();
    void closingTheWindowDuringALongScanEndsIt();

private:
    // The bar's field and result label are found among its children by object name.
    FindBar &bar() { return *m_tools.findBar; }
    QLineEdit &field() { return *bar().findChild<QLineEdit *>(QStringLiteral("findField")); }
    QString result() { return bar().findChild<QLabel *>(QStringLiteral("findResult"))->text(); }
    // Types `pattern` into a bar opened with Ctrl+F and waits for the count.
    void find(const QString &pattern);
    // Runs events for up to 60 seconds until the search stops counting; it gives false on timeout,
    // so QVERIFY(countDone()) fails then.
    bool countDone()
    {
        return QTest::qWaitFor([this] { return !bar().search().isCounting(); }, 60000);
    }
    QPair<qsizetype, qsizetype> selection() const { return {m_pane->selectionStart(), m_pane->selectionEnd()}; }
    // Pixels of the pane's view in the colour of the matches that are not the current one.
    qsizetype markerPixels() const;

    std::unique_ptr<QWidget> m_window;
    TextPane *m_pane = nullptr;
    // Replaced by addPaneTools in each init, for the new window.
    PaneTools m_tools{};
};

namespace {

using Positions = QList<qsizetype>;

// The names the result label is announced with, as a screen reader hears them.
struct NameChanges {
    // Static because the update handler Qt calls is a plain function with no object; only one
    // NameChanges can be alive at a time.
    static inline QStringList heard;
    static inline QObject *watched = nullptr;

    explicit NameChanges(QObject *label)
    {
        heard.clear();
        watched = label;
        // From here until the destructor, every accessibility update goes to handle, and heard
        // starts empty.
        QAccessible::installUpdateHandler(&NameChanges::handle);
        // As an assistive tool's arrival would, on the platform the widget tests run on.
        if (QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(true);
    }
    ~NameChanges()
    {
        if (QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
        watched = nullptr;
    }
    // Keeps only the NameChanged events of the watched label, in the order they come; events of
    // any other object are dropped.
    static void handle(QAccessibleEvent *event)
    {
        if (event->object() == watched && event->type() == QAccessible::NameChanged)
            heard << event->accessibleInterface()->text(QAccessible::Name);
    }
};

// Non-overlapping matches left to right, as the bar counts them.
Positions plainMatches(const QString &text, const QString &needle, Qt::CaseSensitivity cs)
{
    Positions found;
    // Each search starts after the end of the last match, so "aa" in "aaaaa" gives 0 and 2, not 0
    // to 3.
    for (qsizetype at = text.indexOf(needle, 0, cs); at >= 0; at = text.indexOf(needle, at + needle.size(), cs))
        found << at;
    return found;
}

// Numbered Item lines until the text reaches size; each line holds the needle with a chance of one
// in everyNth, in upper or lower case at random, so only a case-insensitive search finds them all.
QString longText(qsizetype size, const QString &needle, int everyNth)
{
    auto *random = QRandomGenerator::global();
    QString text;
    text.reserve(size + 200);
    for (int n = 0; text.size() < size; ++n) {
        text += QStringLiteral("<Item n=\"%1\">").arg(n);
        if (random->bounded(everyNth) == 0)
            text += random->bounded(2) ? needle.toUpper() : needle;
        text += QStringLiteral("</Item>\n");
    }
    return text;
}

} // namespace

void TestFindBar::init()
{
    // A fresh window for every test: the pane, the tools added to its layout, and focus on the
    // pane so that Ctrl+F reaches it once the window is exposed and can be grabbed.
    m_window = std::make_unique<QWidget>();
    auto *panel = new QVBoxLayout(m_window.get());
    m_pane = new TextPane(m_window.get());
    panel->addWidget(m_pane);
    m_tools = addPaneTools(*m_pane, *panel);
    m_window->resize(600, 400);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_pane->setFocus();
}

void TestFindBar::cleanup()
{
    // The pane, a child of the window, goes with it.
    m_window.reset();
}

qsizetype TestFindBar::markerPixels() const
{
    // Counts the pixels exactly equal to matchBackground in a grab of the viewport, so edges
    // blended with other colours are not counted.
    const QImage image = m_pane->viewport()->grab().toImage();
    qsizetype count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == FindBar::matchBackground();
    return count;
}

void TestFindBar::find(const QString &pattern)
{
    // Opens the bar only if it is closed; selectAll then makes the new pattern replace whatever
    // the field holds.
    if (!bar().isOpen()) {
        QTest::keyClick(m_pane, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(bar().isOpen());
        QVERIFY(field().hasFocus());
    }
    field().selectAll();
    // QTest types ASCII keys only, and a line break would go to the field's
    // owner, as a paste does not: those patterns are pasted.
    const bool typable =
        std::all_of(pattern.begin(), pattern.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
    if (!typable)
        field().setText(pattern);
    else
        QTest::keyClicks(&field(), pattern);
    QVERIFY(countDone());
}

// The pieces arrive one by one, so that their own kinds of chunk and their
// boundaries lie where the row says.
void TestFindBar::typingSelectsAndEnterVisitsEveryMatch_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<Positions>("matches");

    // A line kMaxLength - 2 long puts "needle" at kMaxLength - 2, across the cut at kMaxLength;
    // the chunk row's first piece is kChunkCapacity long, so "dle" begins the next piece.
    const QString cut(Paragraphs::kMaxLength - 2, u'x'); // a line longer than a paragraph
    const QString chunk(TextStore::kChunkCapacity - 3, u'y');
    QTest::newRow("at the start and the end") << QStringList{"abc<T>def<T>"} << "<T>" << Positions{3, 9};
    QTest::newRow("across a paragraph cut")
        << QStringList{cut + "needle" + cut} << "needle" << Positions{Paragraphs::kMaxLength - 2};
    QTest::newRow("across a chunk boundary")
        << QStringList{chunk + "nee", "dle tail"} << "needle" << Positions{TextStore::kChunkCapacity - 3};
    QTest::newRow("across a line break") << QStringList{"one\ntwo\none\ntwo"} << "one\ntwo" << Positions{0, 8};
    // "café " is five characters, so in the second piece, after the wide "€ ", the match starts at
    // 7.
    QTest::newRow("Latin-1 then UTF-16 chunks")
        << QStringList{"caf\u00e9 ", "\u20ac caf\u00e9"} << "caf\u00e9" << Positions{0, 7};
    // Positions count UTF-16 units: each emoji is a surrogate pair, so the second one starts at 4.
    QTest::newRow("surrogate pairs") << QStringList{"a\U0001F600b\U0001F600"} << "\U0001F600" << Positions{1, 4};
    // The explicit lengths keep the NULs that would otherwise end the strings.
    QTest::newRow("NUL and separators") << QStringList{QString::fromUtf16(u"a\0b\u2028c\ufdd0", 7) + "a"}
                                        << QString::fromUtf16(u"\0b\u2028", 3) << Positions{1};
    // Non-overlapping, as plainMatches counts: 0 and 2.
    QTest::newRow("overlapping occurrences") << QStringList{"aaaaa"} << "aa" << Positions{0, 2};
    // Uppercase É at 0 and lowercase é at 6 both match; the Greek words, which do not hold the
    // pattern, stay out of the count.
    QTest::newRow("ignoring case, beyond ASCII")
        << QStringList{"\u00c9COLE \u00e9cole \u0394\u03b5\u03bb\u03c4\u03b1 \u03b4\u0395\u039b\u03a4\u0391"}
        << "\u00e9cole" << Positions{0, 6};
    QTest::newRow("Greek, folded both ways")
        << QStringList{"\u0394\u03b5\u03bb\u03c4\u03b1 \u03b4\u0395\u039b\u03a4\u0391"}
        << "\u03b4\u03b5\u03bb\u03c4\u03b1" << Positions{0, 6};
    QTest::newRow("no match") << QStringList{"nothing here"} << "absent" << Positions{};
}

void TestFindBar::typingSelectsAndEnterVisitsEveryMatch()
{
    QFETCH(QStringList, pieces);
    QFETCH(QString, pattern);
    QFETCH(Positions, matches);

    for (const QString &piece : pieces)
        m_pane->appendText(piece);
    // From the caret at 0, the first match becomes current.
    m_pane->setCaretPosition(0);
    find(pattern);
    if (matches.isEmpty()) {
        QTRY_COMPARE(result(), QStringLiteral("No matches"));
        QVERIFY(!m_pane->hasSelection());
        return;
    }
    const qsizetype length = pattern.size();
    // Each match in turn, then round to the first again.
    for (qsizetype n = 0; n <= matches.size(); ++n) {
        const qsizetype at = matches[n % matches.size()];
        QTRY_COMPARE(selection(), qMakePair(at, at + length));
        QCOMPARE(m_pane->caretPosition(), at + length);
        QTRY_COMPARE(result(), QStringLiteral("%1 of %2").arg(n % matches.size() + 1).arg(matches.size()));
        QTest::keyClick(&field(), Qt::Key_Return);
    }
}

void TestFindBar::previousGoesBackRoundTheStart()
{
    m_pane->appendText(QStringLiteral("x <A> y <A> z <A>"));
    find(QStringLiteral("<a>"));
    // Matches lie at 2, 8 and 14, and the lowercase pattern finds the uppercase text; Shift+Return
    // from the first wraps to the last.
    QTRY_COMPARE(selection(), qMakePair(qsizetype(2), qsizetype(5)));
    QTest::keyClick(&field(), Qt::Key_Return, Qt::ShiftModifier);
    QTRY_COMPARE(selection(), qMakePair(qsizetype(14), qsizetype(17)));
    QTRY_COMPARE(result(), QStringLiteral("3 of 3"));
    // Shift+F3 goes back to 8, and F3 forward to 14 again.
    QTest::keyClick(&field(), Qt::Key_F3, Qt::ShiftModifier);
    QTRY_COMPARE(selection(), qMakePair(qsizetype(8), qsizetype(11)));
    QTest::keyClick(&field(), Qt::Key_F3);
    QTRY_COMPARE(selection(), qMakePair(qsizetype(14), qsizetype(17)));
    // F3 in the pane itself goes on as well.
    m_pane->setFocus();
    QTest::keyClick(m_pane, Qt::Key_F3);
    QTRY_COMPARE(selection(), qMakePair(qsizetype(2), qsizetype(5)));
}

void TestFindBar::typingSearchesFromTheCaret()
{
    m_pane->appendText(QStringLiteral("SKU 1, SKU 4711, SKU 4712, SKU 4711"));
    m_pane->setCaretPosition(10);
    find(QStringLiteral("sku 47"));
    // Matches of "sku 47" start at 7, 17 and 27; the one at 7 starts before the caret at 10, so
    // the search takes 17, though the caret lies inside the first.
    QTRY_COMPARE(selection(), qMakePair(qsizetype(17), qsizetype(23)));
    // One more letter narrows the search from the same place.
    QTest::keyClicks(&field(), QStringLiteral("11"));
    // With "sku 4711", the one at 17 no longer matches and the next is 27; the matches at 7 and 27
    // make "2 of 2".
    QTRY_COMPARE(selection(), qMakePair(qsizetype(27), qsizetype(35)));
    QTRY_COMPARE(result(), QStringLiteral("2 of 2"));
}

void TestFindBar::matchCaseNarrowsTheSearch()
{
    m_pane->appendText(QStringLiteral("Order order ORDER order"));
    find(QStringLiteral("order"));
    // Four matches case-insensitively, at 0, 6, 12 and 18; with Match Case only 6 and 18 are left,
    // and 6 becomes the current one.
    QTRY_COMPARE(result(), QStringLiteral("1 of 4"));
    bar().findChild<QCheckBox *>(QStringLiteral("findMatchCase"))->click();
    QVERIFY(countDone());
    QTRY_COMPARE(selection(), qMakePair(qsizetype(6), qsizetype(11)));
    QTRY_COMPARE(result(), QStringLiteral("1 of 2"));
}

void TestFindBar::theCountOfALargePaneIsAPlainSearchsCount()
{
    const QString needle = QStringLiteral("sku 4711");
    // 8,388,608 characters of lines, about one in forty with the needle.
    const QString text = longText(8 << 20, needle, 40);
    m_pane->appendText(text);
    m_pane->setCaretPosition(text.size() / 2);
    find(needle);
    const Positions expected = plainMatches(text, needle, Qt::CaseInsensitive);
    QVERIFY(expected.size() > 1000);
    QCOMPARE(bar().search().total(), expected.size());
    // The first match after the caret, numbered among all.
    const auto next = std::lower_bound(expected.begin(), expected.end(), text.size() / 2);
    QTRY_COMPARE(m_pane->selectionStart(), *next);
    QTRY_COMPARE(result(), QStringLiteral("%1 of %2").arg(next - expected.begin() + 1).arg(expected.size()));
}

void TestFindBar::textArrivingDuringACountIsCountedAndTheMatchStays()
{
    const QString needle = QStringLiteral("<Fault>");
    QString text = longText(4 << 20, needle, 30);
    m_pane->appendText(text);
    QTest::keyClick(m_pane, Qt::Key_F, Qt::ControlModifier);
    // setText starts the count without waiting for it, so the pieces below arrive while it is
    // under way.
    field().setText(needle);
    // Whatever the count has come to, more arrives, with more matches.
    for (int n = 0; n < 20; ++n) {
        // Each piece has the needle in about one line in ten.
        const QString more = longText(1 << 20, needle, 10);
        m_pane->appendText(more);
        text += more;
        QCoreApplication::processEvents();
    }
    QVERIFY(countDone());
    const Positions expected = plainMatches(text, needle, Qt::CaseInsensitive);
    QCOMPARE(bar().search().total(), expected.size());
    // The first match stays the current one as the text grows behind it.
    QTRY_COMPARE(selection(), qMakePair(expected.first(), expected.first() + needle.size()));
    QTRY_COMPARE(result(), QStringLiteral("1 of %1").arg(expected.size()));
}

void TestFindBar::anEditOrAClearDuringACountStartsItAgain_data()
{
    QTest::addColumn<bool>("clear");
    QTest::newRow("an edit") << false;
    QTest::newRow("a clear") << true;
}

void TestFindBar::anEditOrAClearDuringACountStartsItAgain()
{
    QFETCH(bool, clear);
    const QString needle = QStringLiteral("4711");
    QString text = longText(8 << 20, needle, 20);
    m_pane->appendText(text);
    QTest::keyClick(m_pane, Qt::Key_F, Qt::ControlModifier);
    field().setText(needle);
    // A clear replaces the whole text with a short one, read back from the pane; an edit puts two
    // more matches before all the others while the count runs.
    if (clear) {
        m_pane->setText(QStringLiteral("one 4711 two"));
        text = m_pane->text();
    } else {
        m_pane->setCaretPosition(0);
        m_pane->insertText(QStringLiteral("4711 4711 "));
        text.prepend(QStringLiteral("4711 4711 "));
    }
    QVERIFY(countDone());
    const Positions expected = plainMatches(text, needle, Qt::CaseInsensitive);
    QCOMPARE(bar().search().total(), expected.size());
    // Next goes on from the caret in the text as it is now.
    const auto next = std::lower_bound(expected.begin(), expected.end(), m_pane->caretPosition());
    QTest::keyClick(&field(), Qt::Key_Return);
    QTRY_COMPARE(m_pane->selectionStart(), *next);
    QTRY_COMPARE(result(), QStringLiteral("%1 of %2").arg(next - expected.begin() + 1).arg(expected.size()));
}

void TestFindBar::escapeClosesAndLeavesTheMatchSelected()
{
    m_pane->appendText(QStringLiteral("first <A> second <A>"));
    find(QStringLiteral("<A>"));
    QTest::keyClick(&field(), Qt::Key_Return);
    // Matches at 6 and 17; Return moves from the first to the second.
    QTRY_COMPARE(selection(), qMakePair(qsizetype(17), qsizetype(20)));
    QTest::keyClick(&field(), Qt::Key_Escape);
    QVERIFY(!bar().isOpen());
    QVERIFY(m_pane->hasFocus());
    QCOMPARE(selection(), qMakePair(qsizetype(17), qsizetype(20)));
    // Opened again, it keeps the pattern and finds the selection itself.
    QTest::keyClick(m_pane, Qt::Key_F, Qt::ControlModifier);
    // The field keeps the pattern and, since the pane's selection is that same text, selects it
    // whole; the count must then number the selected match, the second.
    QCOMPARE(field().text(), QStringLiteral("<A>"));
    QCOMPARE(field().selectedText(), QStringLiteral("<A>"));
    QVERIFY(countDone());
    QTRY_COMPARE(result(), QStringLiteral("2 of 2"));
}

void TestFindBar::theSelectionFillsTheField_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("field");
    QTest::newRow("a short selection") << QStringLiteral("Quote") << QStringLiteral("Quote");
    // Only a short selection on one line fills the field; a line break or 300 characters leave the
    // last pattern, "before", in it.
    QTest::newRow("more than one line") << QStringLiteral("a\nb") << QStringLiteral("before");
    QTest::newRow("a long selection") << QString(300, u'z') << QStringLiteral("before");
}

void TestFindBar::theSelectionFillsTheField()
{
    QFETCH(QString, selected);
    QFETCH(QString, field);
    // "text " is five characters, so the selection starts at 5.
    m_pane->appendText(QStringLiteral("text ") + selected + QStringLiteral(" more before"));
    find(QStringLiteral("before"));
    QTest::keyClick(&this->field(), Qt::Key_Escape);
    m_pane->setSelection(5, 5 + selected.size());
    QTest::keyClick(m_pane, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(this->field().text(), field);
    // Whichever text is in the field, it is selected whole, so typing replaces it.
    QCOMPARE(this->field().selectedText(), field);
    if (field == selected)
        QTRY_COMPARE(selection(), qMakePair(qsizetype(5), 5 + selected.size()));
}

void TestFindBar::matchesInViewAreHighlighted()
{
    m_pane->appendText(QStringLiteral("alpha MATCH beta\nMATCH gamma MATCH\n"));
    // No find yet, so no pixel may have the marker's colour.
    QCOMPARE(markerPixels(), 0);
    find(QStringLiteral("match"));
    QTRY_VERIFY(m_pane->hasSelection());
    // The two matches that are not current, in the marker's colour.
    QTRY_VERIFY(markerPixels() > 0);
    QTest::keyClick(&field(), Qt::Key_Escape);
    // Closing the bar takes the markers away.
    QTRY_COMPARE(markerPixels(), 0);
}

void TestFindBar::typingInThePaneStillEditsIt()
{
    m_pane->appendText(QStringLiteral("abc abc"));
    find(QStringLiteral("abc"));
    m_pane->setFocus();
    m_pane->setCaretPosition(m_pane->length());
    // The keys go to the pane with the bar open; the count follows the edit to three while the
    // first match stays current.
    QTest::keyClicks(m_pane, QStringLiteral(" abc"));
    QCOMPARE(m_pane->text(), QStringLiteral("abc abc abc"));
    QVERIFY(countDone());
    QTRY_COMPARE(result(), QStringLiteral("1 of 3"));
}

void TestFindBar::theResultIsAnnouncedAFewTimesASecond()
{
    auto *label = bar().findChild<QLabel *>(QStringLiteral("findResult"));
    // The label is described as "Matches" and carries the count as its name.
    QCOMPARE(label->accessibleDescription(), QStringLiteral("Matches"));
    const NameChanges changes(label);
    m_pane->appendText(QStringLiteral("<A/> <A/> <A/>\n"));
    find(QStringLiteral("<a/>"));
    QTRY_COMPARE(result(), QStringLiteral("1 of 3"));
    // value gives an empty string when nothing was heard, so the check fails instead of reading
    // past the list.
    QCOMPARE(NameChanges::heard.value(NameChanges::heard.size() - 1), QStringLiteral("1 of 3"));

    // A flood with matches in every piece: the count rises with each, and is
    // told a few times a second, not at every piece.
    NameChanges::heard.clear();
    QElapsedTimer clock;
    clock.start();
    constexpr int pieces = 200;
    for (int n = 0; n < pieces; ++n) {
        m_pane->appendText(QStringLiteral("<Item><A/></Item>\n").repeated(50));
        QTest::qWait(5);
    }
    QVERIFY(countDone());
    // Three matches from before, plus fifty in each of the 200 pieces: "1 of 10003".
    const QString final = QStringLiteral("1 of %1").arg(3 + 50 * pieces);
    QTRY_COMPARE(result(), final);
    QTRY_COMPARE(NameChanges::heard.value(NameChanges::heard.size() - 1), final);
    // At most one a quarter of a second, and the final one.
    QVERIFY2(NameChanges::heard.size() <= clock.elapsed() / 250 + 2,
             qPrintable(QStringLiteral("%1 announcements for %2 pieces").arg(NameChanges::heard.size()).arg(pieces)));
}

void TestFindBar::theWindowsThreadNeverScans()
{
    // The count, the number of the current match and the matches in view all
    // come from the search's own thread, through typing, Next and Previous,
    // scrolling and arriving text.
    const QString needle = QStringLiteral("sku 4711");
    // The first line holds two matches, at 6 and 28, one in each case, ahead of three search
    // blocks of random lines.
    QString text =
        QStringLiteral("<Item>SKU 4711</Item> <Item>sku 4711</Item>\n") + longText(3 * TextSearch::kBlock, needle, 40);
    m_pane->appendText(text);
    m_pane->setCaretPosition(text.size() / 2);
    // The number of scans made on the window's thread before the bar does anything; it must be the
    // same at the end.
    const qsizetype scansBefore = TextMatcher::scansOnThisThread();

    find(needle);
    Positions expected = plainMatches(text, needle, Qt::CaseInsensitive);
    const qsizetype next = std::lower_bound(expected.begin(), expected.end(), text.size() / 2) - expected.begin();
    QTRY_COMPARE(result(), QStringLiteral("%1 of %2").arg(next + 1).arg(expected.size()));
    // Return numbers the next match; Shift+Return goes back to the first one after the caret.
    QTest::keyClick(&field(), Qt::Key_Return);
    QTRY_COMPARE(result(), QStringLiteral("%1 of %2").arg(next + 2).arg(expected.size()));
    QTest::keyClick(&field(), Qt::Key_Return, Qt::ShiftModifier);
    QTRY_COMPARE(m_pane->selectionStart(), expected[next]);
    QTRY_COMPARE(result(), QStringLiteral("%1 of %2").arg(next + 1).arg(expected.size()));

    // Scrolling to the top brings the first line's matches into view, and they must be painted
    // without a scan on this thread.
    m_pane->verticalScrollBar()->setValue(0);
    QTRY_VERIFY(markerPixels() > 0); // the first line's two matches

    // One more block, with matches only after the current one: the total grows while the current
    // match keeps its number.
    const QString more = longText(TextSearch::kBlock, needle, 10);
    m_pane->appendText(more);
    text += more;
    QVERIFY(countDone());
    expected = plainMatches(text, needle, Qt::CaseInsensitive);
    QTRY_COMPARE(result(), QStringLiteral("%1 of %2").arg(next + 1).arg(expected.size()));

    QCOMPARE(TextMatcher::scansOnThisThread(), scansBefore);
}

void TestFindBar::aLongNeedleIsTakenWhole_data()
{
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<bool>("fromTheMenu"); // pasted by the field's context menu, not by key
    QTest::addColumn<QString>("expected");
    const QString cut = QStringLiteral("1 of 2 (find text cut to its first 1048576 characters)");
    // Exactly a mebibyte is taken whole and matches the second and third lines.
    QTest::newRow("a mebibyte") << qsizetype(1 << 20) << false << QStringLiteral("1 of 2");
    // 100 characters more are cut to the first mebibyte, and the label says so.
    QTest::newRow("longer than the field takes") << qsizetype((1 << 20) + 100) << false << cut;
    QTest::newRow("longer than the field takes, from the menu") << qsizetype((1 << 20) + 100) << true << cut;
}

void TestFindBar::aLongNeedleIsTakenWhole()
{
    // Lines that hold the needle's first 32,767 characters, its first
    // mebibyte, and all of it: each of them counts differently.
    QFETCH(qsizetype, length);
    QFETCH(bool, fromTheMenu);
    QFETCH(QString, expected);
    auto *random = QRandomGenerator::global();
    QString needle(length, Qt::Uninitialized);
    for (QChar &c : needle)
        c = QChar(u'a' + random->bounded(26));
    const QString firstMebibyte = needle.left(1 << 20);
    const QString firstPart = needle.left(32767);
    // The lines are firstPart, firstMebibyte, needle and firstPart: a needle cut at 32,767
    // characters, QLineEdit's default maximum length, would match all four lines; the first
    // mebibyte matches the second and third, and the whole of a longer needle only the third.
    m_pane->appendText(firstPart + u'\n' + firstMebibyte + u'\n' + needle + u'\n' + firstPart + u'\n');

    QTest::keyClick(m_pane, Qt::Key_F, Qt::ControlModifier);
    QGuiApplication::clipboard()->setText(needle);
    if (fromTheMenu) {
        const QPoint centre = field().rect().center();
        QContextMenuEvent request(QContextMenuEvent::Mouse, centre, field().mapToGlobal(centre));
        QCoreApplication::sendEvent(&field(), &request);
        // The context menu is open as the active popup; its Paste action is picked by its
        // translated text, with any shortcut after the tab dropped.
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        const QList<QAction *> actions = menu->actions();
        const auto paste = std::find_if(actions.begin(), actions.end(), [](QAction *action) {
            return action->text().section(u'\t', 0, 0) == QCoreApplication::translate("QLineEdit", "&Paste");
        });
        QVERIFY(paste != actions.end());
        (*paste)->trigger();
        menu->close();
    } else {
        QTest::keyClick(&field(), Qt::Key_V, Qt::ControlModifier);
    }
    QVERIFY(countDone());
    QTRY_COMPARE(result(), expected);
    // In every row, the field ends up holding exactly the first mebibyte, and the current match is
    // the second line, starting after the first line and its break.
    QCOMPARE(field().text().size(), firstMebibyte.size());
    QCOMPARE(selection(),
             qMakePair(qsizetype(firstPart.size() + 1), qsizetype(firstPart.size() + 1 + firstMebibyte.size())));
}

void TestFindBar::closingTheWindowDuringALongScanEndsIt()
{
    // 64 Mi characters of "ab", and a needle that agrees with them at every
    // other place but in its middle, where no filter looks: the scan is under
    // way when the window goes.
    m_pane->appendText(QLatin1StringView(QByteArray("ab").repeated(32 << 20)));
    QTest::keyClick(m_pane, Qt::Key_F, Qt::ControlModifier);
    const QString half = QStringLiteral("ab").repeated(8000);
    // half is 16,000 characters, so the needle is 32,002 long, with "bb" at its centre.
    field().setText(half + QStringLiteral("bb") + half);
    QTest::qWait(20); // into the scan
    // Twenty milliseconds in, the count must still be running and the label must show it, so that
    // destroying the window ends a scan under way.
    QVERIFY(bar().search().isCounting());
    QCOMPARE(result(), QStringLiteral("Searching\u2026"));
    m_window.reset(); // returns once the search has stopped: not after the scan
    QVERIFY(!m_window);
}

QTEST_MAIN(TestFindBar)
#include "tst_find_bar.moc"
