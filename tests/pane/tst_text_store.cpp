/*
 * Snapshots of a TextStore are checked against the plain QString they were taken of, after the
 * store has been appended to, edited, cleared, or changed on another thread. Each snapshot is read
 * two ways: whole, by appendTo through textOf, and run by run, through runsOf, which also checks
 * that the runs follow on from one another. The first test changes the store once per data row,
 * the second reads random ranges of one snapshot, and the third hands fresh snapshots with their
 * expected text to a reader thread under a mutex.
 */
#include "TextStore.h"

#include <QRandomGenerator>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>

// A snapshot keeps the text as it stood, whatever the store does afterwards,
// and can be read on another thread while the store goes on changing.
class TestTextStore : public QObject {
    Q_OBJECT

private slots:
    void snapshotKeepsTheTextAsItStood_data();
    void snapshotKeepsTheTextAsItStood();
    void snapshotRunsCoverAnyRange();
    void snapshotReadBesideAStoreThatChanges();
};

namespace {

// One appendTo call over the snapshot's own range, so a part snapshot gives only its part.
QString textOf(const TextStore::Snapshot &snapshot)
{
    QString text;
    snapshot.appendTo(text, snapshot.from(), snapshot.to() - snapshot.from());
    return text;
}

// The same as read run by run, as a search reads it.
QString runsOf(const TextStore::Snapshot &snapshot, qsizetype from, qsizetype to)
{
    QString text;
    qsizetype expected = from;
    // The runs must tile [from, to) in order: a run that starts anywhere but where the last one
    // ended yields a marker that cannot equal the store's text, so the comparison fails.
    for (const TextStore::Run &run : snapshot.runs(from, to)) {
        if (run.position != expected)
            return QStringLiteral("<gap at %1>").arg(expected);
        for (qsizetype i = 0; i < run.length; ++i)
            text += QChar(run.wide ? run.wide[i] : char16_t(run.narrow[i]));
        expected += run.length;
    }
    return text;
}

// Builds lines each exactly width characters long with the newline, a numbered tag padded with x,
// until the text reaches count times width; lines(60000, 100) is 6,000,000 characters.
QString lines(int count, int width)
{
    QString text;
    for (int n = 0; text.size() < qsizetype(count) * width; ++n)
        text += QStringLiteral("<L n=\"%1\">").arg(n).leftJustified(width - 1, u'x') + u'\n';
    return text;
}

} // namespace

void TestTextStore::snapshotKeepsTheTextAsItStood_data()
{
    QTest::addColumn<QString>("before"); // what the store holds when the snapshot is taken
    QTest::addColumn<QString>("change"); // what is done to it then

    const QString big = lines(60000, 100); // several large chunks
    QTest::newRow("appended") << big << QStringLiteral("append");
    QTest::newRow("appended wider characters") << big << QStringLiteral("widen");
    QTest::newRow("typed inside a chunk") << big << QStringLiteral("insert");
    QTest::newRow("pasted across chunks") << big << QStringLiteral("split");
    QTest::newRow("removed") << big << QStringLiteral("remove");
    QTest::newRow("cleared") << big << QStringLiteral("clear");
    QTest::newRow("small text, typed into") << QStringLiteral("short") << QStringLiteral("insert");
    QTest::newRow("empty") << QString() << QStringLiteral("append");
}

void TestTextStore::snapshotKeepsTheTextAsItStood()
{
    QFETCH(QString, before);
    QFETCH(QString, change);
    TextStore store;
    store.append(before);
    const TextStore::Snapshot whole = store.snapshot();
    const qsizetype middle = before.size() / 2;
    // With the 6,000,000 characters, middle is 3,000,000 and the part is [1,500,000, 3,000,010);
    // with "short", middle is 2 and the part [1, 12) runs past the end, so the check against mid
    // expects it to hold only "hort".
    const TextStore::Snapshot part = store.snapshot(middle / 2, middle + 10);

    QString after = before;
    if (change == QLatin1String("append")) {
        store.append(QLatin1StringView("tail"));
        after += QStringLiteral("tail");
    } else if (change == QLatin1String("widen")) {
        store.append(QStringLiteral("\u20ac"));
        after += QStringLiteral("\u20ac");
    } else if (change == QLatin1String("insert")) {
        store.insert(middle, QStringLiteral("typed"));
        after.insert(middle, QStringLiteral("typed"));
    } else if (change == QLatin1String("split")) {
        const QString pasted = lines(50000, 40);
        store.insert(middle, pasted);
        after.insert(middle, pasted);
    } else if (change == QLatin1String("remove")) {
        // Removes middle characters from position 10, as QString::remove does, taking half the
        // text from near its start.
        store.remove(10, middle);
        after.remove(10, middle);
    } else if (change == QLatin1String("clear")) {
        store.clear();
        after.clear();
    }
    // The store follows the change, while both snapshots keep what was there before it.
    QVERIFY(store.text() == after);
    QVERIFY(textOf(whole) == before);
    QVERIFY(runsOf(whole, 0, before.size()) == before);
    QCOMPARE(part.from(), middle / 2);
    QVERIFY(textOf(part) == before.mid(middle / 2, middle + 10 - middle / 2));
}

void TestTextStore::snapshotRunsCoverAnyRange()
{
    TextStore store;
    // One line holding a Latin-1 letter and a character beyond Latin-1 sits between two long ASCII
    // stretches, so random ranges can start, end or pass through it.
    const QString text = lines(50000, 100) + QStringLiteral("Zo\u00eb \u20ac\n") + lines(30000, 77);
    store.append(text);
    const TextStore::Snapshot snapshot = store.snapshot();
    auto *random = QRandomGenerator::global();
    for (int i = 0; i < 50; ++i) {
        const qsizetype from = random->bounded(text.size());
        // to lies in [from, size], so an empty range comes up whenever bounded returns 0.
        const qsizetype to = from + random->bounded(text.size() - from + 1);
        QVERIFY2(runsOf(snapshot, from, to) == text.mid(from, to - from),
                 qPrintable(QStringLiteral("[%1, %2)").arg(from).arg(to)));
    }
    QVERIFY(snapshot.runs(text.size(), text.size()).empty());
}

void TestTextStore::snapshotReadBesideAStoreThatChanges()
{
    // Another thread reads snapshots over and over while this one appends,
    // types into the middle and removes; each read must be the text the
    // snapshot was taken of. Under ThreadSanitizer this is also the check that
    // nothing is shared unguarded.
    TextStore store;
    store.append(lines(40000, 100));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> reads{0};
    // shared and sharedText are only touched under handOver and are replaced together, so the
    // reader always takes a snapshot with its own text.
    TextStore::Snapshot shared = store.snapshot();
    QString sharedText = store.text();
    std::mutex handOver;
    std::thread reader([&] {
        while (!stop) {
            TextStore::Snapshot snapshot;
            QString expected;
            {
                const std::lock_guard lock(handOver);
                // Only the copies are made under the lock; reading them afterwards overlaps the
                // next round of edits.
                snapshot = shared;
                expected = sharedText;
            }
            if (textOf(snapshot) != expected)
                ++wrong;
            ++reads;
        }
    });
    for (int round = 0; round < 200; ++round) {
        store.append(QLatin1StringView("<appended/>\n"));
        store.insert(store.size() / 3, QStringLiteral("typed"));
        store.remove(store.size() / 2, 7);
        // Halfway through, a character beyond Latin-1 is appended among narrow text.
        if (round == 100)
            store.append(QStringLiteral("\u20ac"));
        const std::lock_guard lock(handOver);
        shared = store.snapshot();
        sharedText = store.text();
    }
    // Waits, running events, until the reader has done more than ten reads, so that a count of no
    // wrong reads stands for real work.
    QTRY_VERIFY(reads > 10);
    stop = true;
    reader.join();
    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(TestTextStore)
#include "tst_text_store.moc"
