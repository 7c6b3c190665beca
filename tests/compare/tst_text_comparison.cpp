// The comparison of two texts against a plain reference: the texts cut into
// lines as the pane cuts them, and an O(NM) longest common subsequence over
// those lines. The engine's differences must turn the first text into the
// second, be as few lines as the reference's, and name their lines right.

#include "ChangedCharacters.h"
#include "ComparisonSummary.h"
#include "LineCut.h"
#include "TextComparison.h"
#include "TextStore.h"

#include <QRandomGenerator>
#include <QTest>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

enum class Kind { Latin1, Utf16 };

// A store that holds `text`; Utf16 keeps every chunk UTF-16 even where the
// text is all Latin-1, as a chunk stays once one wide character came and went.
TextStore storeOf(const QString &text, Kind kind)
{
    // The store starts empty and every branch only appends, so a test text yields a store whose
    // contents equal it exactly; an empty text gives an empty store.
    TextStore store;
    if (kind == Kind::Utf16) {
        // Each step takes kChunkCapacity - 1 characters, so a piece together with the euro sign
        // put before it is kChunkCapacity characters.
        for (qsizetype at = 0; at < text.size(); at += TextStore::kChunkCapacity - 1) {
            const QString piece = text.mid(at, TextStore::kChunkCapacity - 1);
            store.append(QStringView(u"\u20ac"));
            store.append(piece);
            // The euro sign sits just before the piece, at store.size() - piece.size() - 1; for a
            // store of size 100 and a piece of 5 it is at 105, and after removal the store ends
            // with the piece alone.
            store.remove(store.size() - piece.size() - 1, 1);
        }
    } else {
        // Latin-1 wherever the text allows it, piece by piece.
        for (qsizetype at = 0; at < text.size(); at += 1000) {
            // Pieces of 1000 characters are checked one at a time, so a single wide character
            // sends only its own piece in as UTF-16 and the rest still goes in as Latin-1.
            const QString piece = text.mid(at, 1000);
            bool latin1 = true;
            for (const QChar c : piece)
                latin1 = latin1 && c.unicode() < 0x100;
            // A character is Latin-1 only when its code is below 0x100, so "Grüße" passes and
            // "€uro" does not.
            if (latin1)
                store.append(QLatin1StringView(piece.toLatin1()));
            else
                store.append(piece);
        }
    }
    return store;
}

// The lines the reference compares: each line with its line break, a long
// line cut where the pane cuts it.
std::vector<QString> unitsOf(const QString &text)
{
    // Every character of the text falls in exactly one unit, in order, so joining the units gives
    // the text back; an empty text gives no units.
    std::vector<QString> units;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype lineBreak = text.indexOf(u'\n', at);
        qsizetype end;
        // A line break close enough ends the unit just after it, so the break belongs to the line
        // it closes; a farther break does not end the unit.
        if (lineBreak >= 0 && lineBreak < at + LineCut::kMaxLength)
            end = lineBreak + 1;
        else if (text.size() - at <= LineCut::kMaxLength)
            end = text.size();
        else {
            // The pane's own window and cut point are used here, so that the reference splits a
            // long line exactly where the engine does; the end that LineCut::cut returns is used
            // as a position in the whole text.
            const LineCut::Window window = LineCut::windowFor(at, text.size());
            end = LineCut::cut(at, QStringView(text).sliced(window.from, window.to - window.from));
        }
        units.push_back(text.sliced(at, end - at));
        at = end;
    }
    return units;
}

// The fewest lines to delete and insert to turn `left` into `right`.
qsizetype referenceEdits(const std::vector<QString> &left, const std::vector<QString> &right)
{
    const std::size_t n = left.size(), m = right.size();
    // common[i][j] is the length of the longest common subsequence of left[i..] and right[j..];
    // the extra row n and column m stay 0, standing for an empty remainder.
    std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
    // The `i-- > 0` form counts an unsigned index down from n - 1 to 0 without wrapping below
    // zero.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;)
            common[i][j] =
                left[i] == right[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    }
    // Each line outside the common subsequence is deleted or inserted once: left [a, b, c] against
    // right [a, c, d] share 2, so 3 + 3 - 2 * 2 = 2 edits, deleting b and inserting d.
    return qsizetype(n + m) - 2 * common[0][0];
}

FirstDifference referenceFirst(const QString &left, const QString &right)
{
    // `at` stops at the first character that differs, or at the shorter text's length when one
    // text begins the other.
    qsizetype at = 0;
    while (at < left.size() && at < right.size() && left[at] == right[at])
        ++at;
    // (QString's lastIndexOf takes a start of -1 for the end of the text.)
    const qsizetype lineStart = at > 0 ? left.lastIndexOf(u'\n', at - 1) + 1 : 0;
    return {at, left.first(at).count(u'\n'), at - lineStart};
}

// The comparison's final state together with every difference it listed.
struct Outcome {
    TextComparison::State state;
    std::vector<TextDifference> differences;
};

Outcome compare(const TextStore &left, const TextStore &right, const TextComparison::Limits &limits = {})
{
    // Each store's snapshot is handed to the comparison, which does its work on its own thread;
    // wait() blocks until that work ends.
    TextComparison comparison(left.snapshot(), right.snapshot(), limits);
    comparison.wait();
    Outcome outcome{comparison.state(), {}};
    // The count is read from the state taken after wait(), so the list asked for is the complete
    // one.
    outcome.differences = comparison.differences(0, outcome.state.differences);
    return outcome;
}

// Where each of the reference's lines starts, and the text's end.
std::vector<qsizetype> unitStarts(const QString &text)
{
    // Each unit's start is the previous start plus that unit's length, giving one entry more than
    // there are units; an empty text gives {0}.
    std::vector<qsizetype> starts{0};
    for (const QString &unit : unitsOf(text))
        starts.push_back(starts.back() + unit.size());
    return starts;
}

// The reference's lines that lie within [from, to).
qsizetype unitsWithin(const std::vector<qsizetype> &starts, qsizetype from, qsizetype to)
{
    // The starts from `first` up to `end` lie in [from, to]; for starts {0, 10, 20, 30}, the range
    // [5, 25) keeps 10 and 20 and so counts the one unit 10–20.
    const auto first = std::lower_bound(starts.begin(), starts.end(), from);
    const auto end = std::upper_bound(starts.begin(), starts.end(), to);
    // No start in the range makes end - first zero, and the max keeps that from becoming -1.
    return std::max<qsizetype>(end - first - 1, 0);
}

// The lines the differences delete and insert.
qsizetype editsOf(const QString &left, const QString &right, const std::vector<TextDifference> &differences)
{
    // A replaced line counts once on each side, as one deletion plus one insertion, just as the
    // reference counts it.
    const std::vector<qsizetype> leftStarts = unitStarts(left), rightStarts = unitStarts(right);
    qsizetype edits = 0;
    for (const TextDifference &d : differences)
        edits += unitsWithin(leftStarts, d.left.from, d.left.to) + unitsWithin(rightStarts, d.right.from, d.right.to);
    return edits;
}

// The differences hold: between them the texts are alike (so applying them
// turns the left text into the right one up to where they are listed), each
// names the lines of its ends, and they come in order.
void checkDifferences(const QString &left, const QString &right, const std::vector<TextDifference> &differences,
                      qsizetype leftEnd, qsizetype rightEnd)
{
    // `l` and `r` are where the previous difference ended on each side, so the stretch up to the
    // next difference is compared as unchanged text.
    qsizetype l = 0, r = 0;
    // Lines counted as the differences go, up to `to`.
    qsizetype leftCounted = 0, leftLines = 0, rightCounted = 0, rightLines = 0;
    // Lines are counted incrementally from where the previous call stopped, so the text is scanned
    // only once; the positions must come in rising order, which the loop gives once the order
    // check has passed.
    auto lineOf = [](const QString &text, qsizetype to, qsizetype &counted, qsizetype &lines) {
        lines += QStringView(text).sliced(counted, to - counted).count(u'\n');
        counted = to;
        return lines;
    };
    for (const TextDifference &d : differences) {
        // QVERIFY and QCOMPARE return from this helper on failure, so the later checks never see
        // differences that are out of order.
        QVERIFY2(d.left.from >= l && d.right.from >= r, "differences out of order");
        QVERIFY2(d.left.length() > 0 || d.right.length() > 0, "an empty difference");
        // The text between two differences must be equal on both sides, otherwise the list leaves
        // a change unreported.
        QCOMPARE(QStringView(left).sliced(l, d.left.from - l), QStringView(right).sliced(r, d.right.from - r));
        QCOMPARE(d.left.line, lineOf(left, d.left.from, leftCounted, leftLines));
        QCOMPARE(d.left.endLine, lineOf(left, d.left.to, leftCounted, leftLines));
        QCOMPARE(d.right.line, lineOf(right, d.right.from, rightCounted, rightLines));
        QCOMPARE(d.right.endLine, lineOf(right, d.right.to, rightCounted, rightLines));
        // A difference whose two sides hold the same text would change nothing.
        QVERIFY2(QStringView(left).sliced(d.left.from, d.left.length()) !=
                     QStringView(right).sliced(d.right.from, d.right.length()),
                 "a difference between alike texts");
        l = d.left.to;
        r = d.right.to;
    }
    // Passing ends short of the texts' sizes checks only the part already listed, as a comparison
    // stopped at its bound requires.
    QCOMPARE(QStringView(left).sliced(l, leftEnd - l), QStringView(right).sliced(r, rightEnd - r));
}

// Everything the reference says of the pair, checked against the engine.
void checkAgainstReference(const QString &left, Kind leftKind, const QString &right, Kind rightKind)
{
    // The reference works on plain strings, so the store kind can only change what the engine
    // sees, never the expected answer.
    const Outcome outcome = compare(storeOf(left, leftKind), storeOf(right, rightKind));
    QCOMPARE(outcome.state.stage, TextComparison::Stage::Finished);
    QCOMPARE(outcome.state.identical, left == right);
    QVERIFY(!outcome.state.over);
    // The first difference is only asked of texts that differ; for identical texts referenceFirst
    // would point at their end.
    if (left != right)
        QCOMPARE(outcome.state.first, referenceFirst(left, right));
    checkDifferences(left, right, outcome.differences, left.size(), right.size());
    // A failure inside checkDifferences returns only from that helper, so this stops the test
    // before the costly O(NM) table is built over a list already known wrong.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(editsOf(left, right, outcome.differences), referenceEdits(unitsOf(left), unitsOf(right)));
}

QString numberedLines(int count, int first = 0)
{
    QString text;
    for (int i = first; i < first + count; ++i)
        text += QStringLiteral("<Row n=\"%1\">value %2</Row>\n").arg(i).arg(i * 7 % 13);
    return text;
}

// One long line of tagged items, as a reply without line breaks.
QString longLine(int items)
{
    QString text;
    // No item ends in a line break, so the result is a single line.
    for (int i = 0; i < items; ++i)
        text += QStringLiteral("<Item id=\"%1\">x y</Item>").arg(i);
    return text;
}

} // namespace

// Each slot pairs with a `_data` table where it has one; QTest runs it once per row of that table.
class TestTextComparison : public QObject {
    Q_OBJECT

private slots:
    void againstReference_data();
    void againstReference();
    void randomEdits_data();
    void randomEdits();
    void longLineComparesTagByTag();
    void farApartInMuchText_data();
    void farApartInMuchText();
    void stopsAtTheBound_data();
    void stopsAtTheBound();
    void cancelStopsTheWork();
    void countRisesWhileItRuns();
    void changedCharacters_data();
    void changedCharacters();
    void summary_data();
    void summary();
};

void TestTextComparison::againstReference_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<int>("leftKind");
    QTest::addColumn<int>("rightKind");
    // Kinds go into the table as int and come back through Kind(int) in againstReference.
    const int latin1 = int(Kind::Latin1), utf16 = int(Kind::Utf16);
    const QString lines = numberedLines(200);
    QString changedStart = lines, changedMiddle = lines, changedEnd = lines;
    // Overwrites the fourth character of the first row, giving `<RoX`.
    changedStart[3] = u'X';
    changedMiddle.replace(QStringLiteral("<Row n=\"100\">value"), QStringLiteral("<Row n=\"100\">VALUE"));
    // Dropping the last two characters removes the final break and the `>` before it, so the text
    // ends in `</Row!` followed by a break.
    changedEnd.chop(2);
    changedEnd += QStringLiteral("!\n");
    QString inserted = lines;
    // Two whole new lines go in just before row 50, so they match no line of the original.
    inserted.insert(lines.indexOf(QStringLiteral("<Row n=\"50\"")), QStringLiteral("<New/>\n<New2/>\n"));
    QString deleted = lines;
    deleted.remove(lines.indexOf(QStringLiteral("<Row n=\"20\"")), 3 * 27);
    const QString crlf = QString(lines).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    QString crlfChanged = crlf;
    crlfChanged.replace(QStringLiteral("n=\"150\""), QStringLiteral("n=\"151\""));
    // ü and ß fit in Latin-1, € does not, and the emoji is a surrogate pair, so this text needs
    // UTF-16.
    const QString wide = QStringLiteral("Grüße €uro\n\U0001F600 smile\nplain line\n") + numberedLines(40);
    QString wideChanged = wide;
    // U+1F600 and U+1F603 share their high surrogate, so the first differing unit is the low half
    // of the pair.
    wideChanged.replace(QStringLiteral("\U0001F600"), QStringLiteral("\U0001F603"));
    // Longer than a chunk, so that lines lie across the store's runs.
    const QString big = numberedLines(4000);
    QString bigChanged = big;
    // One change is deep inside the text and the other is on the last row, so both runs and the
    // text's end are exercised.
    bigChanged.replace(QStringLiteral("<Row n=\"1234\">"), QStringLiteral("<Row n=\"1234\" extra>"));
    bigChanged.replace(QStringLiteral("<Row n=\"3999\">"), QStringLiteral("<Row>"));

    QTest::newRow("identical") << lines << lines << latin1 << latin1;
    QTest::newRow("both empty") << QString() << QString() << latin1 << latin1;
    QTest::newRow("empty against not") << QString() << lines << latin1 << latin1;
    QTest::newRow("not against empty") << lines << QString() << latin1 << latin1;
    QTest::newRow("a change at the start") << lines << changedStart << latin1 << latin1;
    QTest::newRow("a change in the middle") << lines << changedMiddle << latin1 << latin1;
    QTest::newRow("a change at the end") << lines << changedEnd << latin1 << latin1;
    QTest::newRow("one begins the other") << lines << lines + QStringLiteral("tail") << latin1 << latin1;
    QTest::newRow("no final line break against one") << lines.chopped(1) << lines << latin1 << latin1;
    QTest::newRow("an insertion") << lines << inserted << latin1 << latin1;
    QTest::newRow("a deletion") << lines << deleted << latin1 << latin1;
    // Two thousand items make one line with no break, which unitsOf cuts with LineCut, so the
    // change falls inside one cut stretch.
    QTest::newRow("a line cut inside a long line")
        << longLine(2000)
        << QString(longLine(2000)).replace(QStringLiteral("id=\"1000\""), QStringLiteral("id=\"1000\" more")) << latin1
        << latin1;
    QTest::newRow("Latin-1 against UTF-16, identical") << lines << lines << latin1 << utf16;
    QTest::newRow("Latin-1 against UTF-16, changed") << lines << changedMiddle << latin1 << utf16;
    QTest::newRow("UTF-16 against Latin-1, changed") << changedMiddle << lines << utf16 << latin1;
    QTest::newRow("beyond Latin-1, a pair changed") << wide << wideChanged << utf16 << utf16;
    QTest::newRow("CR LF, changed") << crlf << crlfChanged << latin1 << latin1;
    QTest::newRow("CR LF against LF") << crlf << lines << latin1 << latin1;
    QTest::newRow("lines across the store's runs") << big << bigChanged << latin1 << utf16;
}

void TestTextComparison::againstReference()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(int, leftKind);
    QFETCH(int, rightKind);
    checkAgainstReference(left, Kind(leftKind), right, Kind(rightKind));
}

void TestTextComparison::randomEdits_data()
{
    QTest::addColumn<quint32>("seed");
    // Fixed seeds make each case reproducible, and the row name gives the seed of any failure.
    for (quint32 seed = 1; seed <= 60; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

void TestTextComparison::randomEdits()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    // Few distinct lines, so that many alike lines tempt the comparison to
    // match the wrong ones; now and then a long line or a wide character.
    const QStringList vocabulary{
        QStringLiteral("<a/>\n"),   QStringLiteral("<b>x</b>\n"),
        QStringLiteral("\n"),       QStringLiteral("text \u00e9\n"),
        QStringLiteral("\u20ac\n"), QStringLiteral("<c>") + QString(5000, u'z') + QStringLiteral(" <d/>\n")};
    auto line = [&] {
        const int pick = int(random.bounded(vocabulary.size()));
        // The 5000-character line is kept only when bounded(8) yields 0; otherwise the first entry
        // takes its place, so it comes up about once in 48 picks.
        return pick == vocabulary.size() - 1 && random.bounded(8) ? vocabulary[0] : vocabulary[pick];
    };
    QString left;
    // bounded(1, 120) excludes its upper bound, giving 1 to 119 lines; the edit count below runs
    // from 1 to 11.
    const int lines = int(random.bounded(1, 120));
    for (int i = 0; i < lines; ++i)
        left += line();
    QString right = left;
    const int edits = int(random.bounded(1, 12));
    for (int e = 0; e < edits; ++e) {
        // bounded(n) yields 0 to n - 1, so `at` names an existing character unless the text is
        // empty, in which case it is 0.
        const qsizetype at = right.isEmpty() ? 0 : qsizetype(random.bounded(int(right.size())));
        switch (random.bounded(4)) {
        case 0:
            // A vocabulary line may land in the middle of an existing line, splitting it in two.
            right.insert(at, line());
            break;
        case 1:
            // QString::remove stops at the text's end, so a count that runs past it just removes
            // the tail.
            right.remove(at, random.bounded(1, 60));
            break;
        case 2:
            right.insert(at, QChar(u'a' + random.bounded(26)));
            break;
        default:
            // With an empty text `at` is 0 and equal to the size, so there is no character to
            // overwrite.
            if (at < right.size())
                right[at] = u'Q';
        }
    }
    // The kinds are drawn after the edits from the same generator, so they too follow from the
    // seed.
    const Kind leftKind = random.bounded(2) ? Kind::Latin1 : Kind::Utf16;
    const Kind rightKind = random.bounded(2) ? Kind::Latin1 : Kind::Utf16;
    checkAgainstReference(left, leftKind, right, rightKind);
}

void TestTextComparison::longLineComparesTagByTag()
{
    // A reply that is one line of 100,000 items: one changed item is one
    // difference of a stretch or two, not the whole line.
    const QString left = longLine(100000);
    QString right = left;
    // Only the y of item 77777 changes case, deep inside a line of over two million characters.
    right.replace(QStringLiteral("<Item id=\"77777\">x y"), QStringLiteral("<Item id=\"77777\">x Y"));
    const Outcome outcome = compare(storeOf(left, Kind::Latin1), storeOf(right, Kind::Latin1));
    QCOMPARE(outcome.differences.size(), std::size_t(1));
    const TextDifference &d = outcome.differences.front();
    // The changed item can straddle the point where the pane cuts the line, so the bound allows
    // two stretches.
    QVERIFY2(d.left.length() <= 2 * LineCut::kMaxLength,
             qPrintable(QStringLiteral("the difference spans %1 characters").arg(d.left.length())));
    QCOMPARE(d.left.line, 0);
    checkDifferences(left, right, outcome.differences, left.size(), right.size());
}

void TestTextComparison::farApartInMuchText_data()
{
    QTest::addColumn<bool>("oneLine");
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("spacing"); // units between two changes
    QTest::newRow("lines, few changes far apart") << false << 40 << 1000;
    QTest::newRow("lines, changes too thick to go one by one") << false << 6000 << 7;
    QTest::newRow("one line, few changes far apart") << true << 20 << 2000;
}

void TestTextComparison::farApartInMuchText()
{
    // Over a megabyte, where the comparison goes from one difference to the
    // next at memory speed: each change of a unit of its own (a line, or an
    // item of the one line) replaced, inserted or deleted, so the fewest
    // edits are known without the reference's table.
    QFETCH(bool, oneLine);
    QFETCH(int, changes);
    QFETCH(int, spacing);
    QRandomGenerator random(7);
    // One block of `spacing` units per change plus one more, so unchanged text follows the last
    // change.
    const int units = changes * spacing + spacing;
    QString left, right;
    qsizetype expectedEdits = 0;
    for (int i = 0; i < units; ++i) {
        const QString unit = oneLine ? QStringLiteral("<Item id=\"%1\">x y</Item>").arg(i)
                                     : QStringLiteral("<Row n=\"%1\">value</Row>\n").arg(i);
        left += unit;
        // The change falls in the middle of its block, at i % spacing == spacing / 2; with a
        // spacing of 7 these are units 3, 10, 17 and so on.
        if (i % spacing != spacing / 2 || i / spacing >= changes) {
            right += unit;
            continue;
        }
        // bounded(1) is always 0, so the one-line case only replaces items; adding or dropping a
        // line would change the line structure that case relies on.
        switch (random.bounded(oneLine ? 1 : 3)) {
        case 0:
            // `<Row n="5">value` becomes `<Row n="5" changed>value`, a line with no match on the
            // other side: one deletion and one insertion.
            right += QString(unit).replace(QStringLiteral("\">"), QStringLiteral("\" changed>"));
            expectedEdits += 2;
            break;
        case 1:
            // The unit stays and a new line follows it, a single insertion.
            right += unit + QStringLiteral("<Inserted n=\"%1\"/>\n").arg(i);
            expectedEdits += 1;
            break;
        default:
            expectedEdits += 1; // deleted
        }
    }
    // QString sizes count UTF-16 units, so this requires more than 1,048,576 characters.
    QVERIFY(left.size() > 1024 * 1024);
    // The right side goes in as UTF-16 so that the fast path is tested across the two store kinds.
    const Outcome outcome = compare(storeOf(left, Kind::Latin1), storeOf(right, Kind::Utf16));
    QCOMPARE(outcome.state.stage, TextComparison::Stage::Finished);
    QVERIFY(!outcome.state.over);
    QCOMPARE(outcome.state.first, referenceFirst(left, right));
    // Even with a spacing of 7, unchanged units lie between changes, so each change is a
    // difference of its own.
    QCOMPARE(outcome.state.differences, qsizetype(changes));
    checkDifferences(left, right, outcome.differences, left.size(), right.size());
    if (oneLine) {
        // Each change one or two of the pane's stretches of the line, not more.
        for (const TextDifference &d : outcome.differences)
            QVERIFY(d.left.length() <= 2 * LineCut::kMaxLength);
    } else {
        // The expected count is used in place of referenceEdits, whose table for some forty
        // thousand lines a side would hold over a billion entries.
        QCOMPARE(editsOf(left, right, outcome.differences), expectedEdits);
    }
}

void TestTextComparison::stopsAtTheBound_data()
{
    QTest::addColumn<int>("cap");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("reordered");
    // A budget of 2^40 never runs out here, so only the cap of 50 can stop the work.
    QTest::newRow("more differences than the cap") << 50 << (qint64(1) << 40) << false;
    // A cap of 100,000 is never reached with five changes, so only the budget can stop the work.
    QTest::newRow("records reordered, work bounded") << 100000 << qint64(1000000) << true;
}

void TestTextComparison::stopsAtTheBound()
{
    QFETCH(int, cap);
    QFETCH(qint64, budget);
    QFETCH(bool, reordered);
    QString left, right;
    qsizetype expected = 0;
    if (reordered) {
        // Five lines changed, then the rest in two halves that changed
        // places: every line there has its like, far off.
        left = numberedLines(40000);
        // The split leaves an empty string after the last break, which the loop below never
        // reaches.
        const QStringList rows = numberedLines(2000).split(u'\n');
        for (int i = 0; i < 2000; ++i)
            right += (i % 400 == 100 ? rows[i] + QStringLiteral(" changed") : rows[i]) + u'\n';
        // Rows 21000 to 39999 come before rows 2000 to 20999, so each moved line matches only far
        // away and the search spends its budget there.
        right += numberedLines(19000, 21000) + numberedLines(19000, 2000);
        expected = 5;
    } else {
        // Every other line changed: 1,500 differences.
        left = numberedLines(3000);
        const QStringList rows = left.split(u'\n');
        for (int i = 0; i < 3000; ++i)
            right += (i % 2 ? rows[i] : rows[i] + QStringLiteral(" changed")) + u'\n';
        expected = cap;
    }
    TextComparison::Limits limits;
    limits.differences = cap;
    limits.budget = budget;
    const Outcome outcome = compare(storeOf(left, Kind::Latin1), storeOf(right, Kind::Latin1), limits);
    QCOMPARE(outcome.state.stage, TextComparison::Stage::Finished);
    QVERIFY2(outcome.state.over, "a comparison past its bound says so");
    QCOMPARE(outcome.state.differences, expected);
    QCOMPARE(qsizetype(outcome.differences.size()), expected);
    // Both listed ends stop short of their texts, so the stop comes before the end on both sides.
    QVERIFY(outcome.state.listedLeft < left.size() && outcome.state.listedRight < right.size());
    // What it lists holds, up to where it stopped.
    checkDifferences(left, right, outcome.differences, outcome.state.listedLeft, outcome.state.listedRight);
    // With a cap of 50 this reads "over 50 differences: the first 50 shown"; index 0 is the one
    // shown.
    QCOMPARE(ComparisonSummary::count(outcome.state, 0),
             QStringLiteral("over %1 differences: the first %1 shown").arg(ComparisonSummary::grouped(expected)));
    if (!reordered) {
        // The first ones, exactly as an unbounded comparison finds them.
        const Outcome all = compare(storeOf(left, Kind::Latin1), storeOf(right, Kind::Latin1));
        QCOMPARE(all.state.differences, 1500);
        QVERIFY(!all.state.over);
        // The capped run must have found the same first differences, in the same order, not
        // others.
        QVERIFY(std::equal(outcome.differences.begin(), outcome.differences.end(), all.differences.begin()));
    }
}

void TestTextComparison::cancelStopsTheWork()
{
    // Many differences, and the comparison told to stop as soon as it has its
    // first answer, from its own thread: it must end cancelled, well short.
    const QString left = numberedLines(200000);
    QString right = left;
    // Row i holds value 3 whenever i % 13 is 6, so one row in thirteen changes, and they are
    // separated by unchanged rows.
    right.replace(QStringLiteral("value 3<"), QStringLiteral("value three<"));
    const TextStore leftStore = storeOf(left, Kind::Latin1);
    const TextStore rightStore = storeOf(right, Kind::Latin1);
    TextComparison *self = nullptr;
    std::atomic<bool> ready{false};
    // The callback runs on the comparison's thread; `ready` keeps it from reading `self` before
    // `self` is set.
    TextComparison comparison(leftStore.snapshot(), rightStore.snapshot(), [&] {
        if (ready && self->state().answered())
            self->cancel();
    });
    self = &comparison;
    ready = true;
    comparison.cancel(); // in case the answer was told before `self` was set
    comparison.wait();
    const TextComparison::State state = comparison.state();
    QCOMPARE(state.stage, TextComparison::Stage::Cancelled);
    // The full count for 200,000 rows is 15,385, so a cancelled run must stop at least two short
    // of it.
    QVERIFY(state.differences < 200000 / 13);

    // Destroyed while it runs: the destructor stops it.
    {
        // There is no wait(); the block can only end once the destructor has stopped the work.
        TextComparison running(leftStore.snapshot(), rightStore.snapshot());
    }
}

void TestTextComparison::countRisesWhileItRuns()
{
    const QString left = numberedLines(300000);
    QString right = left;
    // Every thirteenth row changes, which gives about 23,000 differences for the count to rise
    // through.
    right.replace(QStringLiteral("value 5<"), QStringLiteral("value five<"));
    const TextStore leftStore = storeOf(left, Kind::Latin1);
    const TextStore rightStore = storeOf(right, Kind::Latin1);
    std::mutex lock;
    std::vector<qsizetype> told;
    TextComparison *self = nullptr;
    std::atomic<bool> ready{false};
    // Calls come from the comparison's thread while the test thread reads `told`, so both sides
    // take the lock.
    TextComparison comparison(leftStore.snapshot(), rightStore.snapshot(), [&] {
        if (!ready)
            return;
        const qsizetype count = self->state().differences;
        const std::lock_guard guard(lock);
        told.push_back(count);
    });
    self = &comparison;
    ready = true;
    comparison.wait();
    const TextComparison::State state = comparison.state();
    QCOMPARE(state.stage, TextComparison::Stage::Finished);
    // The lines with value 5 are never next to each other, so each changed line is one difference.
    QCOMPARE(state.differences, qsizetype(left.count(QStringLiteral("value 5<"))));
    // The last word told is the whole count; it may come just after wait() returns.
    QTRY_VERIFY([&] {
        const std::lock_guard guard(lock);
        return !told.empty() && told.back() == state.differences;
    }());
    {
        const std::lock_guard guard(lock);
        // Counts told in the order they were reported must never go down.
        QVERIFY(std::is_sorted(told.begin(), told.end()));
    }
    // Position 0 lies at or before the first difference, so the answer is index 0.
    QCOMPARE(comparison.differenceAfter(0), 0);
    const TextDifference last = comparison.difference(state.differences - 1);
    // A position at the last difference's start gives that difference's index, and one at its end
    // gives the count, one past the last.
    QCOMPARE(comparison.differenceAfter(last.left.from), state.differences - 1);
    QCOMPARE(comparison.differenceAfter(last.left.to), state.differences);
}

void TestTextComparison::changedCharacters_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("marked"); // each change as [left|right]
    QTest::newRow("one changed") << "<a>value</a>"
                                 << "<a>valve</a>"
                                 << "[u|v]";
    QTest::newRow("inserted") << "<a>x</a>"
                              << "<a>x y</a>"
                              << "[| y]";
    QTest::newRow("removed") << "<a id=\"1\">x</a>"
                             << "<a>x</a>"
                             << "[ id=\"1\"|]";
    QTest::newRow("two apart") << "abcdefgh"
                               << "aXcdefgY"
                               << "[b|X][h|Y]";
    QTest::newRow("a surrogate pair whole") << "a\U0001F600b"
                                            << "a\U0001F603b"
                                            << "[\U0001F600|\U0001F603]";
    QTest::newRow("alike") << "same"
                           << "same"
                           << "";
    // Half of kMaxCharacters on each side of the change puts these texts past what
    // ChangedCharacters searches.
    const QString before(ChangedCharacters::kMaxCharacters / 2, u'a'),
        after(ChangedCharacters::kMaxCharacters / 2, u'b');
    QTest::newRow("too long to search, one change") << before + u'X' + after << before + u'Y' + after << "[X|Y]";
    QTest::newRow("too long to search, alike") << before + after << before + after << "";
}

void TestTextComparison::changedCharacters()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QString, marked);
    // Inside longer texts, as a line of a reply.
    const QString before = QStringLiteral("first line\n");
    // The texts sit after different leading lines and in different store kinds, so the positions
    // the changes report must be taken from their own stores.
    const TextStore leftStore = storeOf(before + left + u'\n', Kind::Utf16);
    const TextStore rightStore = storeOf(QStringLiteral("other\n") + right + u'\n', Kind::Latin1);
    // The length of "other\n".
    const qsizetype rightStart = 6;
    // The ranges leave out the trailing line break, so it can never show up as a change.
    const auto changes = ChangedCharacters::between(leftStore.snapshot(), before.size(), before.size() + left.size(),
                                                    rightStore.snapshot(), rightStart, rightStart + right.size());
    QString shown;
    for (const ChangedCharacters::Change &change : changes) {
        // Change positions are positions in the stores, so the prefix lengths are taken off before
        // slicing the bare texts.
        shown += u'[' + left.sliced(change.leftFrom - before.size(), change.leftTo - change.leftFrom) + u'|' +
                 right.sliced(change.rightFrom - rightStart, change.rightTo - change.rightFrom) + u']';
    }
    QCOMPARE(shown, marked);
}

void TestTextComparison::summary_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("count");
    QTest::newRow("identical") << "abc\ndef\n"
                               << "abc\ndef\n"
                               << "Identical"
                               << "";
    QTest::newRow("one difference") << "abc\ndef\n"
                                    << "abc\ndXf\n"
                                    << "First difference at line 2, column 2 (character 6)"
                                    << "1 of 1 difference";
    // Lines b, d and f stay equal between the changed lines, so the three changes remain three
    // differences.
    QTest::newRow("three") << "a\nb\nc\nd\ne\nf\n"
                           << "A\nb\nC\nd\nE\nf\n"
                           << "First difference at line 1, column 1 (character 1)"
                           << "1 of 3 differences";
}

void TestTextComparison::summary()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QString, answer);
    QFETCH(QString, count);
    const Outcome outcome = compare(storeOf(left, Kind::Latin1), storeOf(right, Kind::Latin1));
    QCOMPARE(ComparisonSummary::answer(outcome.state), answer);
    // The second argument is the difference being shown, counted from one; identical texts have
    // none and pass 0.
    QCOMPARE(ComparisonSummary::count(outcome.state, outcome.state.differences > 0 ? 1 : 0), count);
    TextComparison::State counting = outcome.state;
    // While counting is still going on, the count ends in an ellipsis, as it may still grow.
    counting.stage = TextComparison::Stage::Counting;
    if (!counting.identical)
        QCOMPARE(ComparisonSummary::count(counting, 1), QStringLiteral("1 of %1…").arg(outcome.state.differences));
    QCOMPARE(ComparisonSummary::grouped(1234567), QStringLiteral("1,234,567"));
    TextComparison::State stopped = outcome.state;
    // A run stopped at its bound before finding any difference has no count to give.
    stopped.over = true;
    stopped.differences = 0;
    if (!stopped.identical)
        QCOMPARE(ComparisonSummary::count(stopped, 0), QStringLiteral("too many differences to tell apart in time"));
}

// The tests need no GUI, so they run under QTEST_GUILESS_MAIN.
QTEST_GUILESS_MAIN(TestTextComparison)
#include "tst_text_comparison.moc"
