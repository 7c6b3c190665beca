// Measures the replies engine on a gigabyte reply, as the direct page would
// feed it:
//
//   reply-check-bench write lines|line|attribute|text BYTES FILE
//       writes a reply of BYTES: the catalogue in 100-byte lines (about 29
//       million elements a gigabyte), the same as one line, or one element
//       with an attribute or a text of nearly all of it
//   reply-check-bench check FILE
//       checks FILE's bytes, read into memory first, in 512 KiB pieces until
//       the verdict and the outline are final; then opens nodes of the outline
//       from the reply's text as the pane holds it: the root's first, its
//       thousandth and its last page of children, and random nodes at every
//       depth, reporting the slowest
//   reply-check-bench parse libxml2|expat|qt FILE
//       the candidate parsers alone over the same bytes in the same pieces,
//       with no handlers: libxml2's push parser, expat, QXmlStreamReader
//   reply-check-bench many COUNT
//       a stream of COUNT replies of a few bytes cut and checked one by one,
//       each leaving its plain record
//
// Prints one line of key=value figures; the script sets them against xmllint.

#include "ReceivedTextDecoder.h"
#include "ReplyCheck.h"
#include "ReplyOutline.h"
#include "ReplyStream.h"
#include "TextStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QXmlStreamReader>

#include <expat.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace replies;

// Every mode that reads a reply feeds it in pieces of this size, so check and parse work on the
// same pieces; the last piece is whatever remains.
constexpr std::size_t kPiece = 512 * 1024;

// Prints the four forms and returns 2; main returns this for any unknown mode or argument count,
// and write and parse return it for an unknown shape or candidate.
int usage()
{
    std::fprintf(stderr, "usage: reply-check-bench write lines|line|attribute|text BYTES FILE\n"
                         "       reply-check-bench check FILE\n"
                         "       reply-check-bench parse libxml2|expat|qt FILE\n"
                         "       reply-check-bench many COUNT\n");
    return 2;
}

// Eight elements in three lines of 100 bytes, CR LF included; in one line, the
// same with two spaces for each CR LF.
std::string productLines(long long n, bool oneLine)
{
    // Pads each text to 98 bytes and adds two, so every line is exactly 100 bytes and a product
    // 300, the step that write counts by.
    const auto line = [oneLine](const std::string &text) {
        std::string padded = text;
        padded.resize(98, ' ');
        return padded + (oneLine ? "  " : "\r\n");
    };
    char id[32];
    // The id is zero-padded to at least seven digits, so n = 42 gives P-0000042.
    std::snprintf(id, sizeof id, "P-%07lld", n);
    return line(std::string("<Product id=\"") + id +
                "\"><Name>Ballpoint pen, blue, box of 50</Name><Category>Office</Category>") +
           line("<Price currency=\"EUR\">12.90</Price><InStock>340</InStock><Unit>box</Unit>") +
           line("<Weight unit=\"kg\">0.35</Weight><Supplier>QIRO Supplies</Supplier></Product>");
}

// Builds the reply in a buffer and writes it out in large pieces, so memory stays bounded whatever
// BYTES is. It returns 1 when the file cannot be opened.
int write(const std::string &shape, long long bytes, const char *path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    std::string out;
    auto flush = [&] {
        file.write(out.data(), qint64(out.size()));
        out.clear();
    };
    if (shape == "lines" || shape == "line") {
        const std::string open = head + "<Catalog currency=\"EUR\">\r\n";
        const std::string close = "</Catalog>\r\n";
        out = open;
        long long written = static_cast<long long>(open.size() + close.size());
        // A product is added only while 300 more bytes still fit. Opening and closing lines take
        // 78 bytes, so BYTES = 1000 gives three products and a 978-byte file.
        for (long long n = 1; written + 300 <= bytes; ++n, written += 300) {
            out += productLines(n, shape == "line");
            // Flushes once the buffer passes 8 MiB rather than holding the whole gigabyte.
            if (out.size() > 8 * 1024 * 1024)
                flush();
        }
        out += close;
    } else if (shape == "attribute" || shape == "text") {
        const bool attribute = shape == "attribute";
        const std::string open = head + (attribute ? "<Reply><Item id=\"1\" data=\"" : "<Reply><Item id=\"1\">");
        const std::string close = attribute ? "\"/></Reply>\r\n" : "</Item></Reply>\r\n";
        out = open;
        const std::string filler(1024 * 1024, 'y');
        // `left` is the filler still owed, written in chunks of up to 1 MiB. The first flush also
        // writes the opening. If BYTES is smaller than opening plus closing, no filler is written.
        for (long long left = bytes - static_cast<long long>(open.size() + close.size()); left > 0;
             left -= static_cast<long long>(filler.size())) {
            out.append(filler, 0, std::size_t(std::min<long long>(left, static_cast<long long>(filler.size()))));
            flush();
        }
        out += close;
    } else {
        return usage();
    }
    // Writes whatever is still buffered, including the closing line.
    flush();
    return 0;
}

// Reads in a loop because a read may return fewer bytes than asked. It returns empty on any
// failure, and callers treat empty as failure, so an empty file also makes them return 1.
std::string readAll(const char *path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::string bytes(std::size_t(file.size()), '\0');
    qint64 at = 0;
    while (at < qint64(bytes.size())) {
        const qint64 got = file.read(bytes.data() + at, qint64(bytes.size()) - at);
        if (got <= 0)
            return {};
        at += got;
    }
    return bytes;
}

// The reply's text as the direct page stores it.
TextStore paneText(const std::string &bytes)
{
    ReceivedTextDecoder decoder;
    TextStore store;
    QByteArray latin1;
    // Decodes in the same kPiece pieces as the check. A piece goes in as Latin-1 when
    // decodeAsciiLines accepts it; otherwise it goes in as decode's wide text. `latin1` is cleared
    // first so it holds only this piece's text.
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const QByteArrayView piece(bytes.data() + at, qsizetype(std::min(kPiece, bytes.size() - at)));
        latin1.clear();
        if (decoder.decodeAsciiLines(piece, latin1))
            store.append(QLatin1StringView(latin1));
        else
            store.append(QStringView(decoder.decode(piece)));
    }
    // Appends whatever finish returns after the last piece.
    store.append(QStringView(decoder.finish()));
    return store;
}

// Presents a TextStore snapshot, taken at construction, as the ReplyText that OutlineReader reads.
// Ranges are clamped to the snapshot, so on 8 characters runs(-5, 10) returns runs(0, 8), and an
// empty or reversed range returns no runs.
class StoreText : public ReplyText {
public:
    explicit StoreText(const TextStore &store) : m_snapshot(store.snapshot()) {}
    std::vector<TextRun> runs(std::int64_t from, std::int64_t to) const override
    {
        std::vector<TextRun> out;
        from = std::max<std::int64_t>(from, 0);
        to = std::min<std::int64_t>(to, m_snapshot.to());
        if (from < to)
            for (const TextStore::Run &run : m_snapshot.runs(from, to))
                out.push_back({run.narrow, run.wide, run.length});
        return out;
    }

private:
    TextStore::Snapshot m_snapshot;
};

// Only feeding and finishing are timed; the file is read into memory before the clock starts.
int check(const char *path)
{
    const std::string bytes = readAll(path);
    if (bytes.empty())
        return 1;
    QElapsedTimer timer;
    timer.start();
    ReplyCheck check;
    // substr past the end yields a shorter last piece, so no byte is fed twice.
    for (std::size_t at = 0; at < bytes.size(); at += kPiece)
        check.feed(std::string_view(bytes).substr(at, kPiece));
    check.finish(ReplyCheck::Ending::Whole);
    const qint64 checkMs = timer.elapsed();

    const ReplyVerdict &verdict = check.verdict();
    // With no outline the size is 0. An outline of 5,000,000 bytes on a 1,000,000,000-byte reply
    // prints an index_permille of 5.0.
    const std::size_t indexBytes = check.outline() ? check.outline()->bytesHeld() : 0;
    // Spaces in the verdict text become underscores, so the verdict stays one key=value token for
    // the script.
    std::printf("check_ms=%lld verdict=%s index_bytes=%zu index_permille=%.1f root_children=%lld ", checkMs,
                verdictText(verdict, check.reason()).replace(u' ', u'_').toUtf8().constData(), indexBytes,
                1000.0 * double(indexBytes) / double(bytes.size()), (long long)verdict.rootChildren);

    const TextStore store = paneText(bytes);
    const StoreText text(store);
    const OutlineReader reader(verdict, check.outline(), text);
    qint64 slowestUs = 0;
    QString slowest;
    // Opens one page of up to 1000 children starting at `first`, timing just the children call. It
    // records the slowest call with its label and returns the children and the microseconds.
    auto open = [&](const OutlineNode &node, std::int64_t first, const QString &what) {
        QElapsedTimer clock;
        clock.start();
        const std::vector<OutlineNode> children = reader.children(node, first, 1000);
        const qint64 us = clock.nsecsElapsed() / 1000;
        if (us > slowestUs) {
            slowestUs = us;
            slowest = what;
        }
        return std::make_pair(children, us);
    };
    const std::optional<OutlineNode> root = reader.root();
    // Without a root, only opened=0 is added to the line, and the run still returns 0.
    if (!root) {
        std::printf("opened=0\n");
        return 0;
    }
    const auto [firstPage, firstUs] = open(*root, 0, QStringLiteral("root,page_1"));
    // Pages are children divided by 1000, rounded up, and at least 1. With 3,300,000 children
    // there are 3300 pages and the thousandth page index is 999. With 500 children there is one
    // page, and all three opens read it.
    const std::int64_t pages = std::max<std::int64_t>(1, (root->children + 999) / 1000);
    const std::int64_t thousandth = std::min<std::int64_t>(999, pages - 1);
    const qint64 thousandthUs =
        open(*root, thousandth * 1000, QStringLiteral("root,page_%1").arg(thousandth + 1)).second;
    const qint64 lastUs = open(*root, (pages - 1) * 1000, QStringLiteral("root,last_page")).second;
    // Random nodes, from the root down.
    QRandomGenerator random(1234);
    // Counts the three pages already opened above.
    int opened = 3;
    // Each of the 300 walks opens a random root page (depth 1). It then descends through a random
    // node of each level, labelled name@begin,depth_N, until it picks a node without children or
    // gets an empty page.
    for (int walk = 0; walk < 300; ++walk) {
        const std::int64_t page = std::int64_t(random.bounded(quint64(pages)));
        std::vector<OutlineNode> level = open(*root, page * 1000, QStringLiteral("root,page_%1").arg(page + 1)).first;
        ++opened;
        for (int depth = 2; !level.empty(); ++depth) {
            const OutlineNode node = level[std::size_t(random.bounded(quint64(level.size())))];
            if (node.children == 0)
                break;
            level = open(node, 0, QStringLiteral("%1@%2,depth_%3").arg(node.name).arg(node.begin).arg(depth)).first;
            ++opened;
        }
    }
    std::printf("root_first_us=%lld root_page1000_us=%lld root_last_us=%lld opened=%d slowest_us=%lld slowest=%s\n",
                firstUs, thousandthUs, lastUs, opened, slowestUs, slowest.toUtf8().constData());
    return 0;
}

// Times the parser alone over the bytes already in memory, and prints whether it found them
// well-formed.
int parse(const std::string &candidate, const char *path)
{
    const std::string bytes = readAll(path);
    if (bytes.empty())
        return 1;
    QElapsedTimer timer;
    timer.start();
    bool wellFormed = false;
    if (candidate == "libxml2") {
        // A zeroed handler marked SAX2 has no callbacks, so libxml2 only parses. XML_PARSE_HUGE
        // relaxes its size limits for the gigabyte inputs, and the final chunk with terminate = 1
        // ends the document.
        xmlSAXHandler sax;
        std::memset(&sax, 0, sizeof sax);
        sax.initialized = XML_SAX2_MAGIC;
        xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
        xmlCtxtUseOptions(parser, XML_PARSE_HUGE | XML_PARSE_NONET);
        for (std::size_t at = 0; at < bytes.size(); at += kPiece)
            xmlParseChunk(parser, bytes.data() + at, int(std::min(kPiece, bytes.size() - at)), 0);
        xmlParseChunk(parser, nullptr, 0, 1);
        wellFormed = parser->wellFormed;
        xmlFreeParserCtxt(parser);
    } else if (candidate == "expat") {
        XML_Parser parser = XML_ParserCreate("UTF-8");
        bool ok = true;
        // Feeding stops at expat's first error; the final call with isFinal = 1 reports an
        // unfinished document.
        for (std::size_t at = 0; at < bytes.size() && ok; at += kPiece)
            ok = XML_Parse(parser, bytes.data() + at, int(std::min(kPiece, bytes.size() - at)), 0) == XML_STATUS_OK;
        wellFormed = ok && XML_Parse(parser, nullptr, 0, 1) == XML_STATUS_OK;
        XML_ParserFree(parser);
    } else if (candidate == "qt") {
        QXmlStreamReader reader;
        // Reads every token the piece allows. PrematureEndOfDocumentError only means the piece ran
        // out, so feeding goes on; any other error stops it.
        for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
            reader.addData(QByteArray(bytes.data() + at, qsizetype(std::min(kPiece, bytes.size() - at))));
            while (!reader.atEnd())
                reader.readNext();
            if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError && reader.hasError())
                break;
        }
        wellFormed = !reader.hasError();
    } else {
        return usage();
    }
    std::printf("parse_ms=%lld wellformed=%d\n", timer.elapsed(), wellFormed ? 1 : 0);
    return 0;
}

// Reads VmRSS in kB from /proc/self/status, so "VmRSS:   123456 kB" gives 123456. It returns 0
// when the file cannot be read or has no such line.
long long residentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Builds 1000 tiny replies that alternate between an Ack element and "<a/>" followed by CR LF. It
// feeds that stream once per started thousand of COUNT, so COUNT 2500 feeds it three times.
int many(long long count)
{
    std::string stream;
    for (long long i = 0; i < 1000; ++i)
        stream += i % 2 ? "<a/>\r\n" : "<Ack n=\"1\"/>";
    std::vector<ReplyVerdict> history;
    // The history is reserved before the baseline reading of resident memory.
    history.reserve(std::size_t(count));
    const long long rssBefore = residentKib();
    QElapsedTimer timer;
    timer.start();
    ReplyStream replies;
    std::vector<ReplyStream::Event> events;
    // A new check replaces the old one at each DocumentBegins; bytes and ends go to the current
    // check, and other event kinds are ignored.
    std::unique_ptr<ReplyCheck> check;
    for (long long fed = 0; fed < count; fed += 1000) {
        events.clear();
        replies.feed(stream, events);
        for (const ReplyStream::Event &event : events) {
            switch (event.kind) {
            case ReplyStream::Event::Kind::DocumentBegins:
                check = std::make_unique<ReplyCheck>();
                break;
            case ReplyStream::Event::Kind::DocumentBytes:
                check->feed(event.bytes);
                break;
            case ReplyStream::Event::Kind::DocumentEnds:
                check->finish(ReplyCheck::Ending::Whole);
                // Only each reply's verdict is kept; record_bytes reports its size, the memory
                // each reply leaves behind.
                history.push_back(check->verdict());
                break;
            default:
                break;
            }
        }
    }
    const qint64 ms = timer.elapsed();
    const long long wellFormed = std::count_if(history.begin(), history.end(),
                                               [](const ReplyVerdict &v) { return v.state == ReplyState::WellFormed; });
    std::printf("many_ms=%lld replies=%zu well_formed=%lld record_bytes=%zu rss_growth_kib=%lld\n", ms, history.size(),
                wellFormed, sizeof(ReplyVerdict), residentKib() - rssBefore);
    return 0;
}

} // namespace

// Dispatches on the mode and its exact argument count; anything else gets usage and 2. atoll turns
// a non-numeric count into 0.
int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 5)
        return write(argv[2], std::atoll(argv[3]), argv[4]);
    if (mode == "check" && argc == 3)
        return check(argv[2]);
    if (mode == "parse" && argc == 4)
        return parse(argv[2], argv[3]);
    if (mode == "many" && argc == 3)
        return many(std::atoll(argv[2]));
    return usage();
}
