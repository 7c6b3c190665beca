// The direct page's stream cut into replies: exactly the documents the
// client library's cutter copies out, the bytes each reply's check is fed, the
// stretches that hold no document; and the sample server's replies over a real
// connection, each whole and well-formed.
#include "ReplyCheck.h"
#include "ReplyStream.h"
#include "SampleServerProcess.h"
#include "ServerConnection.h"
#include "XmlDocumentCutter.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

using namespace replies;
using Kind = ReplyStream::Event::Kind;

namespace {

// One document as the stream reported it: its offsets in the whole stream, the bytes handed out
// for it, and the event that closed it. ending stays DocumentBegins while the document is still
// open, and that is how cut() tells that more bytes may still be appended.
struct Reply {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::string bytes; // as its check was fed
    Kind ending = Kind::DocumentBegins;
};

struct Cut {
    std::vector<Reply> replies;
    // Half-open [begin, end) offsets of each stretch reported as NotADocument, in the order
    // reported.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> notDocuments;
};

// Feeds the stream to a fresh ReplyStream in pieces split at the offsets in cuts, then calls
// finish. The offsets must rise and stay within the stream. Events are turned into replies after
// every call. For a six-byte stream and cuts {2, 4}, it feeds bytes 0–2, 2–4 and 4–6 and then
// finishes. An empty cuts list feeds the stream in one piece.
Cut cut(const std::string &stream, const std::vector<std::size_t> &cuts)
{
    ReplyStream replies;
    Cut result;
    std::vector<ReplyStream::Event> events;
    // Drains the events after each feed or finish and clears the vector, so no event is taken
    // twice. A failing QVERIFY here only returns from the lambda.
    auto take = [&] {
        for (const ReplyStream::Event &event : events) {
            switch (event.kind) {
            case Kind::DocumentBegins:
                // The end is set to the begin until an ending event gives the real one.
                result.replies.push_back({event.begin, event.begin, {}, Kind::DocumentBegins});
                break;
            case Kind::DocumentBytes:
                QVERIFY(!result.replies.empty() && result.replies.back().ending == Kind::DocumentBegins);
                result.replies.back().bytes.append(event.bytes);
                break;
            case Kind::DocumentEnds:
            case Kind::DocumentUnfinished:
            case Kind::DocumentDropped:
                // An ending must name the begin offset of the latest document, so endings cannot
                // be matched to the wrong reply.
                QVERIFY(!result.replies.empty() && result.replies.back().begin == event.begin);
                result.replies.back().end = event.end;
                result.replies.back().ending = event.kind;
                break;
            case Kind::NotADocument:
                result.notDocuments.emplace_back(event.begin, event.end);
                break;
            }
        }
        events.clear();
    };
    std::size_t from = 0;
    for (std::size_t to : cuts) {
        replies.feed(std::string_view(stream).substr(from, to - from), events);
        take();
        from = to;
    }
    // The tail after the last cut is fed even when it is empty. finish comes last, so a document
    // still open at the end of the stream gets its ending event.
    replies.feed(std::string_view(stream).substr(from), events);
    take();
    replies.finish(events);
    take();
    return result;
}

// Only these four characters count as white space, as in XML.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The three-byte mark that the rows place before documents.
const std::string kMark = "\xEF\xBB\xBF";

// The replies are the copying cutter's documents, each a byte order mark
// before it included; every other byte that is not white space lies in a
// stretch that is no document.
void compareWithTheLibrarysCut(const std::string &stream, const Cut &result)
{
    qiro::wire::XmlDocumentCutter library;
    std::vector<std::string> documents;
    std::vector<qiro::wire::XmlDocumentCutter::Notice> notices;
    // The library's cutter sees the whole stream in one feed, and its documents are the reference.
    library.feed(stream, documents, notices);

    std::vector<std::string> whole;
    // Marks each byte claimed by a document or by a stretch, so overlaps and unclaimed bytes can
    // be found afterwards.
    std::vector<bool> covered(stream.size(), false);
    for (const Reply &reply : result.replies) {
        QVERIFY(reply.begin <= reply.end && reply.end <= stream.size());
        // Dropped documents are checked only for their bounds. Their bytes are neither compared
        // nor marked as covered.
        if (reply.ending == Kind::DocumentDropped)
            continue;
        QVERIFY(reply.bytes == stream.substr(reply.begin, reply.end - reply.begin));
        // Only documents that ended are compared with the library's. A leading mark is taken off
        // first, because the library's documents are compared without it.
        if (reply.ending == Kind::DocumentEnds) {
            const bool marked = reply.bytes.starts_with(kMark);
            whole.push_back(marked ? reply.bytes.substr(kMark.size()) : reply.bytes);
        }
        // An unfinished document covers its bytes only when it runs to the end of the stream. One
        // cut off by a new document is left uncovered, and the last loop accepts its bytes through
        // the cut-off check.
        if (reply.ending != Kind::DocumentUnfinished || reply.end == stream.size())
            for (std::uint64_t at = reply.begin; at < reply.end; ++at)
                covered[at] = true;
    }
    QVERIFY(whole == documents);
    std::uint64_t last = 0;
    // Stretches must come in order, be non-empty, start on a byte that is not white space, and
    // claim no byte already covered.
    for (const auto &[begin, end] : result.notDocuments) {
        QVERIFY(begin >= last && begin < end && end <= stream.size());
        QVERIFY(!isSpace(stream[begin]));
        last = end;
        for (std::uint64_t at = begin; at < end; ++at) {
            QVERIFY2(!covered[at], "a stretch that is no document overlaps a document");
            covered[at] = true;
        }
    }
    // Every byte still unclaimed must be white space or lie inside a document that was cut off.
    for (std::size_t at = 0; at < stream.size(); ++at) {
        if (!covered[at] && !isSpace(stream[at])) {
            // Only the bytes of a document cut off by a new one are the
            // unfinished document's, outside both lists above.
            bool inCutOff = false;
            for (const Reply &reply : result.replies)
                inCutOff |= reply.ending == Kind::DocumentUnfinished && at >= reply.begin && at < reply.end;
            QVERIFY2(inCutOff, qPrintable(QStringLiteral("byte %1 is nowhere").arg(at)));
        }
    }
}

// Equal when both cuts have the same stretches and, reply by reply, the same offsets, ending and
// bytes. It shows that where the stream is split does not change the result.
bool sameCut(const Cut &a, const Cut &b)
{
    if (a.replies.size() != b.replies.size() || a.notDocuments != b.notDocuments)
        return false;
    for (std::size_t i = 0; i < a.replies.size(); ++i) {
        const Reply &x = a.replies[i];
        const Reply &y = b.replies[i];
        if (x.begin != y.begin || x.end != y.end || x.ending != y.ending || x.bytes != y.bytes)
            return false;
    }
    return true;
}

} // namespace

// Lets QTest data columns and QFETCH carry std::string.
Q_DECLARE_METATYPE(std::string)

class TestReplyStream : public QObject {
    Q_OBJECT

private slots:
    void cutsAsTheLibraryCuts_data();
    void cutsAsTheLibraryCuts();
    void cutsMarkupSoupAsTheLibraryCuts();
    void givesAByteOrderMarkToItsDocument();
    void checksTheSampleServersReplies();
};

void TestReplyStream::cutsAsTheLibraryCuts_data()
{
    QTest::addColumn<std::string>("stream");
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    QTest::newRow("greeting then two replies")
        << declaration + "<Hello><Win32WindowHandle>0</Win32WindowHandle></Hello>\r\n" + declaration +
               "<Catalog currency=\"EUR\"><Product id=\"P-1\"/></Catalog>\r\n" + declaration + "<Ack/>\r\n";
    QTest::newRow("a server's error text between replies")
        << std::string("<a/>\r\nError: no such request\r\n  (see the log)\r\n<b>x</b>");
    QTest::newRow("stray end tag, then junk") << std::string("<a/></x> and more <b/>");
    QTest::newRow("prolog followed by text") << std::string("<?xml version=\"1.0\"?>oops, <a/>");
    QTest::newRow("cut off by a new declaration") << "<a><b>" + declaration + "<c/>";
    QTest::newRow("unfinished at the end") << std::string("<a/> <b><c>text");
    QTest::newRow("byte order marks") << kMark + "<a/>\r\n" + kMark + declaration + "<b/>junk" + kMark + "<c/>";
}

// The stream is cut three ways and must give the same result each time: whole, split before every
// byte, and split at each single offset in turn. A 10-byte stream is fed once whole, once as ten
// one-byte pieces, and nine times in two pieces.
void TestReplyStream::cutsAsTheLibraryCuts()
{
    QFETCH(std::string, stream);
    const Cut whole = cut(stream, {});
    compareWithTheLibrarysCut(stream, whole);
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < stream.size(); ++i)
        everyByte.push_back(i);
    QVERIFY(sameCut(cut(stream, everyByte), whole));
    for (std::size_t at = 1; at < stream.size(); ++at)
        QVERIFY2(sameCut(cut(stream, {at}), whole), qPrintable(QStringLiteral("cut at %1").arg(at)));
}

void TestReplyStream::cutsMarkupSoupAsTheLibraryCuts()
{
    // Fragments that open or close comments, CDATA sections, processing instructions, a DTD,
    // quotes and marks. Random joins of them leave constructs half open or badly nested.
    static const char *const fragments[] = {
        "<a>", "</a>", "<b x='>'>", "</b>", "<c/>",   "<!--",          "-->", "-",           "<![CDATA[",
        "]]>", "]",    "<?pi ",     "?>",   "<?xml ", "<!DOCTYPE d [", "]>",  "\"",          "'",
        ">",   "<",    "/",         "text", " ",      "\r\n",          "/>",  "\xEF\xBB\xBF"};
    // A fixed seed makes every round the same on each run, so a failing stream can be reproduced.
    QRandomGenerator random(5150);
    for (int round = 0; round < 1000; ++round) {
        std::string stream;
        const int length = 1 + int(random.bounded(60));
        for (int i = 0; i < length; ++i)
            stream += fragments[random.bounded(int(std::size(fragments)))];
        std::vector<std::size_t> cuts;
        // The first cut falls within the first four bytes, and the next ones come every one to
        // seven bytes.
        for (std::size_t i = 1 + random.bounded(4u); i < stream.size(); i += 1 + random.bounded(7u))
            cuts.push_back(i);
        const Cut whole = cut(stream, {});
        compareWithTheLibrarysCut(stream, whole);
        // A failed QVERIFY inside the helper only returns from the helper. The random stream is
        // therefore logged here, so the failure can be traced.
        if (QTest::currentTestFailed())
            qInfo("stream: %s", stream.c_str());
        QVERIFY2(sameCut(cut(stream, cuts), whole), stream.c_str());
    }
}

void TestReplyStream::givesAByteOrderMarkToItsDocument()
{
    // "junk " is five bytes. The first document begins at offset 5, with its mark, and the stretch
    // that is no document is [0, 5).
    const std::string stream = "junk " + kMark + "<a/>" + kMark + "<b/>";
    const Cut result = cut(stream, {});
    QCOMPARE(result.replies.size(), std::size_t(2));
    QCOMPARE(result.replies[0].begin, std::uint64_t(5));
    QCOMPARE(result.replies[0].bytes, kMark + "<a/>");
    QCOMPARE(result.replies[1].bytes, kMark + "<b/>");
    QCOMPARE(result.notDocuments, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 5}}));
}

// Over a real connection: the greeting and a reply to each sample request,
// and a flood of 8 MB, each cut as the server framed it and well-formed, with
// the root the server wrote.
void TestReplyStream::checksTheSampleServersReplies()
{
    SampleServerProcess server(SampleServerProcess::StandardError::Discarded);
    QVERIFY(server.start());
    ServerConnection client;
    QVERIFY(client.connectTo(server.port()));
    const QDir samples(QString::fromLocal8Bit(qgetenv("QUILLET_SOURCE_DIR")) + QStringLiteral("/samples/XMLDocs"));
    const QStringList requests = samples.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    QVERIFY(!requests.isEmpty());
    for (const QString &request : requests) {
        QFile file(samples.filePath(request));
        QVERIFY(file.open(QIODevice::ReadOnly));
        client.send(file.readAll());
    }
    // The greeting plus one reply per sample request makes requests.size() + 1 messages.
    QVERIFY(client.waitForMessages(int(requests.size()) + 1, 240000));

    SampleServerProcess flood(SampleServerProcess::StandardError::Discarded);
    // A second server answers ShowCatalog with an 8,000,000-byte flood. That connection ends with
    // two messages: the greeting and the flood.
    QVERIFY(flood.start({QStringLiteral("--flood"), QStringLiteral("8000000")}));
    ServerConnection floodClient;
    QVERIFY(floodClient.connectTo(flood.port()));
    floodClient.send("<ShowCatalog/>");
    QVERIFY(floodClient.waitForMessages(2, 240000));

    for (const ServerConnection *connection : {&client, &floodClient}) {
        const std::string stream = connection->received().toStdString();
        const QList<QByteArray> messages = connection->messages();
        std::vector<std::size_t> cuts;
        // With a fixed seed, the first cut falls within the first thousand bytes and later ones
        // come up to 100,000 bytes apart, so the flood is split in many places.
        QRandomGenerator random(77);
        for (std::size_t at = 1 + random.bounded(1000u); at < stream.size(); at += 1 + random.bounded(100000u))
            cuts.push_back(at);
        const Cut result = cut(stream, cuts);
        // Each message that ServerConnection framed must be exactly one reply, and nothing may be
        // reported as no document.
        QCOMPARE(result.replies.size(), std::size_t(messages.size()));
        QVERIFY(result.notDocuments.empty());
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const Reply &reply = result.replies[std::size_t(i)];
            QCOMPARE(reply.ending, Kind::DocumentEnds);
            // The reply stops before the CR LF that ends each framed message, so those two bytes
            // are added back for the comparison.
            QCOMPARE(QByteArray::fromStdString(reply.bytes) + "\r\n", messages[i]);
            ReplyCheck check;
            // The check is fed in 65536-byte pieces and told that the reply is whole. It must then
            // find the reply well-formed, with the same root element that QXmlStreamReader reads
            // from the message.
            for (std::size_t at = 0; at < reply.bytes.size(); at += 65536)
                check.feed(std::string_view(reply.bytes).substr(at, 65536));
            check.finish(ReplyCheck::Ending::Whole);
            QCOMPARE(check.verdict().state, ReplyState::WellFormed);
            QCOMPARE(check.progress().rootName, rootName(messages[i]));
        }
    }
}

QTEST_MAIN(TestReplyStream)
#include "tst_reply_stream.moc"
