#include "TextSearch.h"
#include "TextStore.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <limits>

// The find bar's search: counts on its own thread, numbers any match among all,
// finds the next and previous ones, and keeps up with a text that changes.
class TestTextSearch : public QObject {
    Q_OBJECT

private slots:
    void countAndNumbersMatchAPlainSearch();
    void nextAndPreviousWrapRound_data();
    void nextAndPreviousWrapRound();
    void textArrivingDuringACountIsCounted();
    void anEditOrAClearDuringACountStartsItAgain();
    void noMatchSaysSo();
    void aNewPatternIsTakenWhileALongScanRuns_data();
    void aNewPatternIsTakenWhileALongScanRuns();
    void theSearchEndsWhileALongScanRuns();
};

namespace {

QList<qsizetype> plainMatches(const QString &text, const QString &needle)
{
    QList<qsizetype> found;
    for (qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(needle, at + needle.size(), Qt::CaseInsensitive))
        found << at;
    return found;
}

QString reply(qsizetype size, int everyNth)
{
    auto *random = QRandomGenerator::global();
    QString text;
    for (int n = 0; text.size() < size; ++n) {
        text += QStringLiteral("<Line n=\"%1\">").arg(n);
        if (random->bounded(everyNth) == 0)
            text += random->bounded(2) ? QStringLiteral("SKU 4711") : QStringLiteral("sku 4711");
        text += QStringLiteral("</Line>\n");
    }
    return text;
}

bool waitForCount(const TextSearch &search)
{
    return QTest::qWaitFor([&] { return !search.isCounting(); }, 30000);
}

// Waits for as long as it takes: a scan that cannot be stopped shows as the
// test's own time limit, never as a guess at how long is too long.
void waitOn(const std::function<bool()> &done)
{
    QVERIFY(QTest::qWaitFor(done, std::numeric_limits<int>::max()));
}

// 64 Mi characters of 'a' (or of "ab") with one 'b' (one "bb"), and needles
// that agree with the text everywhere at their ends, 'a' (or "ab") but for one
// place: compared character by character at each place, one scan would take
// days.
constexpr qsizetype kLongText = qsizetype(64) << 20;
constexpr qsizetype kTheB = qsizetype(40) << 20;

void fillWithAs(TextStore &store, const QByteArray &pattern)
{
    QByteArray text = pattern.repeated(kLongText / pattern.size());
    text[kTheB] = 'b';
    store.append(QLatin1StringView(text));
}

QString around(const QString &pattern, QChar middle)
{
    const QString half = pattern.repeated(16383 / pattern.size());
    return half + middle + half;
}

} // namespace

void TestTextSearch::countAndNumbersMatchAPlainSearch()
{
    TextStore store;
    const QString text = reply(12 * TextSearch::kBlock, 50);
    store.append(text);
    TextSearch search(store);
    QSignalSpy found(&search, &TextSearch::found);
    const QString needle = QStringLiteral("sku 4711");
    const QList<qsizetype> expected = plainMatches(text, needle);
    QVERIFY(expected.size() > 1000);

    search.setPattern(needle, Qt::CaseInsensitive, text.size() / 2);
    QVERIFY(waitForCount(search));
    QCOMPARE(search.total(), expected.size());
    // The first match at or after where the search began came first.
    QTRY_COMPARE(found.size(), 1);
    const qsizetype from = text.size() / 2;
    QCOMPARE(found.first().first().value<qsizetype>(), *std::lower_bound(expected.begin(), expected.end(), from));
    // Each match found is numbered among all, by the worker.
    for (const qsizetype k : {qsizetype(0), qsizetype(1), expected.size() / 3, expected.size() - 1}) {
        search.findNext(expected[k]);
        QTRY_COMPARE(found.last().first().value<qsizetype>(), expected[k]);
        QTRY_COMPARE(search.numberOf(expected[k]), k + 1);
    }

    // What a view of a few hundred characters shows.
    const qsizetype viewFrom = expected[10] - 50;
    QSignalSpy inViewFound(&search, &TextSearch::matchesInFound);
    search.findMatchesIn(viewFrom, viewFrom + 400);
    QTRY_COMPARE(inViewFound.size(), 1);
    const std::vector<qsizetype> inView = search.matchesIn();
    QList<qsizetype> expectedInView;
    for (const qsizetype at : expected) {
        if (at >= viewFrom && at < viewFrom + 400)
            expectedInView << at;
    }
    QCOMPARE(QList<qsizetype>(inView.begin(), inView.end()), expectedInView);
}

void TestTextSearch::nextAndPreviousWrapRound_data()
{
    QTest::addColumn<bool>("forward");
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<qsizetype>("expected");
    // "x SKU x SKU x": matches at 2 and 8.
    QTest::newRow("next from the start") << true << qsizetype(0) << qsizetype(2);
    QTest::newRow("next after the first") << true << qsizetype(5) << qsizetype(8);
    QTest::newRow("next past the last wraps to the first") << true << qsizetype(11) << qsizetype(2);
    QTest::newRow("previous before the last") << false << qsizetype(8) << qsizetype(2);
    QTest::newRow("previous before the first wraps to the last") << false << qsizetype(2) << qsizetype(8);
}

void TestTextSearch::nextAndPreviousWrapRound()
{
    QFETCH(bool, forward);
    QFETCH(qsizetype, from);
    QFETCH(qsizetype, expected);
    TextStore store;
    store.append(QStringLiteral("x SKU x SKU x"));
    TextSearch search(store);
    QSignalSpy found(&search, &TextSearch::found);
    search.setPattern(QStringLiteral("sku"), Qt::CaseInsensitive, -1);
    QVERIFY(waitForCount(search));
    QCOMPARE(search.total(), 2);
    if (forward)
        search.findNext(from);
    else
        search.findPrevious(from);
    QTRY_COMPARE(found.size(), 1);
    QCOMPARE(found.first().first().value<qsizetype>(), expected);
}

void TestTextSearch::textArrivingDuringACountIsCounted()
{
    TextStore store;
    QString text = reply(8 * TextSearch::kBlock, 40);
    store.append(text);
    TextSearch search(store);
    const QString needle = QStringLiteral("SKU 4711");
    search.setPattern(needle, Qt::CaseInsensitive, 0);
    // More arrives while the count runs, in pieces that cut matches in two.
    for (int piece = 0; piece < 50; ++piece) {
        const QString more = reply(20000, 10);
        const qsizetype cut = more.indexOf(QStringLiteral("4711")) > 0 ? more.indexOf(QStringLiteral("4711")) : 1;
        for (const QString &part : {more.left(cut), more.mid(cut)}) {
            const qsizetype at = store.size();
            store.append(part);
            text += part;
            search.textReplaced(at, 0, part.size());
        }
        QTest::qWait(1);
    }
    QVERIFY(waitForCount(search));
    QCOMPARE(search.total(), plainMatches(text, needle).size());
}

void TestTextSearch::anEditOrAClearDuringACountStartsItAgain()
{
    TextStore store;
    QString text = reply(16 * TextSearch::kBlock, 40);
    store.append(text);
    TextSearch search(store);
    const QString needle = QStringLiteral("sku 4711");
    search.setPattern(needle, Qt::CaseInsensitive, 0);

    // Typed into the middle while the count runs.
    const QString typed = QStringLiteral("SKU 4711 SKU 4711");
    store.insert(100, typed);
    text.insert(100, typed);
    search.textReplaced(100, 0, typed.size());
    QVERIFY(waitForCount(search));
    QCOMPARE(search.total(), plainMatches(text, needle).size());

    // Cleared under a new count, then a short reply.
    search.setPattern(needle, Qt::CaseInsensitive, 0);
    const qsizetype all = store.size();
    store.clear();
    search.textReplaced(0, all, 0);
    store.append(QStringLiteral("<Sku 4711/>"));
    search.textReplaced(0, 0, store.size());
    QVERIFY(waitForCount(search));
    QCOMPARE(search.total(), 1);
    search.findNext(0);
    QTRY_COMPARE(search.numberOf(1), 1);
}

void TestTextSearch::noMatchSaysSo()
{
    TextStore store;
    store.append(reply(TextSearch::kBlock, 1000000));
    TextSearch search(store);
    QSignalSpy found(&search, &TextSearch::found);
    search.setPattern(QStringLiteral("not in the text"), Qt::CaseSensitive, 10);
    QVERIFY(waitForCount(search));
    QCOMPARE(search.total(), 0);
    QTRY_COMPARE(found.size(), 1);
    QCOMPARE(found.first().first().value<qsizetype>(), qsizetype(-1));
}

void TestTextSearch::aNewPatternIsTakenWhileALongScanRuns_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<QString>("first");
    QTest::newRow("a needle around a b, case ignored") << QByteArray("a") << false << around(QStringLiteral("a"), u'b');
    QTest::newRow("a needle around a b, case kept") << QByteArray("a") << true << around(QStringLiteral("a"), u'b');
    QTest::newRow("a needle found nowhere") << QByteArray("a") << false << around(QStringLiteral("a"), u'c');
    QTest::newRow("a needle whose every other place looks like a match")
        << QByteArray("ab") << false << QStringLiteral("ab").repeated(16383) + QStringLiteral("aa");
    QTest::newRow("a needle no filter helps with")
        << QByteArray("ab") << false
        << QStringLiteral("ab").repeated(8000) + QStringLiteral("bb") + QStringLiteral("ab").repeated(8000);
}

void TestTextSearch::aNewPatternIsTakenWhileALongScanRuns()
{
    QFETCH(QByteArray, pattern);
    QFETCH(bool, matchCase);
    QFETCH(QString, first);
    const Qt::CaseSensitivity sensitivity = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    TextStore store;
    fillWithAs(store, pattern);
    TextSearch search(store);
    QSignalSpy found(&search, &TextSearch::found);
    search.setPattern(first, sensitivity, 0);
    QTest::qWait(20); // into the scan of the first

    // The only match of the new pattern lies where none of the first's can start.
    const QString next = pattern.size() == 1 ? QStringLiteral("b") : QStringLiteral("bb");
    const qsizetype expected = pattern.size() == 1 ? kTheB : kTheB - 1;
    search.setPattern(next, sensitivity, 0);
    waitOn([&] { return !search.isCounting(); });
    QCOMPARE(search.total(), 1);
    waitOn([&] { return !found.isEmpty(); });
    QCOMPARE(found.last().first().value<qsizetype>(), expected); // the new pattern's, never the first's
    waitOn([&] { return search.numberOf(expected) > 0; });
    QCOMPARE(search.numberOf(expected), 1);
}

void TestTextSearch::theSearchEndsWhileALongScanRuns()
{
    // As when the window closes: the search goes, and its scan with it. Both
    // ends of the needle agree with the text at every other place, and so do
    // its first and last units: no filter helps, the search compares at each
    // of those places, and it has not ended when the search goes, however
    // quick the machine.
    TextStore store;
    fillWithAs(store, "ab");
    auto search = std::make_unique<TextSearch>(store);
    const QString half = QStringLiteral("ab").repeated(8000);
    search->setPattern(half + QStringLiteral("bb") + half, Qt::CaseInsensitive, 0);
    QTest::qWait(20); // into the scan
    QVERIFY(search->isCounting());
    search.reset();
    // The store, which the scan read beside the window, is as it was.
    QCOMPARE(store.size(), kLongText);
    QCOMPARE(store.at(kTheB - 1), QChar(u'b'));
    QCOMPARE(store.at(kTheB), QChar(u'b'));
}

QTEST_GUILESS_MAIN(TestTextSearch)
#include "tst_text_search.moc"
