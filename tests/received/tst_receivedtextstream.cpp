#include "ReceivedTextDecoder.h"
#include "ReceivedTextStream.h"

#include "LineCut.h"
#include "Paragraphs.h"
#include "TextStore.h"

#include <QRandomGenerator>
#include <QTest>
#include <QTextBoundaryFinder>

namespace {

QString textOf(const ReceivedText::Piece &piece)
{
    return piece.wide ? QString::fromUtf16(piece.wideText(), piece.length)
                      : QString::fromLatin1(reinterpret_cast<const char *>(piece.narrowText()), piece.length);
}

QString textOf(const ReceivedText &text)
{
    QString all;
    for (const ReceivedText::Piece &piece : text.pieces())
        all += textOf(piece);
    return all;
}

QString decoded(const QByteArray &bytes)
{
    ReceivedTextDecoder decoder;
    const QString text = decoder.decode(bytes);
    return text + decoder.finish();
}

// How the stream is fed: pieces of `cut` bytes (0: all at once, -1: of random
// sizes), a take after every `takeEvery` pieces (0: only at the end).
struct Feeding {
    qsizetype cut;
    int takeEvery;
};

// The stream fed so; the takes joined, and each take's text as it stood when taken.
struct Fed {
    ReceivedText text;
    QString takenThen;
};

Fed feed(const QByteArray &bytes, Feeding how)
{
    ReceivedTextStream stream;
    Fed fed;
    QRandomGenerator random(quint32(bytes.size()));
    int pieces = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype size = how.cut == 0 ? bytes.size() : how.cut > 0 ? how.cut : 1 + random.bounded(9000);
        stream.append(QByteArrayView(bytes).sliced(at, std::min(size, bytes.size() - at)));
        at += size;
        if (how.takeEvery > 0 && ++pieces % how.takeEvery == 0) {
            ReceivedText taken = stream.take();
            fed.takenThen += textOf(taken);
            fed.text.append(std::move(taken));
        }
    }
    stream.finish();
    ReceivedText taken = stream.take();
    fed.takenThen += textOf(taken);
    fed.text.append(std::move(taken));
    return fed;
}

// What a test of the rule needs at a seam: the text around it.
bool splitsCluster(const QString &text, qsizetype at)
{
    const qsizetype from = std::max<qsizetype>(at - 600, 0);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text.mid(from, at + 8 - from));
    graphemes.setPosition(int(at - from));
    return !graphemes.isAtBoundary() && at - (from + graphemes.toPreviousBoundary()) <= LineCut::kLookBack;
}

} // namespace

class TestReceivedTextStream : public QObject {
    Q_OBJECT

private slots:
    void comesOutExactlyAndCut_data();
    void comesOutExactlyAndCut();
    void cutsAsThePaneCutsItsOwnText_data();
    void cutsAsThePaneCutsItsOwnText();
    void keepsLatin1AtOneByteACharacter();
    void messagesAreStreamsOfTheirOwn();
};

void TestReceivedTextStream::comesOutExactlyAndCut_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QByteArray lines;
    for (int n = 0; lines.size() < 300'000; ++n)
        lines += "<Line n=\"" + QByteArray::number(n) + "\">" + QByteArray(n % 150, 'x') + "</Line>\r\n";
    QTest::newRow("ASCII lines in CR LF") << lines;
    QByteArray longLine;
    while (longLine.size() < 100'000)
        longLine += "<Item id=\"4711\">x y</Item>";
    QTest::newRow("one long line with tags") << longLine;
    QTest::newRow("one long line with nothing to cut at") << QByteArray(20'000, 'z');
    QByteArray mixed;
    for (int n = 0; mixed.size() < 60'000; ++n) {
        mixed += QByteArray(n % 97, 'a') + (n % 3 ? "caf\xC3\xA9 " : "\xE2\x82\xAC\xF0\x9F\x98\x80");
        mixed += n % 5 ? "\r\n" : "\r";
        if (n % 11 == 0)
            mixed += QByteArray("\0\xFF\xC0\xAF\xED\xA0\x80\xE2\x82", 10); // NUL, invalid bytes, a cut-off character
    }
    QTest::newRow("UTF-8, invalid bytes, NUL, every break form") << mixed;
    QByteArray marks;
    while (marks.size() < 30'000)
        marks += QByteArray(4000, 'm') + " e\xCC\x81\xCC\x81" + "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    QTest::newRow("combining marks and emoji where a long line is cut") << marks;
    QTest::newRow("a read that ends inside a character") << QByteArray("\xE2\x82\xAC\xE2\x82");
    QTest::newRow("beyond Latin-1 first, then a flood of ASCII")
        << "\xE2\x82\xAC" + QByteArray(5'000'000, 'q') + "\xC3\xA9";
}

void TestReceivedTextStream::comesOutExactlyAndCut()
{
    QFETCH(QByteArray, bytes);
    const QString expected = decoded(bytes);
    QList<Feeding> feedings{{0, 0}, {7, 1}, {7, 3}, {4093, 1}, {-1, 1}, {-1, 0}, {65536, 2}};
    if (bytes.size() < 40'000)
        feedings << Feeding{1, 1} << Feeding{1, 5};
    for (const Feeding how : feedings) {
        const QString feeding = QStringLiteral("pieces of %1, a take every %2").arg(how.cut).arg(how.takeEvery);
        const Fed fed = feed(bytes, how);
        // What was given out stayed as it was while the stream went on filling its chunks.
        QVERIFY2(fed.takenThen == expected, qPrintable(feeding));
        const QString all = textOf(fed.text);
        QVERIFY2(all == expected, qPrintable(feeding));
        QCOMPARE(fed.text.size(), expected.size());

        qsizetype at = 0;
        for (const ReceivedText::Piece &piece : fed.text.pieces()) {
            const QString text = textOf(piece);
            QCOMPARE(piece.lineBreaks, text.count(u'\n'));
            qsizetype within = 0;
            for (std::size_t k = 0; k < piece.paragraphs.size(); ++k) {
                const ReceivedParagraph &paragraph = piece.paragraphs[k];
                const QStringView own = QStringView(text).sliced(within, paragraph.length);
                QVERIFY2(paragraph.length > 0, qPrintable(feeding));
                QVERIFY2(paragraph.length <= LineCut::kMaxLength, qPrintable(feeding));
                QCOMPARE(paragraph.endsWithBreak, own.endsWith(u'\n'));
                QCOMPARE(qsizetype(paragraph.breaks), own.count(u'\n') - (paragraph.endsWithBreak ? 1 : 0));
                within += paragraph.length;
                if (k + 1 == piece.paragraphs.size())
                    break;
                // A seam inside a piece is a cut by the rule: after a line break,
                // or in a long line after a tag or a blank near the bound.
                const qsizetype seam = at + within;
                const QChar before = all[seam - 1];
                QVERIFY2(before == u'\n' || before == u'>' || before == u' ' ||
                             paragraph.length > LineCut::kMaxLength - LineCut::kLookBack,
                         qPrintable(feeding + QStringLiteral(": a cut at %1 after '%2'").arg(seam).arg(before)));
                QVERIFY2(!(before.isHighSurrogate() && all[seam].isLowSurrogate()), qPrintable(feeding));
                QVERIFY2(!splitsCluster(all, seam), qPrintable(feeding + QStringLiteral(": at %1").arg(seam)));
            }
            QCOMPARE(within, piece.length);
            at += piece.length;
        }
    }
}

void TestReceivedTextStream::cutsAsThePaneCutsItsOwnText_data()
{
    comesOutExactlyAndCut_data();
}

void TestReceivedTextStream::cutsAsThePaneCutsItsOwnText()
{
    // Taken at once, each chunk is cut exactly as the pane cuts the same text.
    QFETCH(QByteArray, bytes);
    const Fed fed = feed(bytes, {4096, 0});
    for (const ReceivedText::Piece &piece : fed.text.pieces()) {
        TextStore store;
        store.append(textOf(piece));
        Paragraphs paragraphs;
        paragraphs.reset(store);
        QList<qsizetype> paneCuts;
        QList<qsizetype> streamCuts;
        for (qsizetype k = 0; k < paragraphs.count(); ++k)
            paneCuts << paragraphs.length(k);
        for (const ReceivedParagraph &paragraph : piece.paragraphs)
            streamCuts << paragraph.length;
        if (paneCuts.last() == 0) // the pane's empty paragraph after a final line break
            paneCuts.removeLast();
        QCOMPARE(streamCuts, paneCuts);
    }
}

void TestReceivedTextStream::keepsLatin1AtOneByteACharacter()
{
    // Latin-1 stays one byte a character, in huge pages; the first character
    // beyond Latin-1 starts a chunk of UTF-16, a small one while the stream is
    // small, and the next chunk is one byte a character again.
    const QByteArray latin1 = QByteArray(6 << 20, 'a') + "\xC3\xA9\xC3\xBF";
    ReceivedTextStream stream;
    stream.append(latin1);
    stream.append("\xE2\x82\xAC");
    stream.append(QByteArray(3 << 20, 'b'));
    const ReceivedText text = stream.take();
    qsizetype narrow = 0;
    qsizetype largeChunks = 0;
    bool wideSeen = false;
    for (const ReceivedText::Piece &piece : text.pieces()) {
        if (!piece.wide) {
            narrow += piece.length;
            QVERIFY2(!wideSeen || piece.offset == 0, "after UTF-16, a new chunk is one byte a character");
        } else {
            QVERIFY2(!wideSeen, "one chunk of UTF-16 takes the rest of what it has room for");
            QCOMPARE(piece.wideText()[0], u'€');
            wideSeen = true;
        }
        if (!piece.wide)
            QCOMPARE(piece.storage->size(), HugePageBuffer::kHugePage);
        if (piece.storage->size() >= HugePageBuffer::kHugePage)
            ++largeChunks;
    }
    QVERIFY(wideSeen);
    QVERIFY2(narrow >= latin1.size() - 2, qPrintable(QString::number(narrow)));
    QVERIFY2(largeChunks >= 4, "a large stream goes into large chunks");

    // A small stream's UTF-16 goes into a small chunk.
    ReceivedTextStream small;
    small.append("\xE2\x82\xAC");
    const ReceivedText euro = small.take();
    QCOMPARE(euro.pieces().size(), std::size_t(1));
    QCOMPARE(qsizetype(euro.pieces()[0].storage->size()), ReceivedTextStream::kChunkCharacters * 2);
    QCOMPARE(textOf(text), QString(6 << 20, u'a') + QString::fromUtf16(u"éÿ€") + QString(3 << 20, u'b'));
}

void TestReceivedTextStream::messagesAreStreamsOfTheirOwn()
{
    // Each message ends as a stream does: a character it cut off shows as a
    // replacement, and a CR at its end does not take the next message's LF.
    ReceivedTextStream stream;
    for (const QByteArray &message : {QByteArray("one\xE2\x82"), QByteArray("\xAC two\r"), QByteArray("\nthree")}) {
        stream.append(message);
        stream.finish();
    }
    QCOMPARE(textOf(stream.take()), QStringLiteral("one\uFFFD\uFFFD two\n\nthree"));

    // What was not taken goes with a reset; what follows starts afresh.
    stream.append("lost\xE2");
    stream.reset();
    stream.append("\x82"
                  "kept");
    QCOMPARE(textOf(stream.take()), QStringLiteral("\uFFFDkept"));
}

QTEST_APPLESS_MAIN(TestReceivedTextStream)
#include "tst_receivedtextstream.moc"
