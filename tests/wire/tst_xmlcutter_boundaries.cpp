// The cutter's boundaries must say exactly what its copies say: the same
// documents at the same places, and every byte it drops accounted for, however
// the stream is split into pieces.
#include "XmlDocumentCutter.h"

#include <QRandomGenerator>
#include <QTest>

#include <string>
#include <vector>

using qiro::wire::XmlDocumentCutter;
using Boundary = XmlDocumentCutter::Boundary;
using Kind = Boundary::Kind;

namespace {

// What the copying feed makes of a stream: the documents it copies out, the sum of the bytes of
// every notice it raises, and betweenDocuments() after the last byte.
struct Copies {
    std::vector<std::string> documents;
    std::size_t skipped = 0;
    bool between = true;
};

// Feeds the whole stream once, with the default bound and no finish call; this is the reference
// that compare holds the boundaries against.
Copies copiesOf(const std::string &stream)
{
    XmlDocumentCutter cutter;
    Copies copies;
    std::vector<XmlDocumentCutter::Notice> notices;
    cutter.feed(stream, copies.documents, notices);
    for (const auto &notice : notices)
        copies.skipped += notice.bytes;
    copies.between = cutter.betweenDocuments();
    return copies;
}

// The boundaries of the stream fed in pieces ending at `cuts`, then finished;
// OutsideBytes records of consecutive feeds are joined, as the pieces split them.
std::vector<Boundary> boundariesOf(const std::string &stream, const std::vector<std::size_t> &cuts)
{
    XmlDocumentCutter cutter;
    std::vector<Boundary> boundaries;
    std::size_t from = 0;
    for (std::size_t to : cuts) {
        // Cuts must rise and stay within the stream. Each piece starts where the last stopped and
        // the final feed takes whatever follows the last cut, so an empty cut list feeds the
        // stream whole.
        cutter.feed(std::string_view(stream).substr(from, to - from), boundaries);
        from = to;
    }
    cutter.feed(std::string_view(stream).substr(from), boundaries);
    cutter.finish(boundaries);
    std::vector<Boundary> joined;
    for (const Boundary &b : boundaries) {
        // Merging keeps the first record's begin and takes the later end, so a run of outside
        // bytes split across feeds compares equal to the single record a whole feed reports.
        if (b.kind == Kind::OutsideBytes && !joined.empty() && joined.back().kind == Kind::OutsideBytes)
            joined.back().end = b.end;
        else
            joined.push_back(b);
    }
    return joined;
}

// The four XML white-space characters; between documents, bytes among these are never counted as
// dropped.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// What the copying cutter makes of `stream` must follow from its boundaries.
void compare(const std::string &stream, const std::vector<Boundary> &boundaries, const QByteArray &what)
{
    const Copies copies = copiesOf(stream);
    std::vector<std::string> documents;
    std::size_t dropped = 0;
    bool open = false;
    // openBegin is where the open document began; last is the end of the previous record.
    std::uint64_t openBegin = 0;
    std::uint64_t last = 0;
    // Walks the records as a state machine in which open marks a document begun and not yet
    // closed. DocumentBegins is an empty record at the '<', and the record that closes it must
    // share its begin.
    for (std::size_t i = 0; i < boundaries.size(); ++i) {
        const Boundary &b = boundaries[i];
        QVERIFY2(b.begin <= b.end && b.end <= stream.size(), what.constData());
        // Only outside-byte records are required not to start before the previous record ends.
        QVERIFY2(b.begin >= last || b.kind != Kind::OutsideBytes, what.constData());
        switch (b.kind) {
        case Kind::DocumentBegins:
            QVERIFY2(!open, what.constData());
            QVERIFY2(stream[b.begin] == '<', what.constData());
            open = true;
            openBegin = b.begin;
            break;
        case Kind::DocumentEnds:
            // A finished document must end on its closing '>'.
            QVERIFY2(open && b.begin == openBegin && stream[b.end - 1] == '>', what.constData());
            documents.push_back(stream.substr(b.begin, b.end - b.begin));
            open = false;
            break;
        case Kind::DocumentDropped:
            QVERIFY2(open && b.begin == openBegin, what.constData());
            // A dropped document counts every byte it spans, blanks included.
            dropped += b.end - b.begin;
            open = false;
            break;
        case Kind::DocumentUnfinished:
            QVERIFY2(open && b.begin == openBegin, what.constData());
            open = false;
            // Cut off by a new document: the copies drop it; at the end they hold it.
            if (i + 1 < boundaries.size())
                dropped += b.end - b.begin;
            else
                QVERIFY2(b.end == stream.size(), what.constData());
            break;
        case Kind::OutsideBytes:
            // Outside records are trimmed, so they begin and end on a non-blank byte, and only the
            // non-blank bytes inside them count: "c d" counts 2.
            QVERIFY2(!open && !isSpace(stream[b.begin]) && !isSpace(stream[b.end - 1]), what.constData());
            for (std::uint64_t at = b.begin; at < b.end; ++at)
                dropped += isSpace(stream[at]) ? 0 : 1;
            break;
        }
        last = b.end;
    }
    // A DocumentBegins without a closing record would leave open set here.
    QVERIFY2(!open, what.constData());
    QVERIFY2(documents == copies.documents, what.constData());
    QVERIFY2(dropped == copies.skipped, what.constData());
    // The copies stop between documents exactly when the records end on an unfinished document
    // that reaches the stream's end. For "<a/> <b><c>text" the last record is unfinished up to the
    // end, so betweenDocuments() must be false.
    const bool endsUnfinished = !boundaries.empty() && boundaries.back().kind == Kind::DocumentUnfinished &&
                                boundaries.back().end == stream.size();
    QVERIFY2(endsUnfinished == !copies.between, what.constData());
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

} // namespace

// Lets QFETCH carry a std::string column.
Q_DECLARE_METATYPE(std::string)

class TestXmlCutterBoundaries : public QObject {
    Q_OBJECT

private slots:
    void agreeWithTheCopies_data();
    void agreeWithTheCopies();
    void agreeWithTheCopiesForMarkupSoup();
    void reportEachKindWhereItLies();
    void holdNothingOfALongDocument();
};

void TestXmlCutterBoundaries::agreeWithTheCopies_data()
{
    QTest::addColumn<std::string>("stream");
    const std::string greeting = kDeclaration + "\r\n<Hello><Win32WindowHandle>0</Win32WindowHandle></Hello>";
    QTest::newRow("greeting and CR LF") << greeting + "\r\n";
    QTest::newRow("two documents back to back") << std::string("<a/><b x='>'>1</b>");
    QTest::newRow("prolog with DOCTYPE and comment")
        << kDeclaration + "<!-- <r> --><!DOCTYPE r [ <!ENTITY e \"a>]b\"> ]><r>&e;</r>\r\n";
    QTest::newRow("junk, stray end tag, lone <") << std::string("junk<a/> tail </x>< <b/>");
    QTest::newRow("text after a prolog") << std::string("<?xml version=\"1.0\"?>oops<a/>");
    QTest::newRow("declaration cuts a document off") << "<?xml version=\"1.0\"?><a><b>" + kDeclaration + "<c/>";
    QTest::newRow("unfinished at the end") << std::string("<a/> <b><c>text");
    QTest::newRow("white space only") << std::string(" \r\n\t ");
    QTest::newRow("junk at the end") << std::string("<a/>\r\nError: no such request");
}

void TestXmlCutterBoundaries::agreeWithTheCopies()
{
    QFETCH(std::string, stream);
    // The whole feed, a feed of one byte at a time and every single cut must all give the same
    // records, so the boundaries depend on the bytes alone and not on where the pieces end.
    compare(stream, boundariesOf(stream, {}), "whole");
    std::vector<std::size_t> byteByByte;
    for (std::size_t i = 1; i < stream.size(); ++i)
        byteByByte.push_back(i);
    compare(stream, boundariesOf(stream, byteByByte), "byte by byte");
    QVERIFY(boundariesOf(stream, byteByByte) == boundariesOf(stream, {}));
    for (std::size_t cut = 1; cut < stream.size(); ++cut)
        QVERIFY2(boundariesOf(stream, {cut}) == boundariesOf(stream, {}), QByteArray::number(qulonglong(cut)));
}

// Random fragments, most of them no document: the boundaries hold however the
// stream is cut.
void TestXmlCutterBoundaries::agreeWithTheCopiesForMarkupSoup()
{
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
    // A fixed seed makes every round repeat on each run. Each stream has 1 to 80 fragments, so it
    // is never empty; cuts start at byte 1 to 5 and step by 1 to 9.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 1000; ++round) {
        std::string stream;
        const int length = 1 + int(random.bounded(80));
        for (int i = 0; i < length; ++i)
            stream += fragments[random.bounded(int(std::size(fragments)))];
        std::vector<std::size_t> cuts;
        for (std::size_t i = 1 + random.bounded(5u); i < stream.size(); i += 1 + random.bounded(9u))
            cuts.push_back(i);
        const std::vector<Boundary> whole = boundariesOf(stream, {});
        // The stream itself is the failure message, so a failing round can be replayed.
        compare(stream, whole, QByteArray::fromStdString(stream));
        QVERIFY2(boundariesOf(stream, cuts) == whole, QByteArray::fromStdString(stream).constData());
    }
}

void TestXmlCutterBoundaries::reportEachKindWhereItLies()
{
    // Traced: "ab" is outside (0 to 2), "<a/>" is a document (3 to 7), and "c d" is outside (10 to
    // 13) with the blanks around it left out. "</x>" begins a document that is dropped (13 to 17).
    // The 21-byte declaration plus "<b>" is cut off unfinished by the next declaration at 41, and
    // the last document runs unfinished to the end; compare would count 2 + 2 + 4 + 24 = 32
    // dropped bytes.
    const std::string stream = "ab <a/>\r\n c d</x><?xml version=\"1.0\"?><b><?xml version=\"1.0\"?><c>";
    const std::vector<Boundary> expected = {
        {Kind::OutsideBytes, 0, 2},     {Kind::DocumentBegins, 3, 3},
        {Kind::DocumentEnds, 3, 7},     {Kind::OutsideBytes, 10, 13},
        {Kind::DocumentBegins, 13, 13}, {Kind::DocumentDropped, 13, 17},
        {Kind::DocumentBegins, 17, 17}, {Kind::DocumentUnfinished, 17, 41},
        {Kind::DocumentBegins, 41, 41}, {Kind::DocumentUnfinished, 41, std::uint64_t(stream.size())},
    };
    // Comparing sizes first reports a count mismatch readably before the full comparison.
    QCOMPARE(boundariesOf(stream, {}).size(), expected.size());
    QVERIFY(boundariesOf(stream, {}) == expected);
}

// Boundaries have no bound on a document's length, and hold none of its bytes.
void TestXmlCutterBoundaries::holdNothingOfALongDocument()
{
    // The bound of 1024 is far below this document's length, yet the boundary feed still reports
    // it whole as DocumentEnds.
    XmlDocumentCutter cutter(1024);
    std::vector<Boundary> boundaries;
    cutter.feed("<long>", boundaries);
    const std::string piece(64 * 1024, 'z');
    for (int i = 0; i < 64; ++i) {
        cutter.feed(piece, boundaries);
        // Nothing of the document is held between feeds.
        QCOMPARE(cutter.pendingBytes(), std::size_t(0));
    }
    cutter.feed("</long>", boundaries);
    // 6 for "<long>", 64 × 65,536 = 4,194,304 for the pieces and 7 for "</long>" give 4,194,317.
    const std::uint64_t length = 6 + 64 * piece.size() + 7;
    // No finish call comes first: the end tag alone closes the document.
    QVERIFY((boundaries == std::vector<Boundary>{{Kind::DocumentBegins, 0, 0}, {Kind::DocumentEnds, 0, length}}));
}

// Runs with no application object, as no widget is made.
QTEST_APPLESS_MAIN(TestXmlCutterBoundaries)
#include "tst_xmlcutter_boundaries.moc"
