/*
 * Tests ReceivedTextDecoder, which turns UTF-8 bytes, fed in any pieces, into UTF-16 text with CR
 * LF and lone CR made LF and invalid sequences made U+FFFD. Three helpers feed the decoder in
 * different ways (whole, at given cuts, or byte by byte), and each ends with finish() so a pending
 * character is flushed. Fixed tricky streams give the expected text and must decode the same at
 * every split. They must also decode the same when ASCII-line pieces go through decodeAsciiLines.
 * Random valid text is checked against Qt's own decoding, and random bytes against the reference
 * decoder. The last test covers how finish() and reset() end a stream.
 */
#include "ReceivedTextDecoder.h"
#include "ReferenceUtf8Decoder.h"

#include <QRandomGenerator>
#include <QTest>

#include <functional>
#include <string_view>

namespace {

QString decodeWhole(const QByteArray &bytes)
{
    ReceivedTextDecoder decoder;
    QString text = decoder.decode(bytes);
    return text + decoder.finish();
}

// Cuts are absolute offsets that must rise and stay within 0..size, as sliced requires. For
// example, 5 bytes with cuts {2} decode as [0,2) and then [2,5).
QString decodeInPieces(const QByteArray &bytes, const QList<qsizetype> &cuts)
{
    ReceivedTextDecoder decoder;
    QString text;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        text += decoder.decode(QByteArrayView(bytes).sliced(from, cut - from));
        from = cut;
    }
    text += decoder.decode(QByteArrayView(bytes).sliced(from));
    return text + decoder.finish();
}

// One-byte pieces make every multi-byte character and every CR LF straddle separate decode calls.
QString decodeByteByByte(const QByteArray &bytes)
{
    ReceivedTextDecoder decoder;
    QString text;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        text += decoder.decode(QByteArrayView(bytes).sliced(i, 1));
    return text + decoder.finish();
}

// The yardstick for the fast decoder on any input (tests/support), as a QString.
QString referenceText(const QByteArray &bytes)
{
    return QString::fromStdU16String(referenceDecode(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
}

QString withLineBreaksAsLF(QString text)
{
    // CR LF must be replaced first; replacing lone CR first would turn "a\r\nb" into "a\n\nb"
    // instead of "a\nb".
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

// Text of every kind the server may send: ASCII runs of many lengths (so that
// characters land on and across the fast path's block edges), 2-, 3- and
// 4-byte characters, all three line break forms, NULs.
QByteArray randomValidText(quint32 seed, qsizetype approximateBytes)
{
    QRandomGenerator random(seed);
    // The samples sit on encoding boundaries: the last 2-byte and first 3-byte code points, both
    // sides of the surrogate range, the last 3-byte and first 4-byte code points, and the largest
    // code point.
    const char32_t samples[] = {0xE9,   0x3A9,  0x7FF,  0x800,   0x20AC,  0xD7FF,
                                0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
    QByteArray bytes;
    // The loop stops only once the size is reached, so the result may overshoot approximateBytes
    // by up to one item, at most 39 bytes.
    while (bytes.size() < approximateBytes) {
        // Cases 0 and 1 give ASCII runs twice the weight of breaks or NULs; cases 4 and 5 fall to
        // the default, a sampled character.
        switch (random.bounded(6)) {
        case 0:
        case 1:
            // Runs are 0 to 39 letters long, so an empty run is possible.
            for (int n = random.bounded(40); n > 0; --n)
                bytes += char('a' + random.bounded(26));
            break;
        case 2: {
            const char *const breaks[] = {"\r\n", "\r", "\n"};
            bytes += breaks[random.bounded(3)];
            break;
        }
        case 3:
            bytes += '\0';
            break;
        default: {
            const char32_t one[] = {samples[random.bounded(int(std::size(samples)))]};
            // Going through fromUcs4 and toUtf8 yields the valid UTF-8 form, 2 to 4 bytes
            // depending on the code point.
            bytes += QString::fromUcs4(one, 1).toUtf8();
        }
        }
    }
    return bytes;
}

// Bytes with no structure at all, weighted towards lead and continuation bytes
// and line breaks so that every state of the decoder is visited often.
QByteArray randomBytes(quint32 seed, qsizetype size)
{
    QRandomGenerator random(seed);
    const char interesting[] = {'\r',       '\n',       '\0',       'A',        char(0x80), char(0xBF), char(0xC0),
                                char(0xC2), char(0xDF), char(0xE0), char(0xED), char(0xEF), char(0xF0), char(0xF4),
                                char(0xF5), char(0xFF), char(0xA0), char(0x9F), char(0x90), char(0x8F)};
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &b : bytes)
        b = random.bounded(2) ? interesting[random.bounded(int(std::size(interesting)))] : char(random.bounded(256));
    return bytes;
}

QString text(QStringView utf16)
{
    return utf16.toString();
}

QString withReplacements(const QString &before, int count, const QString &after)
{
    return before + QString(count, QChar(0xFFFD)) + after;
}

} // namespace

class TestReceivedTextDecoder : public QObject {
    Q_OBJECT

private:
    // Fills the bytes and expected columns shared by the three split and Latin-1 tests.
    static void addTrickyStreams();

private slots:
    void decodesToTheExpectedText_data() { addTrickyStreams(); }
    void decodesToTheExpectedText();
    void everySplitGivesTheSameText_data() { addTrickyStreams(); }
    void everySplitGivesTheSameText();
    void asciiLinesAsLatin1GiveTheSameText_data() { addTrickyStreams(); }
    void asciiLinesAsLatin1GiveTheSameText();
    void agreesWithQtOnValidText();
    void agreesWithTheReferenceOnAnyBytes();
    void finishAndResetEndTheStream();
};

void TestReceivedTextDecoder::addTrickyStreams()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain ASCII is unchanged")
        << QByteArray("<a x=\"1\">text</a>") << QStringLiteral("<a x=\"1\">text</a>");
    QTest::newRow("é whole or split between its bytes") << QByteArray("caf\xC3\xA9!") << text(u"café!");
    QTest::newRow("4-byte emoji becomes a surrogate pair, split at each byte")
        << QByteArray("a\xF0\x9F\x98\x80z") << text(u"a\U0001F600z");
    QTest::newRow("largest code point U+10FFFF") << QByteArray("\xF4\x8F\xBF\xBF") << text(u"\U0010FFFF");
    QTest::newRow("CR LF becomes one LF, also split between CR and LF")
        << QByteArray("a\r\nb") << QStringLiteral("a\nb");
    QTest::newRow("lone CR becomes LF") << QByteArray("a\rb") << QStringLiteral("a\nb");
    QTest::newRow("lone CR at the very end") << QByteArray("a\r") << QStringLiteral("a\n");
    QTest::newRow("CR CR LF is two breaks") << QByteArray("\r\r\n") << QStringLiteral("\n\n");
    QTest::newRow("LF CR is two breaks") << QByteArray("\n\rx") << QStringLiteral("\n\nx");
    QTest::newRow("LF LF stays two breaks") << QByteArray("\n\n") << QStringLiteral("\n\n");
    QTest::newRow("NUL in the middle hides nothing after it")
        << QByteArray("a\0b\0\0c", 6) << QStringView(u"a\0b\0\0c", 6).toString();
    QTest::newRow("overlong C0 80 gives two U+FFFD") << QByteArray("x\xC0\x80y") << withReplacements("x", 2, "y");
    QTest::newRow("overlong E0 80 80 gives three U+FFFD") << QByteArray("\xE0\x80\x80") << withReplacements("", 3, "");
    QTest::newRow("surrogate ED A0 80 gives three U+FFFD")
        << QByteArray("\xED\xA0\x80!") << withReplacements("", 3, "!");
    QTest::newRow("above U+10FFFF, F4 90 80 80, gives four U+FFFD")
        << QByteArray("\xF4\x90\x80\x80") << withReplacements("", 4, "");
    QTest::newRow("F5 and FF are never valid") << QByteArray("\xF5\xFF") << withReplacements("", 2, "");
    QTest::newRow("stray continuation bytes") << QByteArray("\x80\xBF") << withReplacements("", 2, "");
    // The literal is split because \x escapes take every following hex digit, so \x82A would be a
    // single escape. Expected: the truncated E2 82 gives one U+FFFD before A, and F0 9F gives one
    // before B.
    QTest::newRow("truncated sequence followed by ASCII keeps the ASCII") << QByteArray("\xE2\x82"
                                                                                        "A\xF0\x9F"
                                                                                        "B")
                                                                          << QStringLiteral("\uFFFDA\uFFFDB");
    QTest::newRow("truncated sequence before CR LF keeps the break")
        << QByteArray("\xE2\r\n") << QStringLiteral("\uFFFD\n");
    QTest::newRow("truncated sequence at the very end") << QByteArray("A\xF0\x9F\x98") << withReplacements("A", 1, "");
    // A lone E2 is cut off by the lead byte C3, giving one U+FFFD; C3 A9 then decodes as é.
    QTest::newRow("a lead byte after a truncated sequence starts a new character")
        << QByteArray("\xE2\xC3\xA9") << text(u"\uFFFDé");

    QByteArray asciiLines;
    QString asciiText;
    // Thirty lines of varying length (i % 19 padding); every fifth ends in a lone CR and the rest
    // in CR LF, so the breaks land at scattered offsets around block edges.
    for (int i = 0; i < 30; ++i) {
        const QByteArray line = "<Line n=\"" + QByteArray::number(i) + "\">" + QByteArray(i % 19, 'x') + "</Line>";
        asciiLines += line + (i % 5 == 4 ? "\r" : "\r\n");
        asciiText += QString::fromLatin1(line) + u'\n';
    }
    QTest::newRow("CR LF lines on both sides of 16-byte block edges") << asciiLines << asciiText;

    // Characters and breaks on both sides of 16-byte block edges in a long run.
    QByteArray longRun;
    QString longText;
    for (int i = 0; i < 40; ++i) {
        // Each round gives 13 to 19 ASCII bytes, then cycles through é, CR LF, a 4-byte emoji and
        // an invalid FF byte that becomes U+FFFD.
        const QByteArray ascii(13 + i % 7, char('a' + i % 26));
        longRun += ascii;
        longText += QString::fromLatin1(ascii);
        switch (i % 4) {
        case 0:
            longRun += "\xC3\xA9";
            longText += u'é';
            break;
        case 1:
            longRun += "\r\n";
            longText += u'\n';
            break;
        case 2:
            longRun += "\xF0\x9F\x98\x80";
            longText += text(u"\U0001F600");
            break;
        default:
            longRun += "\xFF";
            longText += QChar(0xFFFD);
            break;
        }
    }
    QTest::newRow("long ASCII run with characters at block edges") << longRun << longText;
}

void TestReceivedTextDecoder::decodesToTheExpectedText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(decodeWhole(bytes), expected);
}

void TestReceivedTextDecoder::everySplitGivesTheSameText()
{
    QFETCH(QByteArray, bytes);
    const QString whole = decodeWhole(bytes);

    // Cuts at 0 and at size give an empty first or last piece, which must change nothing.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut)
        QCOMPARE(decodeInPieces(bytes, {cut}), whole);
    QCOMPARE(decodeByteByByte(bytes), whole);
    // Two cuts cost a quadratic number of decodes: 64 bytes already give 65 times 66 over 2, which
    // is 2145 runs, so longer streams skip this.
    if (bytes.size() <= 64) {
        for (qsizetype first = 0; first <= bytes.size(); ++first)
            for (qsizetype second = first; second <= bytes.size(); ++second)
                QCOMPARE(decodeInPieces(bytes, {first, second}), whole);
    }
}

void TestReceivedTextDecoder::asciiLinesAsLatin1GiveTheSameText()
{
    // Pieces taken as Latin-1 where they are ASCII lines, decoded otherwise,
    // as the pages take them: the same text as decoding it all at once.
    QFETCH(QByteArray, bytes);
    const QString whole = decodeWhole(bytes);
    // Each piece goes to decodeAsciiLines first; when it returns true the Latin-1 bytes are
    // appended, otherwise the whole piece goes to decodeAppend. The stream's size is added as the
    // last end so the final piece is handled inside the loop.
    auto mixed = [](const QByteArray &stream, const QList<qsizetype> &cuts) {
        ReceivedTextDecoder decoder;
        QString text;
        qsizetype from = 0;
        QList<qsizetype> ends = cuts;
        ends << stream.size();
        for (const qsizetype to : ends) {
            const QByteArrayView piece = QByteArrayView(stream).sliced(from, to - from);
            QByteArray latin1;
            if (decoder.decodeAsciiLines(piece, latin1))
                text += QString::fromLatin1(latin1);
            else
                decoder.decodeAppend(piece, text);
            from = to;
        }
        return text + decoder.finish();
    };
    QCOMPARE(mixed(bytes, {}), whole);
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut)
        QCOMPARE(mixed(bytes, {cut}), whole);
    QList<qsizetype> everyByte;
    // With a cut at every inner byte, each piece holds a single byte.
    for (qsizetype at = 1; at < bytes.size(); ++at)
        everyByte << at;
    QCOMPARE(mixed(bytes, everyByte), whole);
}

void TestReceivedTextDecoder::agreesWithQtOnValidText()
{
    // Four seeds of about 200000 valid bytes each; since the text is valid, QString::fromUtf8 with
    // breaks normalized is the expected text.
    for (quint32 seed = 1; seed <= 4; ++seed) {
        const QByteArray bytes = randomValidText(seed, 200'000);
        const QString expected = withLineBreaksAsLF(QString::fromUtf8(bytes));
        QCOMPARE(decodeWhole(bytes), expected);

        // A second generator with the same seed chooses the cuts: the first falls at 0 to 49, then
        // gaps of 1 to 5000 bytes.
        QRandomGenerator random(seed);
        QList<qsizetype> cuts;
        for (qsizetype at = random.bounded(50); at < bytes.size(); at += 1 + random.bounded(5000))
            cuts << at;
        QCOMPARE(decodeInPieces(bytes, cuts), expected);
    }
}

void TestReceivedTextDecoder::agreesWithTheReferenceOnAnyBytes()
{
    // These bytes are mostly invalid, so the reference decoder rather than Qt gives the expected
    // text, over 50 seeds of 3000 bytes each.
    for (quint32 seed = 1; seed <= 50; ++seed) {
        const QByteArray bytes = randomBytes(seed, 3000);
        const QString expected = referenceText(bytes);
        QCOMPARE(decodeWhole(bytes), expected);

        QRandomGenerator random(seed);
        QList<qsizetype> cuts;
        // Gaps of 1 to 40 bytes give roughly 150 cuts per stream, so many sequences straddle
        // pieces.
        for (qsizetype at = random.bounded(8); at < bytes.size(); at += 1 + random.bounded(40))
            cuts << at;
        QCOMPARE(decodeInPieces(bytes, cuts), expected);
    }
}

void TestReceivedTextDecoder::finishAndResetEndTheStream()
{
    ReceivedTextDecoder decoder;
    // A fresh decoder has nothing pending, so finish() gives empty text.
    QCOMPARE(decoder.finish(), QString());

    // finish(): the unfinished character is given out and forgotten, so the
    // next stream starts clean rather than completing it.
    QCOMPARE(decoder.decode("\xE2\x82"), QString());
    QCOMPARE(decoder.finish(), QStringLiteral("\uFFFD"));
    // Because finish() dropped E2 82, the AC that would have completed it is now a stray
    // continuation byte and gives its own U+FFFD.
    QCOMPARE(decoder.decode("\xAC"), QStringLiteral("\uFFFD"));

    // reset(): the same without output.
    QCOMPARE(decoder.decode("\xE2\x82"), QString());
    // reset() drops the pending E2 82 without any output, so the next AC is again stray.
    decoder.reset();
    QCOMPARE(decoder.decode("\xAC"
                            "a"),
             QStringLiteral("\uFFFDa"));

    // A CR given out before the reset does not swallow the next stream's LF.
    QCOMPARE(decoder.decode("a\r"), QStringLiteral("a\n"));
    // The CR was already given out as LF; after reset() the next LF must not be taken as the
    // second half of CR LF.
    decoder.reset();
    QCOMPARE(decoder.decode("\nb"), QStringLiteral("\nb"));
}

QTEST_APPLESS_MAIN(TestReceivedTextDecoder)
#include "tst_receivedtextdecoder.moc"
