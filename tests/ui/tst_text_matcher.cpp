/*
 * Tests a needle matcher over a chunked text store by comparing the offsets it reports with a
 * brute-force search of the same QString. Each test appends text to a TextStore, takes a snapshot,
 * and drives TextMatcher::forEachMatch with a callback that collects offsets and returns true to
 * keep scanning; findFirst is checked against the first two expected offsets. Fixed rows cover
 * chunk seams, Latin-1 next to UTF-16, surrogate pairs and case folding, and random multi-megabyte
 * texts cross-check the rest. One test appends in random pieces and resumes from the offset each
 * scan returns, and one shows that a cancel flag set beforehand yields -1 with no callbacks.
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
    void textArrivingInPiecesCountsTheSame();
    void cancelledScanStops();
};

namespace {

// A four-byte UTF-8 sequence, so it takes two UTF-16 units: in "a", emoji, "b", emoji, the matches
// fall at 1 and 4.
const QString kEmoji = QString::fromUtf8("\xf0\x9f\x98\x80");

// Plain, unhurried: code point by code point, folded one for one.
QList<qsizetype> plainSearch(const QString &text, const QString &needle, Qt::CaseSensitivity sensitivity)
{
    QList<qsizetype> found;
    // An empty needle yields no matches rather than one at every position.
    if (needle.isEmpty())
        return found;
    // Compares code point lists, so a surrogate pair is one point; ignoring case maps each point
    // through its case fold, which is how Σ, σ and ς all equal σ.
    auto fold = [sensitivity](const QString &s) {
        if (sensitivity == Qt::CaseSensitive)
            return s.toUcs4();
        QList<uint> points = s.toUcs4();
        for (uint &point : points)
            point = QChar::toCaseFolded(char32_t(point));
        return points;
    };
    const QList<uint> wanted = fold(needle);
    // The window is needle.size() UTF-16 units wide, so a case-insensitive match here must have
    // the same unit length as the needle.
    for (qsizetype at = 0; at + needle.size() <= text.size();) {
        if (fold(text.mid(at, needle.size())) == wanted) {
            found << at;
            // Skipping past a match keeps matches from overlapping: "aa" in "aaaa" gives 0 and 2,
            // not 0, 1 and 2.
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
    // Scans the whole store; returning true from the callback asks for the next match.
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
    // Exactly `length` units with the tail at the end, so the tail's last unit sits at length - 1;
    // length must be at least tail.size().
    return QString(length - tail.size(), u'.') + tail;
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
    QTest::newRow("overlapping occurrences count once each") << QStringLiteral("aaaa") << QStringLiteral("aa")
                                                             << true << QList<qsizetype>{0, 2};
    QTest::newRow("across a line break") << QStringLiteral("end\nstart") << QStringLiteral("d\ns") << true
                                         << QList<qsizetype>{2};
    // "<Err" fills chunk-7 to chunk-4 and "or/>" follows, so the needle starts at chunk-7 and its
    // last unit sits at index chunk.
    QTest::newRow("across a chunk boundary") << paddedTo(chunk - 3, QStringLiteral("<Err")) + QStringLiteral("or/>")
                                             << QStringLiteral("<Error/>") << true << QList<qsizetype>{chunk - 7};
    // The "x" lands at chunk-1 and the euro sign at chunk, so the match straddles that index.
    QTest::newRow("from a Latin-1 chunk into a UTF-16 one")
        << paddedTo(chunk, QStringLiteral("x")) + QStringLiteral("\u20ac") << QStringLiteral("x\u20ac") << true
        << QList<qsizetype>{chunk - 1};
    QTest::newRow("surrogate pairs") << QStringLiteral("a") + kEmoji + QStringLiteral("b") + kEmoji
                                     << kEmoji << true << QList<qsizetype>{1, 4};
    QTest::newRow("NUL and separators")
        << QStringLiteral("x") + QChar(u'\0') + QStringLiteral("\u2028\ufdd0y") << QChar(u'\0') + QStringLiteral("\u2028\ufdd0")
        << true << QList<qsizetype>{1};
    QTest::newRow("case ignored, ASCII") << QStringLiteral("Sku sKU SKU") << QStringLiteral("sku") << false
                                         << QList<qsizetype>{0, 4, 8};
    QTest::newRow("case kept") << QStringLiteral("Sku sKU SKU") << QStringLiteral("SKU") << true
                               << QList<qsizetype>{8};
    QTest::newRow("case ignored, Latin-1 letters") << QStringLiteral("CAF\u00c9 caf\u00e9") << QStringLiteral("caf\u00e9")
                                                   << false << QList<qsizetype>{0, 5};
    // Capital, small and final sigma each fold to small sigma, giving one match per unit.
    QTest::newRow("case ignored, sigma in its three forms") << QStringLiteral("\u03a3\u03c3\u03c2")
                                                            << QStringLiteral("\u03c3") << false
                                                            << QList<qsizetype>{0, 1, 2};
    // The Kelvin sign folds to k, so it matches like the plain letters at 0 and 2.
    QTest::newRow("case ignored, the Kelvin sign") << QStringLiteral("k K \u212a") << QStringLiteral("k") << false
                                                   << QList<qsizetype>{0, 2, 4};
    // The micro sign and capital mu both fold to small mu.
    QTest::newRow("case ignored, micro sign in Latin-1 and Greek mu")
        << QStringLiteral("\u00b5 \u03bc \u039c") << QStringLiteral("\u03bc") << false << QList<qsizetype>{0, 2, 4};
    // A case pair outside the BMP: each letter takes two units, so the second match is at 3, after
    // the letter and the x.
    QTest::newRow("case ignored, letters beyond the BMP")
        << QString::fromUcs4(U"\U00010400x\U00010428") << QString::fromUcs4(U"\U00010428") << false
        << QList<qsizetype>{0, 3};
    // The euro sign cannot occur in all-ASCII text, so nothing matches.
    QTest::newRow("a needle no Latin-1 text can hold") << QStringLiteral("plain text only") << QStringLiteral("\u20ac")
                                                       << true << QList<qsizetype>{};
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
    // Asked again from just past the first match, findFirst must return the second.
    QCOMPARE(matcher.findFirst(store.snapshot(), 0, store.size()), expected.isEmpty() ? -1 : expected.front());
    if (expected.size() > 1)
        QCOMPARE(matcher.findFirst(store.snapshot(), expected[0] + needle.size(), store.size()), expected[1]);
}

void TestTextMatcher::matchesMatchAPlainSearch_data()
{
    QTest::addColumn<bool>("wide");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("oneLine");
    // Eight rows, every mix of storage width, case handling and line breaks.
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
    // The leading euro sign is what makes a row "UTF-16": the text then no longer fits Latin-1.
    QString text = wide ? QStringLiteral("\u20ac") : QString();
    const QStringList codes{QStringLiteral("SKU4711"), QStringLiteral("sku4711"), QStringLiteral("Sku4711")};
    while (text.size() < 5 * TextStore::kLargeChunkCapacity) {
        text += QStringLiteral("<Item id=\"%1\">").arg(random->bounded(100000));
        // About one item in twenty gets a code, in one of three casings.
        if (random->bounded(20) == 0)
            text += codes[random->bounded(3)];
        text += oneLine ? QStringLiteral(" ") : QStringLiteral("\n");
    }
    // Codes that straddle the places where large chunks meet.
    for (qsizetype k = 1; k < 5; ++k)
        text.replace(k * TextStore::kLargeChunkCapacity - 3, 7, codes[k % 3]);
    // Codes now sit at k times the large chunk capacity minus 3 for k from 1 to 4, four units
    // before each seam and three after.
    TextStore store;
    store.append(text);
    const Qt::CaseSensitivity sensitivity = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const QString needle = QStringLiteral("SKU4711");
    const QList<qsizetype> expected = plainSearch(text, needle, sensitivity);
    // Guards against a random text too sparse to prove anything.
    QVERIFY(expected.size() > 100);
    QCOMPARE(matcherSearch(store, needle, sensitivity), expected);
}

void TestTextMatcher::textArrivingInPiecesCountsTheSame()
{
    // Counting what has arrived, then going on from where the count left off
    // as more arrives, finds what one count of the whole finds.
    QString text;
    // Each line holds "bab" once, inside "abab".
    for (int n = 0; n < 20000; ++n)
        text += QStringLiteral("<Line n=\"%1\">abab</Line>\n").arg(n);
    TextStore store;
    const TextMatcher matcher(QStringLiteral("bab"), Qt::CaseSensitive);
    QList<qsizetype> found;
    qsizetype resume = 0;
    for (qsizetype at = 0; at < text.size();) {
        // Pieces of 1 to 5000 units, clipped to what remains, so seams and piece ends fall
        // anywhere, also mid-"bab".
        const qsizetype piece = std::min<qsizetype>(1 + QRandomGenerator::global()->bounded(5000), text.size() - at);
        store.append(QStringView(text).mid(at, piece));
        at += piece;
        // The returned offset is fed back as the next start; a "bab" cut off at the end of what
        // has arrived must still be found once the rest comes, which the final comparison checks.
        resume = matcher.forEachMatch(store.snapshot(resume, store.size()), resume, store.size(), [&](qsizetype p) {
            found << p;
            return true;
        });
        // A negative result would mean the scan stopped early, as the cancelled case shows.
        QVERIFY(resume >= 0);
    }
    QCOMPARE(found, plainSearch(text, QStringLiteral("bab"), Qt::CaseSensitive));
}

void TestTextMatcher::cancelledScanStops()
{
    TextStore store;
    store.append(QString(1 << 20, u'a'));
    const TextMatcher matcher(QStringLiteral("a"), Qt::CaseSensitive);
    // Set before the scan starts: even over a million matching units the callback must never run,
    // and the result is -1.
    std::atomic<bool> cancelled{true};
    int found = 0;
    QCOMPARE(matcher.forEachMatch(store.snapshot(), 0, store.size(), [&](qsizetype) { return ++found, true; }, &cancelled),
             -1);
    QCOMPARE(found, 0);
}

QTEST_GUILESS_MAIN(TestTextMatcher)
#include "tst_text_matcher.moc"
