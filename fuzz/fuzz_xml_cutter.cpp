// The client library's incoming-message cutter: however the stream is cut into
// reads, it must find the same documents and drop the same bytes as when the
// stream arrives in one read. Any difference aborts.
#include "SplitInput.h"

#include "XmlDocumentCutter.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qiro::wire::XmlDocumentCutter;

struct Outcome {
    std::vector<std::string> documents;
    std::vector<std::size_t> tooLong; // lengths in DocumentTooLong notices, in order
    std::size_t skipped = 0;          // sum of SkippedBytes notices
    std::size_t pending = 0;
};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_xml_cutter: %s\n", what);
    std::abort();
}

Outcome cut(const std::vector<std::string_view> &pieces, std::size_t limit)
{
    XmlDocumentCutter cutter(limit);
    Outcome outcome;
    std::vector<XmlDocumentCutter::Notice> notices;
    for (const std::string_view piece : pieces) {
        notices.clear();
        cutter.feed(piece, outcome.documents, notices);
        std::size_t skippedNotices = 0;
        for (const auto &notice : notices) {
            if (notice.kind == XmlDocumentCutter::Notice::Kind::SkippedBytes) {
                if (notice.bytes == 0 || ++skippedNotices > 1)
                    fail("SkippedBytes notice empty or not one per feed");
                outcome.skipped += notice.bytes;
            } else {
                if (notice.bytes <= limit)
                    fail("DocumentTooLong for a document within the limit");
                outcome.tooLong.push_back(notice.bytes);
            }
        }
        if (cutter.pendingBytes() > limit)
            fail("more pending than the limit");
    }
    outcome.pending = cutter.pendingBytes();
    return outcome;
}

// Limits small enough for the fuzzer's inputs to overrun them.
std::size_t limitFor(unsigned option)
{
    return option == 0 ? XmlDocumentCutter::kDefaultMaxDocumentBytes : 8u * option * option;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::SplitInput input = fuzz::splitInput(data, size);
    const std::size_t limit = limitFor(input.option);

    const Outcome whole = cut({input.stream}, limit);
    const Outcome pieces = cut(input.pieces, limit);

    if (pieces.documents != whole.documents)
        fail("documents differ between whole and pieces");
    if (pieces.tooLong != whole.tooLong)
        fail("DocumentTooLong notices differ between whole and pieces");
    if (pieces.skipped != whole.skipped)
        fail("skipped bytes differ between whole and pieces");
    if (pieces.pending != whole.pending)
        fail("pending bytes differ between whole and pieces");

    // Documents are whole markup, in stream order, never overlapping, and no
    // byte is both in a document and counted as dropped.
    std::size_t from = 0;
    std::size_t accounted = whole.skipped + whole.pending;
    for (const std::string &document : whole.documents) {
        if (document.size() < 2 || document.front() != '<' || document.back() != '>')
            fail("a document does not run from '<' to '>'");
        if (document.size() > limit)
            fail("a document longer than the limit was delivered");
        const std::size_t at = input.stream.find(document, from);
        if (at == std::string_view::npos)
            fail("a document is not a run of the stream after the previous one");
        from = at + document.size();
        accounted += document.size();
    }
    for (const std::size_t length : whole.tooLong)
        accounted += length;
    if (accounted > input.stream.size())
        fail("more bytes delivered, dropped and pending than were fed");
    return 0;
}
