// The cutter must give the same documents and the same dropped byte counts
// however the stream is split into pieces.
#include "XmlDocumentCutter.h"

#include <QRandomGenerator>
#include <QTest>

#include <string>
#include <vector>

using qiro::wire::XmlDocumentCutter;
using Kind = XmlDocumentCutter::Notice::Kind;

namespace {

// Results of one run: the documents in order, the total of the SkippedBytes notices, and the byte
// count of each other notice in order, which the tests read as documents over the bound.
struct Outcome {
    std::vector<std::string> documents;
    std::size_t skipped = 0;
    std::vector<std::size_t> tooLong;
};

// Feeds the stream through one cutter with the given bound, in pieces ending at each cut and then
// the rest; no finish call follows.
Outcome cutInPieces(const std::string &stream, const std::vector<std::size_t> &cuts,
                    std::size_t maxDocumentBytes = XmlDocumentCutter::kDefaultMaxDocumentBytes)
{
    XmlDocumentCutter cutter(maxDocumentBytes);
    Outcome outcome;
    std::vector<XmlDocumentCutter::Notice> notices;
    std::size_t from = 0;
    // from is captured by reference, so each piece begins where the last one stopped; cuts must
    // rise and not pass the stream's end.
    auto feedUpTo = [&](std::size_t to) {
        cutter.feed(std::string_view(stream).substr(from, to - from), outcome.documents, notices);
        from = to;
    };
    for (std::size_t cut : cuts)
        feedUpTo(cut);
    // Feeds the tail after the last cut; with no cuts this is the whole stream.
    feedUpTo(stream.size());
    for (const auto &notice : notices) {
        if (notice.kind == Kind::SkippedBytes)
            outcome.skipped += notice.bytes;
        else
            outcome.tooLong.push_back(notice.bytes);
    }
    return outcome;
}

// Ways of splitting a stream, each expanded by splitsOf into cut lists.
enum class Split { Whole, ByteByByte, EveryTwoPieces, EveryThreePieces, SevenByteChunks };

// Each way of splitting yields the list of cut positions to try.
std::vector<std::vector<std::size_t>> splitsOf(const std::string &stream, Split split)
{
    std::vector<std::vector<std::size_t>> all;
    const std::size_t n = stream.size();
    switch (split) {
    case Split::Whole:
        all.push_back({});
        break;
    case Split::ByteByByte: {
        std::vector<std::size_t> cuts;
        for (std::size_t i = 1; i < n; ++i)
            cuts.push_back(i);
        all.push_back(cuts);
        break;
    }
    // One list per cut point, n - 1 in all; a stream under 2 bytes gets none, so such a row checks
    // nothing.
    case Split::EveryTwoPieces:
        for (std::size_t i = 1; i < n; ++i)
            all.push_back({i});
        break;
    // Every pair i < j: for the 7-byte "<Ping/>" that is 15 lists.
    case Split::EveryThreePieces:
        for (std::size_t i = 1; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                all.push_back({i, j});
        break;
    // Cuts at 7, 14 and so on, short of the end; a stream of 7 bytes or fewer gets an empty list
    // and is fed whole.
    case Split::SevenByteChunks: {
        std::vector<std::size_t> cuts;
        for (std::size_t i = 7; i < n; i += 7)
            cuts.push_back(i);
        all.push_back(cuts);
        break;
    }
    }
    return all;
}

// Names the cuts for a failure message, such as "cuts at 3 9".
QByteArray describe(const std::vector<std::size_t> &cuts)
{
    QByteArray text = "cuts at";
    for (std::size_t cut : cuts)
        text += ' ' + QByteArray::number(qulonglong(cut));
    return text;
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

} // namespace

// Lets QFETCH carry these column types.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(Split)

class TestXmlDocumentCutter : public QObject {
    Q_OBJECT

private slots:
    void cutsStreams_data();
    void cutsStreams();
    void cutsMarkupSoupAlikeHoweverSplit_data();
    void cutsMarkupSoupAlikeHoweverSplit();
    void dropsDocumentsOverTheBound_data();
    void dropsDocumentsOverTheBound();
    void keepsMemoryBoundedForANeverEndingDocument();
    void cutsADocumentLargerThanAnyPiece();
    void holdsAnUnfinishedDocumentUntilItEnds();
    void resetForgetsTheUnfinishedDocument();
    void tellsWhetherBetweenDocuments_data();
    void tellsWhetherBetweenDocuments();
};

void TestXmlDocumentCutter::cutsStreams_data()
{
    QTest::addColumn<std::string>("stream");
    QTest::addColumn<std::vector<std::string>>("documents");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<Split>("split");

    struct Case {
        const char *what;
        std::string stream;
        std::vector<std::string> documents;
        int skipped;
    };
    const std::string greeting = kDeclaration + "\r\n<Hello><Win32WindowHandle>0</Win32WindowHandle></Hello>";
    // An internal subset whose entity value, comment and PI hold ], > and quotes; the case expects
    // the whole prolog and root as one document, so none of these may end the DOCTYPE before the
    // final ]>.
    const std::string subset = "<!DOCTYPE r [ <!ENTITY e \"a>]b\"> <!-- a \" ] > --> <?p don't ] > ?> ]>";
    const std::vector<Case> cases = {
        {"declaration, CR LF, root; trailing CR LF dropped", greeting + "\r\n", {greeting}, 0},
        {"self-closing root", "<Ping/>", {"<Ping/>"}, 0},
        {"two documents joined with white space between",
         " \t" + kDeclaration + "<a>1</a>\n\r\n<b/>\n",
         {kDeclaration + "<a>1</a>", "<b/>"},
         0},
        {"two documents back to back", "<a/><b></b>", {"<a/>", "<b></b>"}, 0},
        {"attribute values hold > and /> in both quotes",
         "<a x=\"1>2\" y='\"/>'><b z=\"/\"/></a>",
         {"<a x=\"1>2\" y='\"/>'><b z=\"/\"/></a>"},
         0},
        {"attribute values hold /> and an end tag", "<a t=\"/>\" u='</a>'>x</a>", {"<a t=\"/>\" u='</a>'>x</a>"}, 0},
        {"nested elements of the same name", "<a><a><a/></a></a><z/>", {"<a><a><a/></a></a>", "<z/>"}, 0},
        {"comment inside the root holds ->, an end tag and dashes",
         "<a><!-- -> </a> <b> --- --></a>",
         {"<a><!-- -> </a> <b> --- --></a>"},
         0},
        {"CDATA holds ]>, an end tag and brackets",
         "<a><![CDATA[ ]> </a> ]] ]]]></a>",
         {"<a><![CDATA[ ]> </a> ]] ]]]></a>"},
         0},
        {"PI inside the root holds > and lone ?", "<a><?pi a>b ? > ?\?></a>", {"<a><?pi a>b ? > ?\?></a>"}, 0},
        {"prolog with comment, PI and DOCTYPE with internal subset",
         kDeclaration + "\n<!-- <r> -->\n<?xml-stylesheet href=\"s\"?>\n" + subset + "<r>&e;</r>",
         {kDeclaration + "\n<!-- <r> -->\n<?xml-stylesheet href=\"s\"?>\n" + subset + "<r>&e;</r>"},
         0},
        {"text, stray end tag and a lone < between documents are skipped",
         "junk<a/> tail </x>< <b/>",
         {"<a/>", "<b/>"},
         4 + 4 + 4 + 1},
        {"a prolog followed by text is no document", "<?xml version=\"1.0\"?>oops<a/>", {"<a/>"}, 21 + 4},
        {"a declaration inside an unfinished document starts a new one",
         "<?xml version=\"1.0\"?><a><b>" + kDeclaration + "<c/>",
         {kDeclaration + "<c/>"},
         27},
        {"a second declaration after a lone prolog starts a new document",
         "<?xml version=\"1.0\"?>\n" + kDeclaration + "<c/>",
         {kDeclaration + "<c/>"},
         22},
        {"UTF-8 names and text", "<Preis währung=\"€\">9,50 €</Preis>", {"<Preis währung=\"€\">9,50 €</Preis>"}, 0},
        {"only white space", " \r\n\t ", {}, 0},
    };
    const std::vector<std::pair<const char *, Split>> splits = {
        {"whole", Split::Whole},
        {"byte by byte", Split::ByteByByte},
        {"every split in two", Split::EveryTwoPieces},
        {"every split in three", Split::EveryThreePieces},
        {"seven-byte pieces", Split::SevenByteChunks},
    };
    // 17 cases × 5 splits make 85 rows, named "case / split".
    for (const Case &c : cases)
        for (const auto &[splitName, split] : splits)
            QTest::addRow("%s / %s", c.what, splitName) << c.stream << c.documents << c.skipped << split;
}

void TestXmlDocumentCutter::cutsStreams()
{
    QFETCH(std::string, stream);
    QFETCH(std::vector<std::string>, documents);
    QFETCH(int, skipped);
    QFETCH(Split, split);

    // A split may give many cut lists; each must yield exactly the expected documents and skipped
    // total, and no overlong notice.
    for (const auto &cuts : splitsOf(stream, split)) {
        const Outcome outcome = cutInPieces(stream, cuts);
        QVERIFY2(outcome.documents == documents, describe(cuts).constData());
        QVERIFY2(outcome.skipped == std::size_t(skipped), describe(cuts).constData());
        QVERIFY2(outcome.tooLong.empty(), describe(cuts).constData());
    }
}

void TestXmlDocumentCutter::cutsMarkupSoupAlikeHoweverSplit_data()
{
    QTest::addColumn<std::size_t>("bound");
    // The small bounds make many soup documents overlong, so the DocumentTooLong notices must also
    // agree across splits.
    QTest::newRow("default bound") << XmlDocumentCutter::kDefaultMaxDocumentBytes;
    QTest::newRow("40-byte bound") << std::size_t(40);
    QTest::newRow("10-byte bound") << std::size_t(10);
    QTest::newRow("3-byte bound") << std::size_t(3);
}

// Streams of markup fragments in random order, most of them not well-formed:
// whatever the cutter makes of one, it must make the same of it in any pieces.
void TestXmlDocumentCutter::cutsMarkupSoupAlikeHoweverSplit()
{
    QFETCH(std::size_t, bound);
    static const char *const fragments[] = {"<a>",
                                            "</a>",
                                            "<b x='>'>",
                                            "</b>",
                                            "<c/>",
                                            "<!--",
                                            "-->",
                                            "-",
                                            "<![CDATA[",
                                            "]]>",
                                            "]",
                                            "<?pi ",
                                            "?>",
                                            "?",
                                            "<?xml ",
                                            "<!DOCTYPE d [",
                                            "<!ENTITY e \"v\">",
                                            "]>",
                                            "\"",
                                            "'",
                                            ">",
                                            "<",
                                            "/",
                                            "text",
                                            " ",
                                            "\r\n",
                                            "/>",
                                            "<d>",
                                            "</d>"};
    // A fixed seed makes each round repeat; the stream and cut shapes match those of the boundary
    // test.
    QRandomGenerator random(424242);
    for (int round = 0; round < 1000; ++round) {
        std::string stream;
        const int length = 1 + int(random.bounded(80));
        for (int i = 0; i < length; ++i)
            stream += fragments[random.bounded(int(std::size(fragments)))];

        // The whole feed is the reference for both split feeds.
        const Outcome whole = cutInPieces(stream, {}, bound);
        std::vector<std::size_t> byteByByte;
        for (std::size_t i = 1; i < stream.size(); ++i)
            byteByByte.push_back(i);
        std::vector<std::size_t> randomCuts;
        for (std::size_t i = 1 + random.bounded(5u); i < stream.size(); i += 1 + random.bounded(9u))
            randomCuts.push_back(i);

        // Each cut list, byte by byte and random, is compared against the whole feed; the failure
        // message gives the stream and its cuts.
        for (const auto &cuts : {byteByByte, randomCuts}) {
            const Outcome split = cutInPieces(stream, cuts, bound);
            const QByteArray what = QByteArray::fromStdString(stream) + " / " + describe(cuts);
            QVERIFY2(split.documents == whole.documents, what.constData());
            QVERIFY2(split.skipped == whole.skipped, what.constData());
            QVERIFY2(split.tooLong == whole.tooLong, what.constData());
        }
    }
}

void TestXmlDocumentCutter::dropsDocumentsOverTheBound_data()
{
    QTest::addColumn<std::size_t>("pieceSize");
    QTest::newRow("whole") << std::size_t(100000);
    QTest::newRow("ten-byte pieces") << std::size_t(10);
    QTest::newRow("byte by byte") << std::size_t(1);
}

void TestXmlDocumentCutter::dropsDocumentsOverTheBound()
{
    QFETCH(std::size_t, pieceSize);
    constexpr std::size_t bound = 100;
    // 3 + 93 + 4 = 100 bytes, exactly the bound, and expected whole, so a document of exactly the
    // bound is kept.
    const std::string exactlyBound = "<a>" + std::string(bound - 7, 'x') + "</a>";
    // 191 bytes: the 9-byte start tag holds '>' in its attribute, then a 10-byte comment holding >
    // and an 18-byte CDATA section holding </a>, then 150 + 4. The overlong document's end lies
    // past this markup.
    const std::string overBound = "<a x='>'><!-- > --><![CDATA[ </a> ]]>" + std::string(150, 'y') + "</a>";
    // Never finished, cut off by the next document's declaration.
    const std::string cutOff = "<open>" + std::string(150, 'z');
    // Documents after an overlong one come whole, even one whose declaration
    // begins while the overlong one's bytes are being discarded.
    const std::string stream =
        exactlyBound + overBound + kDeclaration + "<b/>" + overBound + "<c/>" + cutOff + kDeclaration + "<d/>";

    // Cuts every pieceSize bytes; the stream is 726 bytes, so the "whole" row gets no cuts at all.
    std::vector<std::size_t> cuts;
    for (std::size_t i = pieceSize; i < stream.size(); i += pieceSize)
        cuts.push_back(i);
    const Outcome outcome = cutInPieces(stream, cuts, bound);

    QCOMPARE(outcome.documents,
             (std::vector<std::string>{exactlyBound, kDeclaration + "<b/>", "<c/>", kDeclaration + "<d/>"}));
    // Each overlong document is reported once with its full length: 191, 191, then 156 (6 + 150)
    // for cutOff, which counts as too long rather than skipped when the declaration cuts it off,
    // so skipped stays 0.
    QCOMPARE(outcome.tooLong, (std::vector<std::size_t>{overBound.size(), overBound.size(), cutOff.size()}));
    QCOMPARE(outcome.skipped, std::size_t(0));
}

void TestXmlDocumentCutter::keepsMemoryBoundedForANeverEndingDocument()
{
    constexpr std::size_t bound = 1024 * 1024;
    XmlDocumentCutter cutter(bound);
    std::vector<std::string> documents;
    std::vector<XmlDocumentCutter::Notice> notices;
    // 64 pieces of 64 KiB make 4 MiB, four times the bound.
    const std::string piece(64 * 1024, 'z');
    cutter.feed("<endless>", documents, notices);
    for (int i = 0; i < 64; ++i) {
        cutter.feed(piece, documents, notices);
        QVERIFY(cutter.pendingBytes() <= bound);
    }
    // Once past the bound, nothing of the document is held at all.
    QCOMPARE(cutter.pendingBytes(), std::size_t(0));
    QVERIFY(documents.empty());
    QVERIFY(notices.empty()); // reported once, when it ends

    cutter.feed("</endless><next/>", documents, notices);
    // The document after it in the same feed still comes out whole.
    QCOMPARE(documents, std::vector<std::string>{"<next/>"});
    QCOMPARE(notices.size(), std::size_t(1));
    QCOMPARE(notices.front().kind, Kind::DocumentTooLong);
    // 9 for "<endless>", 4,194,304 for the pieces and 10 for "</endless>" give 4,194,323: the
    // notice counts every byte of the document, though most were never held.
    QCOMPARE(notices.front().bytes, 9 + 64 * piece.size() + 10);
}

void TestXmlDocumentCutter::cutsADocumentLargerThanAnyPiece()
{
    std::string body;
    // Lines are added until the body reaches 5 MiB, about 80 pieces' worth per document; both
    // documents must come whole with no notice, so the default bound admits a document of this
    // size.
    for (int i = 0; body.size() < 5 * 1024 * 1024; ++i)
        body += "<line n=\"" + std::to_string(i) + "\">text &amp; more</line>\r\n";
    const std::string document = kDeclaration + "\r\n<Flood>" + body + "</Flood>";
    const std::string stream = document + "\r\n" + document + "\r\n";

    XmlDocumentCutter cutter;
    std::vector<std::string> documents;
    std::vector<XmlDocumentCutter::Notice> notices;
    // 65,536-byte pieces; substr shortens the last one to whatever remains.
    for (std::size_t from = 0; from < stream.size(); from += 65536)
        cutter.feed(std::string_view(stream).substr(from, 65536), documents, notices);
    QCOMPARE(documents.size(), std::size_t(2));
    QVERIFY(documents[0] == document);
    QVERIFY(documents[1] == document);
    QVERIFY(notices.empty());
}

void TestXmlDocumentCutter::holdsAnUnfinishedDocumentUntilItEnds()
{
    XmlDocumentCutter cutter;
    std::vector<std::string> documents;
    std::vector<XmlDocumentCutter::Notice> notices;
    cutter.feed("<a><b>", documents, notices);
    // All 6 bytes of the unfinished document are held until its end tag arrives.
    QCOMPARE(cutter.pendingBytes(), std::size_t(6));
    cutter.feed("</b>", documents, notices);
    QVERIFY(documents.empty());
    cutter.feed("</a>", documents, notices);
    QCOMPARE(documents, std::vector<std::string>{"<a><b></b></a>"});
    QCOMPARE(cutter.pendingBytes(), std::size_t(0));
    QVERIFY(notices.empty());
}

void TestXmlDocumentCutter::resetForgetsTheUnfinishedDocument()
{
    XmlDocumentCutter cutter;
    std::vector<std::string> documents;
    std::vector<XmlDocumentCutter::Notice> notices;
    // Stops inside an open CDATA section; without the reset, "<b/>" would lie inside it.
    cutter.feed("<a><![CDATA[ x", documents, notices);
    cutter.reset();
    QCOMPARE(cutter.pendingBytes(), std::size_t(0));
    cutter.feed("<b/>", documents, notices);
    QCOMPARE(documents, std::vector<std::string>{"<b/>"});
}

void TestXmlDocumentCutter::tellsWhetherBetweenDocuments_data()
{
    QTest::addColumn<std::string>("stream");
    QTest::addColumn<int>("maxDocumentBytes");
    QTest::addColumn<bool>("between");

    const int big = int(XmlDocumentCutter::kDefaultMaxDocumentBytes);
    QTest::newRow("nothing yet") << std::string() << big << true;
    QTest::newRow("white space and dropped bytes") << std::string("  junk \r\n") << big << true;
    // A lone '<' may still open a document, so the cutter is not between documents; once a blank
    // follows it, the '<' opened none.
    QTest::newRow("a '<' that may begin one") << std::string("<") << big << false;
    QTest::newRow("a '<' that began none") << std::string("< ") << big << true;
    QTest::newRow("in the prolog") << kDeclaration << big << false;
    QTest::newRow("in the root") << std::string("<a><b>") << big << false;
    QTest::newRow("after a document") << std::string("<a><b/></a>\r\n") << big << true;
    // With a bound of 8, the 13 bytes of "<a>0123456789" pass it, yet the cutter counts as inside
    // the document until the end tag arrives, as the next row shows.
    QTest::newRow("in a document over the bound") << std::string("<a>0123456789") << 8 << false;
    QTest::newRow("after a document over the bound") << std::string("<a>0123456789</a>") << 8 << true;
}

void TestXmlDocumentCutter::tellsWhetherBetweenDocuments()
{
    QFETCH(std::string, stream);
    QFETCH(int, maxDocumentBytes);
    QFETCH(bool, between);

    // Each row is checked fed whole and fed one byte at a time, and both must give the expected
    // answer.
    for (const bool bytewise : {false, true}) {
        XmlDocumentCutter cutter{std::size_t(maxDocumentBytes)};
        std::vector<std::string> documents;
        std::vector<XmlDocumentCutter::Notice> notices;
        if (bytewise) {
            for (const char c : stream)
                cutter.feed(std::string_view(&c, 1), documents, notices);
        } else {
            cutter.feed(stream, documents, notices);
        }
        QVERIFY2(cutter.betweenDocuments() == between, bytewise ? "fed byte by byte" : "fed whole");
    }
}

// Runs with no application object, as no widget is made.
QTEST_APPLESS_MAIN(TestXmlDocumentCutter)
#include "tst_xmldocumentcutter.moc"
