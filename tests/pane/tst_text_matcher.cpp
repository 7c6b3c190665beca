/*
 * Checks TextMatcher's search of a TextStore against independent searches: plainSearch, which
 * compares code point lists window by window, and foldedSearch, Qt's indexOf over text case-folded
 * beforehand. matcherSearch takes a snapshot of the store and collects every position forEachMatch
 * reports. The data covers places where chunks meet, Latin-1 next to UTF-16 chunks, special case
 * folds, surrogate pairs, random texts, needles built to defeat quick filters, counting resumed as
 * text arrives, and cancelling. Matches found are non-overlapping, from left to right.
 */
#include "TextMatcher.h"
#include "TextStore.h"

#include <QRandomGenerator>
#include <QTest>

// Every match of a string in a pane's text, exactly or ignoring case, across
// the runs the text is kept in, checked against a plain search of the text.
class TestTextMatcher : public QObject {
    Q_OBJECT

private slots:
    void findsEveryMatch_data();
    void findsEveryMatch();
    void matchesMatchAPlainSearch_data();
    void matchesMatchAPlainSearch();
    void randomTextsMatchAPlainSearch_data();
    void randomTextsMatchAPlainSearch();
    void needlesWhoseEndsAreEverywhereAreFound_data();
    void needlesWhoseEndsAreEverywhereAreFound();
    void textArrivingInPiecesCountsTheSame();
    void cancelledScanStops();
    void aScanStopsSoonAfterItIsCancelled();
};

namespace {

// Two UTF-16 units long, as the "surrogate pairs" row shows with its matches at 1 and 4.
const QString kEmoji = QString::fromUtf8("\xf0\x9f\x98\x80");

// Plain, unhurried: code point by code point, folded one for one.
QList<qsizetype> plainSearch(const QString &text, const QString &needle, Qt::CaseSensitivity sensitivity)
{
    // An empty needle yields no matches at all.
    QList<qsizetype> found;
    if (needle.isEmpty())
        return found;
    // Folds each code point on its own, so a fold that would change the number of characters is
    // never applied.
    auto fold = [sensitivity](const QString &s) {
        if (sensitivity == Qt::CaseSensitive)
            return s.toUcs4();
        QList<uint> points = s.toUcs4();
        for (uint &point : points)
            point = QChar::toCaseFolded(char32_t(point));
        return points;
    };
    const QList<uint> wanted = fold(needle);
    // Windows are the needle's UTF-16 length; after a match the scan jumps past it, so "aa" in
    // "aaaa" is found at 0 and 2 only.
    for (qsizetype at = 0; at + needle.size() <= text.size();) {
        if (fold(text.mid(at, needle.size())) == wanted) {
            found << at;
            at += needle.size();
        } else {
            ++at;
        }
    }
    return found;
}

QList<qsizetype> matcherSearch(const TextStore &store, const QString &needle, Qt::CaseSensitivity sensitivity)
{
    const TextMatcher matcher(needle, sensitivity);
    QList<qsizetype> found;
    const TextStore::Snapshot snapshot = store.snapshot();
    // Returning true from the callback tells the matcher to go on to the next match.
    matcher.forEachMatch(snapshot, 0, store.size(), [&found](qsizetype at) {
        found << at;
        return true;
    });
    return found;
}

// A store whose large chunks meet at known places: the text is stored as it
// comes, Latin-1 where it can be.
void fill(TextStore &store, const QString &text)
{
    store.append(text);
}

QString paddedTo(qsizetype length, const QString &tail)
{
    // Dots fill the front so `tail` ends exactly at `length`.
    return QString(length - tail.size(), u'.') + tail;
}

// Each code point folded (or made upper case) one for one: valid UTF-16 keeps its length.
QString mapped(const QString &text, char32_t (*map)(char32_t))
{
    QList<uint> points = text.toUcs4();
    for (uint &point : points)
        point = map(char32_t(point));
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), points.size());
}

char32_t folded(char32_t c)
{
    return QChar::toCaseFolded(c);
}

char32_t upper(char32_t c)
{
    return QChar::toUpper(c);
}

// Non-overlapping matches that start at or after `from` and end by `to`, by
// Qt's own search of the text as folded (when ignoring case) beforehand.
QList<qsizetype> foldedSearch(const QString &haystack, const QString &needle, Qt::CaseSensitivity sensitivity,
                              qsizetype from, qsizetype to)
{
    const QString wanted = sensitivity == Qt::CaseSensitive ? needle : mapped(needle, folded);
    // Folding keeps the needle's length, so positions in the folded haystack are positions in the
    // text.
    Q_ASSERT(wanted.size() == needle.size());
    QList<qsizetype> found;
    // Each search starts at the end of the last match, keeping matches non-overlapping, and stops
    // at the first one that would run past `to`.
    for (qsizetype at = haystack.indexOf(wanted, from); at >= 0 && at + wanted.size() <= to;
         at = haystack.indexOf(wanted, at + wanted.size()))
        found << at;
    return found;
}

} // namespace

void TestTextMatcher::findsEveryMatch_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<QList<qsizetype>>("expected");

    const qsizetype chunk = TextStore::kChunkCapacity; // where the first small chunks meet
    QTest::newRow("at the start") << QStringLiteral("SKU 4711 and more") << QStringLiteral("SKU 4711") << true
                                  << QList<qsizetype>{0};
    QTest::newRow("at the end") << QStringLiteral("more and SKU 4711") << QStringLiteral("SKU 4711") << true
                                << QList<qsizetype>{9};
    QTest::newRow("none") << QStringLiteral("nothing here") << QStringLiteral("SKU") << true << QList<qsizetype>{};
    QTest::newRow("overlapping occurrences count once each")
        << QStringLiteral("aaaa") << QStringLiteral("aa") << true << QList<qsizetype>{0, 2};
    QTest::newRow("across a line break") << QStringLiteral("end\nstart") << QStringLiteral("d\ns") << true
                                         << QList<qsizetype>{2};
    // "<Err" ends at chunk - 3 and "or/>" follows, so "<Error/>" runs from chunk - 7 up to and
    // including position chunk.
    QTest::newRow("across a chunk boundary") << paddedTo(chunk - 3, QStringLiteral("<Err")) + QStringLiteral("or/>")
                                             << QStringLiteral("<Error/>") << true << QList<qsizetype>{chunk - 7};
    // The "x" is the last character before position chunk and the euro sign the first after it, so
    // the match spans both chunks.
    QTest::newRow("from a Latin-1 chunk into a UTF-16 one")
        << paddedTo(chunk, QStringLiteral("x")) + QStringLiteral("\u20ac") << QStringLiteral("x\u20ac") << true
        << QList<qsizetype>{chunk - 1};
    QTest::newRow("surrogate pairs") << QStringLiteral("a") + kEmoji + QStringLiteral("b") + kEmoji << kEmoji << true
                                     << QList<qsizetype>{1, 4};
    // NUL, the line separator and a noncharacter must be compared like any other character.
    QTest::newRow("NUL and separators") << QStringLiteral("x") + QChar(u'\0') + QStringLiteral("\u2028\ufdd0y")
                                        << QChar(u'\0') + QStringLiteral("\u2028\ufdd0") << true << QList<qsizetype>{1};
    QTest::newRow("case ignored, ASCII") << QStringLiteral("Sku sKU SKU") << QStringLiteral("sku") << false
                                         << QList<qsizetype>{0, 4, 8};
    QTest::newRow("case kept") << QStringLiteral("Sku sKU SKU") << QStringLiteral("SKU") << true << QList<qsizetype>{8};
    QTest::newRow("case ignored, Latin-1 letters")
        << QStringLiteral("CAF\u00c9 caf\u00e9") << QStringLiteral("caf\u00e9") << false << QList<qsizetype>{0, 5};
    // Capital, small and final sigma all fold to the small sigma.
    QTest::newRow("case ignored, sigma in its three forms")
        << QStringLiteral("\u03a3\u03c3\u03c2") << QStringLiteral("\u03c3") << false << QList<qsizetype>{0, 1, 2};
    // The Kelvin sign folds to "k", so it matches although it lies outside Latin-1.
    QTest::newRow("case ignored, the Kelvin sign")
        << QStringLiteral("k K \u212a") << QStringLiteral("k") << false << QList<qsizetype>{0, 2, 4};
    // The micro sign, held in Latin-1, folds to Greek small mu, as does the capital Mu.
    QTest::newRow("case ignored, micro sign in Latin-1 and Greek mu")
        << QStringLiteral("\u00b5 \u03bc \u039c") << QStringLiteral("\u03bc") << false << QList<qsizetype>{0, 2, 4};
    // Each of these letters takes two units, so with the "x" between them the matches are at 0 and
    // 3.
    QTest::newRow("case ignored, letters beyond the BMP")
        << QString::fromUcs4(U"\U00010400x\U00010428") << QString::fromUcs4(U"\U00010428") << false
        << QList<qsizetype>{0, 3};
    // Its left part (all but the 'b') compared sixteen bytes at a time, the
    // one difference at the edge of those.
    QTest::newRow("differing only at the needle's start, Latin-1")
        << QStringLiteral("b") + QString(15, u'a') + QStringLiteral("b ") + QString(16, u'a') + QStringLiteral("b")
        << QString(16, u'a') + QStringLiteral("b") << true << QList<qsizetype>{18};
    // The leading euro sign makes the text UTF-16 and moves every position one on, so the match is
    // at 19 instead of 18.
    QTest::newRow("differing only at the needle's start, UTF-16")
        << QStringLiteral("\u20acb") + QString(15, u'a') + QStringLiteral("b ") + QString(16, u'a') +
               QStringLiteral("b")
        << QString(16, u'a') + QStringLiteral("b") << false << QList<qsizetype>{19};
    // Upper case letters are 0 to 25, then "@[`{" at 26 to 29, a space at 30 and lower case at 31
    // to 56; "mnop..." is found at 12 and 43.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{ abcdefghijklmnopqrstuvwxyz");
    QTest::newRow("case ignored, every ASCII letter")
        << letters << QStringLiteral("mnopqrstuvwxyz") << false << QList<qsizetype>{12, 43};
    // "`{" and "@[" differ only by the bit that separates upper from lower case letters; the one
    // match at 28 shows that only real letters are folded.
    QTest::newRow("case ignored, the neighbours of the letters")
        << letters << QStringLiteral("`{") << false << QList<qsizetype>{28};
    // The same rows behind a euro sign, so the text is UTF-16 and every position is one later.
    QTest::newRow("case ignored, every ASCII letter, UTF-16")
        << QStringLiteral("\u20ac") + letters << QStringLiteral("MNOPQRSTUVWXYZ") << false << QList<qsizetype>{13, 44};
    QTest::newRow("case ignored, the neighbours of the letters, UTF-16")
        << QStringLiteral("\u20ac") + letters << QStringLiteral("@[") << false << QList<qsizetype>{27};
    // A needle with a character beyond Latin-1 can match nothing in Latin-1 text.
    QTest::newRow("a needle no Latin-1 text can hold")
        << QStringLiteral("plain text only") << QStringLiteral("\u20ac") << true << QList<qsizetype>{};
}

void TestTextMatcher::findsEveryMatch()
{
    QFETCH(QString, text);
    QFETCH(QString, needle);
    QFETCH(bool, matchCase);
    QFETCH(QList<qsizetype>, expected);
    const Qt::CaseSensitivity sensitivity = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    TextStore store;
    fill(store, text);
    QCOMPARE(matcherSearch(store, needle, sensitivity), expected);
    QCOMPARE(plainSearch(text, needle, sensitivity), expected); // the yardstick agrees
    const TextMatcher matcher(needle, sensitivity);
    // findFirst returns -1 when there is no match; searching again from the end of the first match
    // must give the second.
    QCOMPARE(matcher.findFirst(store.snapshot(), 0, store.size()), expected.isEmpty() ? -1 : expected.front());
    if (expected.size() > 1)
        QCOMPARE(matcher.findFirst(store.snapshot(), expected[0] + needle.size(), store.size()), expected[1]);
}

void TestTextMatcher::matchesMatchAPlainSearch_data()
{
    QTest::addColumn<bool>("wide");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("oneLine");
    // Eight rows: every mix of text kind, case handling and line breaks.
    for (const bool wide : {false, true}) {
        for (const bool matchCase : {true, false}) {
            for (const bool oneLine : {false, true}) {
                QTest::addRow("%s, %s, %s", wide ? "UTF-16" : "Latin-1", matchCase ? "case kept" : "case ignored",
                              oneLine ? "one line" : "lines")
                    << wide << matchCase << oneLine;
            }
        }
    }
}

void TestTextMatcher::matchesMatchAPlainSearch()
{
    // Several megabytes in large chunks, a product code spread through it in
    // mixed case, some of it across chunk boundaries and line ends.
    QFETCH(bool, wide);
    QFETCH(bool, matchCase);
    QFETCH(bool, oneLine);
    auto *random = QRandomGenerator::global();
    // A leading euro sign makes the text UTF-16 when `wide` is set.
    QString text = wide ? QStringLiteral("\u20ac") : QString();
    const QStringList codes{QStringLiteral("SKU4711"), QStringLiteral("sku4711"), QStringLiteral("Sku4711")};
    // At least five large chunks long, so there are four places where large chunks meet.
    while (text.size() < 5 * TextStore::kLargeChunkCapacity) {
        text += QStringLiteral("<Item id=\"%1\">").arg(random->bounded(100000));
        if (random->bounded(20) == 0)
            text += codes[random->bounded(3)];
        text += oneLine ? QStringLiteral(" ") : QStringLiteral("\n");
    }
    // Codes that straddle the places where large chunks meet.
    for (qsizetype k = 1; k < 5; ++k)
        text.replace(k * TextStore::kLargeChunkCapacity - 3, 7, codes[k % 3]);
    TextStore store;
    store.append(text);
    const Qt::CaseSensitivity sensitivity = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const QString needle = QStringLiteral("SKU4711");
    const QList<qsizetype> expected = plainSearch(text, needle, sensitivity);
    // Makes sure enough codes landed in the random text for the comparison to mean something.
    QVERIFY(expected.size() > 100);
    QCOMPARE(matcherSearch(store, needle, sensitivity), expected);
}

void TestTextMatcher::randomTextsMatchAPlainSearch_data()
{
    QTest::addColumn<QStringList>("letters");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("widened"); // some pieces carry a character beyond Latin-1: UTF-16 chunks among Latin-1 ones

    const QList<std::pair<const char *, QStringList>> alphabets{
        {"a b", {"a", "b"}},
        {"a A b B", {"a", "A", "b", "B"}},
        {"Latin-1 letters and the micro sign", {"a", "A", "\u00b5", "\u00e9", "\u00c9", "\u00df"}},
        {"Greek, sigma and mu", {"\u03c3", "\u03a3", "\u03c2", "\u03bc", "\u00b5", "a"}},
        {"beyond the BMP", {"\U00010400", "\U00010428", "a", "A"}},
    };
    for (const auto &[name, letters] : alphabets) {
        for (const bool matchCase : {true, false}) {
            for (const bool widened : {false, true}) {
                QTest::addRow("%s, %s%s", name, matchCase ? "case kept" : "case ignored",
                              widened ? ", UTF-16 chunks among Latin-1 ones" : "")
                    << letters << matchCase << widened;
            }
        }
    }
}

void TestTextMatcher::randomTextsMatchAPlainSearch()
{
    // Texts of a few letters are full of near matches, of needles that repeat
    // themselves, and of matches across the places where chunks meet.
    QFETCH(QStringList, letters);
    QFETCH(bool, matchCase);
    QFETCH(bool, widened);
    // Seeded from the row's data tag, so every row gets its own texts but the same ones on each
    // run.
    QRandomGenerator random(qHash(QByteArray(QTest::currentDataTag())));
    auto randomText = [&](qsizetype length) {
        QString text;
        while (text.size() < length)
            text += letters[random.bounded(letters.size())];
        return text;
    };

    TextStore store;
    QString text;
    // Pieces of 1 to 20,000 characters are appended one by one until the text is six small chunks
    // long.
    while (text.size() < 6 * TextStore::kChunkCapacity) {
        QString piece = randomText(1 + random.bounded(20000));
        if (widened && random.bounded(3) == 0)
            piece += QStringLiteral("\u20ac");
        store.append(piece);
        text += piece;
    }
    // Edits cut chunks at other places.
    for (int n = 0; n < 8; ++n) {
        const qsizetype at = random.bounded(text.size() + 1);
        // Skips an insert that would split a surrogate pair.
        if (at > 0 && text[at - 1].isHighSurrogate())
            continue;
        const QString piece = randomText(1 + random.bounded(3000));
        store.insert(at, piece);
        text.insert(at, piece);
    }
    QCOMPARE(store.text(), text);

    QStringList needles;
    for (int n = 0; n < 20; ++n)
        needles << randomText(1 + random.bounded(8));
    for (int n = 0; n < 20; ++n) {
        qsizetype at = random.bounded(text.size() - 100);
        // Moves the start off a low surrogate and the end past a high one, so a needle never holds
        // half a pair.
        at += text[at].isLowSurrogate() ? 1 : 0;
        qsizetype length = 1 + random.bounded(60);
        length += text[at + length - 1].isHighSurrogate() ? 1 : 0;
        needles << text.mid(at, length);
    }
    for (const qsizetype length : {qsizetype(1), qsizetype(7), qsizetype(33)}) {
        // Runs of one letter and repeated pairs, with an odd letter at either end, stress needles
        // that repeat themselves.
        needles << letters[0].repeated(length) << (letters[0] + letters[1]).repeated(length)
                << (letters[0].repeated(length) + letters[1]) << (letters[1] + letters[0].repeated(length));
    }
    // Longer than a chunk and than what the matcher joins at a time, across chunks.
    for (const qsizetype length : {TextStore::kChunkCapacity + 5, qsizetype(70000)}) {
        // Centred on the place two small chunks into the text, so the needle crosses it.
        qsizetype at = 2 * TextStore::kChunkCapacity - length / 2;
        at += text[at].isLowSurrogate() ? 1 : 0;
        needles << text.mid(at, length - (text[at + length - 1].isHighSurrogate() ? 1 : 0));
    }

    const Qt::CaseSensitivity sensitivity = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // The text is folded once for every needle; its length must not change, or foldedSearch
    // positions would not be text positions.
    const QString haystack = matchCase ? text : mapped(text, folded);
    QCOMPARE(haystack.size(), text.size());
    for (qsizetype k = 0; k < needles.size(); ++k) {
        // Ignoring case, the needle as the tester might type it.
        const QString needle = !matchCase && k % 2 ? mapped(needles[k], upper) : needles[k];
        const QList<qsizetype> expected = foldedSearch(haystack, needle, sensitivity, 0, text.size());
        QCOMPARE(matcherSearch(store, needle, sensitivity), expected);
        // A snapshot of part of the text, searched from within it.
        const qsizetype from = random.bounded(text.size() / 2);
        const qsizetype to = from + random.bounded(text.size() - from);
        const TextMatcher matcher(needle, sensitivity);
        QList<qsizetype> found;
        matcher.forEachMatch(store.snapshot(from / 2, to), from, to, [&found](qsizetype at) {
            found << at;
            return true;
        });
        QCOMPARE(found, foldedSearch(haystack, needle, sensitivity, from, to));
    }
}

void TestTextMatcher::needlesWhoseEndsAreEverywhereAreFound_data()
{
    // A text of one pattern repeated, with a needle made of the same pattern
    // but for one place: wherever the needle's ends agree with the text, all
    // but one of its characters do too. The needle stands at the given places
    // (one across the place where two large chunks meet) and nowhere else.
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<qsizetype>("textLength");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<QList<qsizetype>>("placed");

    // Sixteen large chunks of text; the middle place, 5 * large - 7, puts the needle across the
    // place where two large chunks meet.
    const qsizetype large = TextStore::kLargeChunkCapacity;
    const qsizetype length = 16 * large;
    auto aroundB = [](qsizetype before, qsizetype after) {
        return QString(before, u'a') + u'b' + QString(after, u'a');
    };
    const QString kelvinSign = QStringLiteral("\u212a");
    const QList<qsizetype> places{1000, 5 * large - 7, length - 40000};
    // A run of 50 "a", a "b" and 50 more: 101 characters.
    QTest::newRow("a 101-character needle, case ignored")
        << QStringLiteral("a") << aroundB(50, 50) << length << false << places;
    QTest::newRow("a 101-character needle, case kept")
        << QStringLiteral("a") << aroundB(50, 50) << length << true << places;
    QTest::newRow("a 32,767-character needle, case ignored")
        << QStringLiteral("a") << aroundB(16383, 16383) << length << false << places;
    QTest::newRow("a 32,767-character needle, case kept")
        << QStringLiteral("a") << aroundB(16383, 16383) << length << true << places;
    QTest::newRow("different only at its end") << QStringLiteral("a") << aroundB(32766, 0) << length << false << places;
    QTest::newRow("different only at its start")
        << QStringLiteral("a") << aroundB(0, 32766) << length << false << places;
    // The text repeats "A" and a Kelvin sign; ignoring case, the 8,001-character needle of "a",
    // Kelvin sign pairs and a final "b" matches where it is written.
    QTest::newRow("upper case text, UTF-16")
        << QStringLiteral("A") + kelvinSign << (QStringLiteral("a") + kelvinSign).repeated(4000) + u'b' << length
        << false << QList<qsizetype>{1000, 5 * large - 7001, length - 40000};
    QTest::newRow("two letters, the needle's last pair doubled")
        << QStringLiteral("ab") << QStringLiteral("ab").repeated(2000) + QStringLiteral("abb") << length << true
        << QList<qsizetype>{1000, 5 * large - 2000, length - 40000};
    // The filter's two units agree at every other place: it steps aside.
    const QString everyOther = QStringLiteral("ab").repeated(8) + QStringLiteral("aa");
    QTest::newRow("every other place looks like a match, case kept")
        << QStringLiteral("ab") << everyOther << length << true
        << QList<qsizetype>{1000, 5 * large - 8, length - 40000};
    QTest::newRow("every other place looks like a match, case ignored")
        << QStringLiteral("ab") << everyOther << length << false
        << QList<qsizetype>{1000, 5 * large - 8, length - 40000};
    QTest::newRow("every other place looks like a long match")
        << QStringLiteral("ab") << QStringLiteral("ab").repeated(3000) + QStringLiteral("aa") << length << false
        << QList<qsizetype>{1000, 5 * large - 3000, length - 40000};
    // 16,000 characters of "ab", then "bb", then 16,000 more: 32,002 in all.
    const QString noFilterHelps =
        QStringLiteral("ab").repeated(8000) + QStringLiteral("bb") + QStringLiteral("ab").repeated(8000);
    QTest::newRow("no filter helps, case kept") << QStringLiteral("ab") << noFilterHelps << length << true
                                                << QList<qsizetype>{1000, 5 * large - 8000, length - 40000};
    QTest::newRow("no filter helps, case ignored") << QStringLiteral("ab") << noFilterHelps << length << false
                                                   << QList<qsizetype>{1000, 5 * large - 8000, length - 40000};
    // 2^19 + 1 + (2^19 - 1) is 1,048,576 characters; the last place leaves 2^21 characters from
    // the end for it.
    QTest::newRow("a needle of a mebibyte") << QStringLiteral("a") << aroundB(1 << 19, (1 << 19) - 1) << length << false
                                            << QList<qsizetype>{1000, 5 * large - 1000, length - (1 << 21)};
}

void TestTextMatcher::needlesWhoseEndsAreEverywhereAreFound()
{
    // Compared character by character at every place, these cost the text's
    // length times the needle's: hours. The test waits on the result alone.
    QFETCH(QString, pattern);
    QFETCH(QString, needle);
    QFETCH(qsizetype, textLength);
    QFETCH(bool, matchCase);
    QFETCH(QList<qsizetype>, placed);
    // Each needle is written over text of the same length, so the text stays textLength long.
    QString text = pattern.repeated(textLength / pattern.size());
    for (const qsizetype at : placed)
        text.replace(at, needle.size(), needle);
    TextStore store;
    store.append(text);
    const Qt::CaseSensitivity sensitivity = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QCOMPARE(matcherSearch(store, needle, sensitivity), placed);
    // Ignoring case, the upper-cased needle must find exactly the same places.
    if (!matchCase)
        QCOMPARE(matcherSearch(store, mapped(needle, upper), sensitivity), placed);
}

void TestTextMatcher::textArrivingInPiecesCountsTheSame()
{
    // Counting what has arrived, then going on from where the count left off
    // as more arrives, finds what one count of the whole finds.
    QString text;
    // Every line holds "abab", so "bab" appears in each one.
    for (int n = 0; n < 20000; ++n)
        text += QStringLiteral("<Line n=\"%1\">abab</Line>\n").arg(n);
    TextStore store;
    const TextMatcher matcher(QStringLiteral("bab"), Qt::CaseSensitive);
    QList<qsizetype> found;
    qsizetype resume = 0;
    for (qsizetype at = 0; at < text.size();) {
        // Pieces of 1 to 5,000 characters, the last cut to what is left.
        const qsizetype piece = std::min<qsizetype>(1 + QRandomGenerator::global()->bounded(5000), text.size() - at);
        store.append(QStringView(text).mid(at, piece));
        at += piece;
        // What forEachMatch returns is taken as the place where the next count begins, and the
        // snapshot starts there too.
        resume = matcher.forEachMatch(store.snapshot(resume, store.size()), resume, store.size(), [&](qsizetype p) {
            found << p;
            return true;
        });
        QVERIFY(resume >= 0);
    }
    // Counted piece by piece, the matches must be those of one plain search of the whole text.
    QCOMPARE(found, plainSearch(text, QStringLiteral("bab"), Qt::CaseSensitive));
}

void TestTextMatcher::cancelledScanStops()
{
    TextStore store;
    store.append(QString(1 << 20, u'a'));
    const TextMatcher matcher(QStringLiteral("a"), Qt::CaseSensitive);
    // The flag is already set, so the scan returns -1 and reports no match at all.
    std::atomic<bool> cancelled{true};
    int found = 0;
    QCOMPARE(matcher.forEachMatch(
                 store.snapshot(), 0, store.size(), [&](qsizetype) { return ++found, true; }, &cancelled),
             -1);
    QCOMPARE(found, 0);
}

void TestTextMatcher::aScanStopsSoonAfterItIsCancelled()
{
    // Cancelled from beside it (here from its own first match), a scan of a
    // large chunk full of matches stops long before the chunk's end.
    TextStore store;
    // Four large chunks of "a": every position is a match.
    store.append(QString(4 * TextStore::kLargeChunkCapacity, u'a'));
    for (const Qt::CaseSensitivity sensitivity : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        const TextMatcher matcher(QStringLiteral("a"), sensitivity);
        std::atomic<bool> cancelled{false};
        qsizetype found = 0;
        const qsizetype reached = matcher.forEachMatch(
            store.snapshot(), 0, store.size(),
            [&](qsizetype) {
                // The scan is cancelled from its own first match.
                cancelled = true;
                return ++found, true;
            },
            &cancelled);
        QCOMPARE(reached, -1);
        // Stopping within a sixteenth of one large chunk shows the flag is checked often inside a
        // chunk, not only between chunks.
        QVERIFY2(found < TextStore::kLargeChunkCapacity / 16, qPrintable(QString::number(found)));
    }
}

QTEST_GUILESS_MAIN(TestTextMatcher)
#include "tst_text_matcher.moc"
