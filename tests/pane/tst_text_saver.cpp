/*
 * Checks a saver that writes a text store's snapshot to a path on a thread of its own and reports
 * through the saved, failed and cancelled signals and isSaving. Each test fills a store, starts a
 * save from a snapshot, waits on those signals, then inspects the folder. The file must hold the
 * snapshot exactly as UTF-8. A bad path must leave the folder untouched. A cancel, or destroying
 * the saver, must end a save even while it is blocked writing into a full pipe.
 */
#include "TextSaver.h"
#include "TextStore.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Saving a pane: the file holds exactly the text as UTF-8, written on a thread
// of its own, and a failed or cancelled save leaves nothing behind.
class TestTextSaver : public QObject {
    Q_OBJECT

private slots:
    void fileHoldsTheTextAsUtf8_data();
    void fileHoldsTheTextAsUtf8();
    void failureLeavesNothingBehind_data();
    void failureLeavesNothingBehind();
    void cancelLeavesNothingBehind();
    void aPipeNobodyEmptiesHoldsTheSaveOnlyUntilItEnds_data();
    void aPipeNobodyEmptiesHoldsTheSaveOnlyUntilItEnds();
};

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so the empty row also relies on the folder
    // listing to show that the file exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestTextSaver::fileHoldsTheTextAsUtf8_data()
{
    QTest::addColumn<QStringList>("pieces"); // appended to the store one by one

    QString lines;
    // Lines are added until the text is at least five times kLargeChunkCapacity characters, so it
    // spans several large chunks.
    for (int n = 0; lines.size() < 5 * TextStore::kLargeChunkCapacity; ++n)
        lines += QStringLiteral("<Line n=\"%1\">caf\u00e9</Line>\n").arg(n);
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    QTest::newRow("Latin-1, across large chunks") << QStringList{lines};
    QTest::newRow("UTF-16 with every width") << QStringList{QStringLiteral("Zo\u00eb \u20ac ") + emoji + lines};
    // With kChunkCapacity - 1 characters before it, the pair starts at the last place of a chunk
    // of that size, so its two halves fall on either side of the chunk's end.
    QTest::newRow("a surrogate pair cut by a chunk's end")
        << QStringList{QString(TextStore::kChunkCapacity - 1, u'a') + emoji + QStringLiteral("tail")};
    QTest::newRow("NUL, separators and noncharacters")
        << QStringList{QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b\u2028c\ufdd0\n")};
    // Two pieces: the store first holds only Latin-1 text, then gets text wider than that.
    QTest::newRow("Latin-1 then wider text") << QStringList{lines, QStringLiteral("\u20ac end")};
    // No pieces: the store stays empty, and the saver must still create an empty file.
    QTest::newRow("empty") << QStringList{};
}

void TestTextSaver::fileHoldsTheTextAsUtf8()
{
    QFETCH(QStringList, pieces);
    TextStore store;
    for (const QString &piece : pieces)
        store.append(piece);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("reply.xml"));
    TextSaver saver;
    QSignalSpy saved(&saver, &TextSaver::saved);
    saver.save(store.snapshot(), path);
    // The snapshot was taken before this append, so the file must hold only the pieces.
    store.append(QStringLiteral("arrived while saving")); // not in the file
    QTRY_COMPARE(saved.size(), 1);
    QVERIFY(!saver.isSaving());
    QCOMPARE(saved.first().first().toString(), path);
    QVERIFY(readAll(path) == pieces.join(QString()).toUtf8());
    // Only reply.xml is in the folder: the save leaves no other file beside it.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("reply.xml")});
}

void TestTextSaver::failureLeavesNothingBehind_data()
{
    QTest::addColumn<QString>("name"); // within the test's folder
    QTest::newRow("a folder of that name") << QStringLiteral("taken");
    QTest::newRow("in a folder that does not exist") << QStringLiteral("missing/reply.xml");
}

void TestTextSaver::failureLeavesNothingBehind()
{
    QFETCH(QString, name);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Made for every row: in the first row the path names this folder, so it cannot be opened as a
    // file; in the second, the path's parent folder does not exist.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("taken")));
    TextStore store;
    store.append(QStringLiteral("<Reply/>"));
    TextSaver saver;
    QSignalSpy failed(&saver, &TextSaver::failed);
    const QString path = folder.filePath(name);
    saver.save(store.snapshot(), path);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toString(), path);
    QVERIFY2(!failed.first().at(1).toString().isEmpty(), "the system's reason is given");
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("taken")});
    // Nothing was written into the folder either.
    QVERIFY(QDir(folder.filePath(QStringLiteral("taken"))).isEmpty());
}

void TestTextSaver::cancelLeavesNothingBehind()
{
    // Big enough that the cancel comes while it writes.
    TextStore store;
    const QString line = QStringLiteral("<Line>%1</Line>\n").arg(QString(100, u'x'));
    // 256 << 20 is 268,435,456 characters, so the cancel called right after save reaches the saver
    // while it is still writing.
    while (store.size() < (qsizetype(256) << 20))
        store.append(line);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("reply.xml"));
    TextSaver saver;
    QSignalSpy cancelled(&saver, &TextSaver::cancelled);
    QSignalSpy saved(&saver, &TextSaver::saved);
    saver.save(store.snapshot(), path);
    saver.cancel();
    QTRY_VERIFY(!saver.isSaving());
    QCOMPARE(cancelled.size(), 1);
    QCOMPARE(saved.size(), 0);
    // An empty folder shows that the partly written file was removed.
    QVERIFY(QDir(folder.path()).isEmpty());
}

void TestTextSaver::aPipeNobodyEmptiesHoldsTheSaveOnlyUntilItEnds_data()
{
    QTest::addColumn<bool>("destroyed"); // else cancelled
    QTest::newRow("Cancel") << false;
    QTest::newRow("the saver going, as the window closes") << true;
}

void TestTextSaver::aPipeNobodyEmptiesHoldsTheSaveOnlyUntilItEnds()
{
    QFETCH(bool, destroyed);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("pipe"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // A reader that never reads: the save fills the pipe and then waits.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });
    // F_GETPIPE_SZ gives the pipe's buffer in bytes; the store then gets four times that many 'x',
    // one UTF-8 byte each, so the save cannot finish while nobody reads.
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    QVERIFY(capacity > 0);

    TextStore store;
    store.append(QString(4 * capacity, u'x'));
    auto saver = std::make_unique<TextSaver>();
    QSignalSpy cancelled(saver.get(), &TextSaver::cancelled);
    QSignalSpy ended(saver.get(), &TextSaver::failed);
    saver->save(store.snapshot(), path);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            int queued = 0;
            // FIONREAD reporting a full buffer means the writer is blocked; up to 30 seconds are
            // allowed.
            return ::ioctl(reader, FIONREAD, &queued) == 0 && queued == capacity;
        }(),
        30000);
    QVERIFY(saver->isSaving());
    if (destroyed) {
        // reset must return, so destruction has to end the blocked write.
        saver.reset(); // returns: the save's thread ended
        struct stat status {};
        // lstat does not follow links: the path must still be the pipe itself, not replaced or
        // removed.
        QVERIFY(::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISFIFO(status.st_mode));
        return;
    }
    saver->cancel();
    QTRY_VERIFY(!saver->isSaving());
    QCOMPARE(cancelled.size(), 1);
    // A cancelled save is not also reported as failed.
    QCOMPARE(ended.size(), 0);
}

QTEST_GUILESS_MAIN(TestTextSaver)
#include "tst_text_saver.moc"
