// A reply's check: its verdict against `xmllint --noout --huge` run on the same
// bytes, the same however the reply is cut into pieces; bad input given a
// clear verdict; nothing ever fetched; a result readable while it runs.
#include "ReplyFixtures.h"

#include "ReplyCheck.h"
#include "ReplyStream.h"

#include "Xmllint.h"

#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>

using namespace replies;
using fixtures::Checked;
using Ending = ReplyCheck::Ending;

// Live objects on the heap made through new, to show what a reply leaves behind.
namespace {
std::atomic<long long> g_liveAllocations{0};
}

// Replaces the global allocator so that every plain new passes through this count. A size of zero
// asks malloc for one byte, because new must still return a distinct usable pointer. A failed
// malloc throws, as the standard new does.
void *operator new(std::size_t size)
{
    void *p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    g_liveAllocations.fetch_add(1, std::memory_order_relaxed);
    return p;
}
// Deleting null changes nothing, so the count only falls for pointers that new counted.
void operator delete(void *p) noexcept
{
    if (p) {
        g_liveAllocations.fetch_sub(1, std::memory_order_relaxed);
        std::free(p);
    }
}
// The sized form forwards to the plain one, so a block is uncounted exactly once, whichever delete
// is called.
void operator delete(void *p, std::size_t) noexcept
{
    operator delete(p);
}

namespace {

// Reserves the full length first, so a long result is built without the string growing again and
// again. For example, "<d>" ten million times is 30,000,000 bytes.
std::string repeated(const std::string &part, int times)
{
    std::string out;
    out.reserve(part.size() * std::size_t(times));
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Builds a DTD where lol holds "lol" and each of lol1 to lol9 holds ten references to the one
// before. So lol1 stands for 10 copies of "lol" and lol9 for 10^9 copies, which is 3,000,000,000
// characters. `use` decides which entity the root refers to, and where.
std::string laughs(const std::string &use)
{
    std::string dtd = "<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    for (int i = 1; i < 10; ++i) {
        const std::string previous = i == 1 ? "lol" : "lol" + std::to_string(i - 1);
        dtd += "<!ENTITY lol" + std::to_string(i) + " \"" + repeated("&" + previous + ";", 10) + "\">\n";
    }
    return kDeclaration + dtd + "]>\n" + use + "\n";
}

// How xmllint must judge a row: as the check does, or otherwise for the
// reason the row gives.
enum class Xmllint { Agrees, AgreesButNotOnTheLine, Differs, NotRun };

} // namespace

// QTest data columns and QFETCH need each column's type registered with QMetaType; these lines
// register the types the rows carry.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(ReplyState)
Q_DECLARE_METATYPE(Ending)
Q_DECLARE_METATYPE(Xmllint)

class TestReplyCheck : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void judgesAsXmllint_data();
    void judgesAsXmllint();
    void placesAnEncodingErrorAtItsByte();
    void takesADepthOfTenMillion();
    void checksAHugeTokenInSmallPieces_data();
    void checksAHugeTokenInSmallPieces();
    void neverFetchesAnything();
    void keepsNothingPerReplyOnTheHeap();
    void tellsItsProgressWhileItRuns();
    void checksRepliesSideBySide();
};

void TestReplyCheck::initTestCase()
{
    // Rows in judgesAsXmllint run the real xmllint. A failing initTestCase stops the run before
    // any test, giving the install hint once instead of an error on every row.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty(),
             "xmllint (libxml2-utils) is needed: scripts/install-deps installs it");
}

void TestReplyCheck::judgesAsXmllint_data()
{
    // Each row carries the raw reply bytes, the ending passed to finish, the state the check must
    // reach, how xmllint must compare, and the reason for any difference.
    QTest::addColumn<std::string>("reply");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<ReplyState>("state");
    QTest::addColumn<Xmllint>("lint");
    QTest::addColumn<QString>("why"); // where xmllint's verdict or line differs

    const std::string product =
        "<Product id=\"P-1001\"><Name>Ballpoint pen, blue, box of 50</Name><Category>Office</Category>"
        "<Price currency=\"EUR\">12.90</Price><InStock>340</InStock></Product>";
    const auto row = [](const char *name, const std::string &reply, ReplyState state, Xmllint lint = Xmllint::Agrees,
                        const QString &why = {}, Ending ending = Ending::Whole) {
        QTest::newRow(name) << reply << ending << state << lint << why;
    };
    using S = ReplyState;
    row("well-formed catalog", kDeclaration + "<Catalog currency=\"EUR\">" + repeated(product, 20) + "</Catalog>",
        S::WellFormed);
    row("DOCTYPE, internal entities, CDATA, PIs, comments",
        kDeclaration +
            "<!-- before -->\r\n<!DOCTYPE r [\n<!ENTITY who \"QIRO\">\n<!ATTLIST r kind CDATA \"reply\">\n]>\n"
            "<r><?pi some > data?><![CDATA[ <not> & markup ]]><!-- a > b -->&who; &amp; &#x20AC;</r>",
        S::WellFormed);
    row("end tag that does not match, line 3", kDeclaration + "<a>\r\n<b>\r\n</c></a>", S::NotWellFormed);
    row("attribute value without quotes", "<a x=1/>", S::NotWellFormed);
    row("'<' in an attribute value", "<a x=\"1<2\"/>", S::NotWellFormed);
    row("attribute given twice", "<a x=\"1\" x=\"2\"/>", S::NotWellFormed);
    row("undeclared entity", "<a>\n&nothing;</a>", S::NotWellFormed);
    row("bare ampersand", "<a>fish & chips</a>", S::NotWellFormed);
    row("character reference to U+0000", "<a>&#0;</a>", S::NotWellFormed);
    row("double hyphen in a comment", "<a>\n<!-- a -- b --></a>", S::NotWellFormed);
    row("text before the root", "hello <a/>", S::NotWellFormed);
    row("a second root element", "<a/><b/>", S::NotWellFormed);
    // Zero bytes are still not well-formed, and like every NotWellFormed row this needs an error
    // line and column of at least 1 and a reason.
    row("empty reply", "", S::NotWellFormed);
    // Ending::Unfinished tells finish that the reply was cut off, so the check reports Unfinished.
    // xmllint need only also find it not well-formed; its line is not compared.
    row("unfinished: cut off inside an element", kDeclaration + "<a><b>text", S::Unfinished,
        Xmllint::AgreesButNotOnTheLine,
        QStringLiteral("a reply that never ended is told as such; xmllint reports "
                       "premature end of data at its last line"),
        Ending::Unfinished);
    // The mismatch comes before the cut, so the error outranks Unfinished, and its line must match
    // xmllint's.
    row("unfinished, but broken before it was cut off", "<a>\n<b></c>\n<d>", S::NotWellFormed, Xmllint::Agrees, {},
        Ending::Unfinished);
    row("bytes that are not UTF-8 after multi-byte characters", "<a>\n\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xFF</a>",
        S::NotWellFormed);
    row("overlong UTF-8", "<a>\xC0\xAF</a>", S::NotWellFormed);
    row("UTF-8 byte order mark", "\xEF\xBB\xBF<a>\xE2\x82\xAC</a>", S::WellFormed);
    row("byte order mark and declaration", "\xEF\xBB\xBF" + kDeclaration + "<a/>", S::WellFormed);
    row("CR LF is one line break, a lone CR none, as xmllint counts", "<a>\r\n\r<b>\r\n</c>", S::NotWellFormed);
    // This reply is seven million bytes, too large for the byte-by-byte split below, but it is
    // still cut at random places.
    row("depth of a million", repeated("<d>", 1000000) + repeated("</d>", 1000000), S::WellFormed);
    // f stands for four copies of e's 20 characters, 80 in all. So the attribute and the 1000
    // references expand to 80,080 characters, which the check must accept.
    row("internal entities within the bound",
        "<!DOCTYPE r [<!ENTITY e \"twenty characters...\"><!ENTITY f \"&e;&e;&e;&e;\">]>\n<r a=\"&f;\">" +
            repeated("&f;", 1000) + "</r>",
        S::WellFormed);
    // The check reports EntityExpansionOver, which counts as not well-formed in the comparison,
    // while xmllint finds the reply well-formed. Differs asks for exactly that disagreement.
    row("nested entities that would expand to gigabytes", laughs("<lolz>&lol9;</lolz>"), S::EntityExpansionOver,
        Xmllint::Differs,
        QStringLiteral("xmllint builds each entity's tree once and never expands it; without a tree the parser reads "
                       "an entity's text again at each reference, so the check stops at its bound instead"));
    row("nested entities in an attribute value", laughs("<lolz a=\"&lol9;\"/>"), S::EntityExpansionOver,
        Xmllint::NotRun, QStringLiteral("xmllint expands the attribute value without a bound: minutes and gigabytes"));
    // Only lol1 is referenced, ten copies of "lol", so merely declaring the deeper entities must
    // not reach the bound.
    row("nested entities declared but not used", laughs("<lolz>&lol1;</lolz>"), S::WellFormed);
    row("entity whose text is not balanced", "<!DOCTYPE r [<!ENTITY e \"<a>\">]>\n<r>\n\n&e;</r>", S::NotWellFormed,
        Xmllint::AgreesButNotOnTheLine,
        QStringLiteral("xmllint counts the line within the entity's text; the check gives the reference's line"));
    // The entity is named but its text is not read, and the reply still counts as well-formed;
    // neverFetchesAnything shows that no file is opened.
    row("external general entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>\n<r>&e;</r>",
        S::WellFormed);
    // With an external DTD the entity may be declared there, so XML makes an undeclared reference
    // a matter of validity, not of well-formedness.
    row("external DTD, so an undeclared entity is allowed",
        "<!DOCTYPE r SYSTEM \"http://qiro.invalid/r.dtd\">\n<r>&undeclared;</r>", S::WellFormed);
    row("undeclared namespace prefix", "<a xmlns:x=\"urn:x\"><y:b/></a>", S::WellFormed);
    row("ISO-8859-1 declared, a Latin-1 byte", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>caf\xE9</a>",
        S::NotWellFormed, Xmllint::Differs,
        QStringLiteral("the pane and the check read every reply as UTF-8; xmllint follows the declaration"));
    // The length 10 is passed because the literal holds NUL bytes; built from the pointer alone,
    // the string would stop at the first one.
    row("UTF-16 with its byte order mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10), S::NotWellFormed, Xmllint::Differs,
        QStringLiteral("the pane and the check read every reply as UTF-8; xmllint reads UTF-16 by its mark"));
}

void TestReplyCheck::judgesAsXmllint()
{
    QFETCH(std::string, reply);
    QFETCH(Ending, ending);
    QFETCH(ReplyState, state);
    QFETCH(Xmllint, lint);
    QFETCH(QString, why);

    // With no cut positions, this result is the reference that every split below must match.
    const Checked whole = fixtures::checkInPieces(reply, {}, ending);
    QVERIFY2(whole.verdict.state == state, qPrintable(verdictText(whole.verdict, whole.reason)));
    QCOMPARE(whole.verdict.bytes, std::uint64_t(reply.size()));

    // The same however it arrives.
    std::vector<std::vector<std::size_t>> splits = {fixtures::randomCuts(reply.size(), 7, 1),
                                                    fixtures::randomCuts(reply.size(), 1000, 2)};
    // Feeding one byte at a time is limited to replies under 4 KiB; the million-deep row would
    // otherwise need seven million calls.
    if (reply.size() < 4096)
        splits.push_back(fixtures::everyByte(reply.size()));
    for (const auto &cuts : splits) {
        const Checked pieces = fixtures::checkInPieces(reply, cuts, ending);
        // Besides the state, the error's place and reason and the root's range, child count and
        // outline end must not depend on where the pieces were cut.
        QCOMPARE(pieces.verdict.state, whole.verdict.state);
        QCOMPARE(pieces.verdict.errorLine, whole.verdict.errorLine);
        QCOMPARE(pieces.verdict.errorColumn, whole.verdict.errorColumn);
        QCOMPARE(pieces.verdict.errorPosition, whole.verdict.errorPosition);
        QCOMPARE(pieces.reason, whole.reason);
        QCOMPARE(pieces.verdict.rootBegin, whole.verdict.rootBegin);
        QCOMPARE(pieces.verdict.rootEnd, whole.verdict.rootEnd);
        QCOMPARE(pieces.verdict.rootChildren, whole.verdict.rootChildren);
        QCOMPARE(pieces.verdict.outlineEnd, whole.verdict.outlineEnd);
    }
    // Error lines and columns count from 1, so a NotWellFormed verdict with a 0 or with no reason
    // fails even when xmllint agrees.
    if (state == ReplyState::NotWellFormed) {
        QVERIFY(whole.verdict.errorLine >= 1 && whole.verdict.errorColumn >= 1);
        QVERIFY2(!whole.reason.isEmpty(), "the parser's reason");
    }

    if (lint == Xmllint::NotRun)
        return;
    // Runs xmllint on the same bytes. Lint carries its verdict, the line it reported, and its
    // output for failure messages.
    const Lint judged = xmllint(reply);
    // True only for WellFormed, so Unfinished and EntityExpansionOver count as not well-formed in
    // every comparison with xmllint.
    const bool wellFormed = state == ReplyState::WellFormed;
    if (lint == Xmllint::Differs) {
        // The row says why: this is the difference, and only this.
        QVERIFY2(judged.wellFormed != wellFormed, qPrintable(judged.output));
        QVERIFY(!why.isEmpty());
        return;
    }
    // Both Agrees and AgreesButNotOnTheLine need the same verdict; only Agrees, and only for a bad
    // reply, also needs the same line.
    QVERIFY2(judged.wellFormed == wellFormed,
             qPrintable(verdictText(whole.verdict, whole.reason) + QStringLiteral(" / xmllint: ") + judged.output));
    if (!wellFormed && lint == Xmllint::Agrees)
        QVERIFY2(int(whole.verdict.errorLine) == judged.line,
                 qPrintable(verdictText(whole.verdict, whole.reason) + QStringLiteral(" / xmllint: ") + judged.output));
}

// The error is where the first byte that is not UTF-8 lies, counted in the
// pane's text: there the pane shows U+FFFD.
void TestReplyCheck::placesAnEncodingErrorAtItsByte()
{
    // One stray byte follows valid multi-byte characters in an attribute and in text, and each of
    // those must count as a single character.
    const std::string reply = "<a>\r\n<b t=\"\xC3\xA9\">\xE2\x82\xAC\xF0\x9F\x98\x80 ok \xE9t\xE9</b></a>";
    // Fed one byte per piece, every multi-byte character is split across feeds.
    const Checked checked = fixtures::checkInPieces(reply, fixtures::everyByte(reply.size()));
    QCOMPARE(checked.verdict.state, ReplyState::NotWellFormed);
    QCOMPARE(checked.verdict.errorLine, 2u);
    const TextStore pane = fixtures::paneStoreOf(reply, 3);
    // errorPosition indexes the pane's decoded text, so it lands on the replacement character left
    // for the bad byte, right after " ok ".
    QCOMPARE(pane.at(checked.verdict.errorPosition), QChar(0xFFFD));
    QCOMPARE(pane.text(checked.verdict.errorPosition - 4, 4), QStringLiteral(" ok "));
    // Columns count characters, as xmllint shows them: "<b t="é">€😀 ok " is 15.
    QCOMPARE(checked.verdict.errorColumn, 16u);
}

// No recursion anywhere: the parser's and the outline's depth are counts.
void TestReplyCheck::takesADepthOfTenMillion()
{
    // The reply is 30,000,000 bytes of start tags plus 40,000,000 bytes of end tags.
    constexpr int depth = 10'000'000;
    const std::string reply = repeated("<d>", depth) + repeated("</d>", depth);
    const Checked checked = fixtures::checkInPieces(reply, fixtures::randomCuts(reply.size(), 100, 3));
    QCOMPARE(checked.verdict.state, ReplyState::WellFormed);
    // The root closes with the last byte, so its end is the reply's full length, 70,000,000.
    QCOMPARE(checked.verdict.rootEnd, std::int64_t(reply.size()));
    // Each level holds just the next one, so the root's only child is the second <d>.
    QCOMPARE(checked.verdict.rootChildren, std::int64_t(1));
}

void TestReplyCheck::checksAHugeTokenInSmallPieces_data()
{
    QTest::addColumn<std::string>("open");
    QTest::addColumn<std::string>("close");
    QTest::newRow("attribute") << std::string("<a x=\"") << std::string("\"/>");
    QTest::newRow("comment") << std::string("<a><!--") << std::string("--></a>");
    QTest::newRow("CDATA section") << std::string("<a><![CDATA[") << std::string("]]></a>");
    QTest::newRow("processing instruction") << std::string("<a><?pi ") << std::string("?></a>");
    QTest::newRow("text") << std::string("<a>") << std::string("</a>");
}

// 64 MiB in 4 KiB pieces: were a token read again from its start at each
// piece, this would not end within the test's time.
void TestReplyCheck::checksAHugeTokenInSmallPieces()
{
    QFETCH(std::string, open);
    QFETCH(std::string, close);
    // 67,108,864 bytes of one letter, fed as 16,384 pieces of 4096 bytes, all inside the one token
    // the row opens.
    const std::string body(64 * 1024 * 1024, 'y');
    ReplyCheck check;
    check.feed(open);
    for (std::size_t at = 0; at < body.size(); at += 4096)
        check.feed(std::string_view(body).substr(at, 4096));
    check.feed(close);
    check.finish(Ending::Whole);
    QVERIFY2(check.verdict().state == ReplyState::WellFormed, qPrintable(verdictText(check.verdict(), check.reason())));
    // For the text row, rootEnd is 3 + 67,108,864 + 4 = 67,108,871.
    QCOMPARE(check.verdict().rootEnd, std::int64_t(open.size() + body.size() + close.size()));
}

// External DTDs and entities, general and parameter, by file and by network:
// the check names them and opens none.
void TestReplyCheck::neverFetchesAnything()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("entity.txt"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // If the check read this file through %p, inner would become declared.
        file.write("<!ENTITY inner 'fetched'>");
    }
    // Non-blocking, so the read at the end returns at once with EAGAIN when nothing touched the
    // file.
    const int watch = inotify_init1(IN_NONBLOCK);
    QVERIFY(watch >= 0);
    // The watch starts after the file was written, so only an open or a read by the check would
    // queue an event.
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS) >= 0);
    QTcpServer web;
    // Listens on a free local port. With no event loop running, a connection would wait until
    // waitForNewConnection looks for it.
    QVERIFY(web.listen(QHostAddress::LocalHost));
    const std::string file = "file://" + path.toStdString();
    const std::string http = "http://127.0.0.1:" + std::to_string(web.serverPort()) + "/e";

    // An external DTD, an external general entity and an external parameter entity, each by file
    // and by HTTP, plus one XInclude element pointing at the file.
    const std::vector<std::string> replies = {
        "<!DOCTYPE r SYSTEM \"" + file + "\">\n<r/>",
        "<!DOCTYPE r SYSTEM \"" + http + "\">\n<r/>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + file + "\">]>\n<r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + http + "\">]>\n<r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + file + "\"> %p;]>\n<r>&inner;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + http + "\"> %p;]>\n<r/>",
        "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + file + "\" parse=\"text\"/></r>",
    };
    for (const std::string &reply : replies) {
        const Checked checked = fixtures::checkInPieces(reply, {});
        // Whether a reply is well-formed without its external parts is left open; the check must
        // only reach one of these two verdicts.
        QVERIFY2(checked.verdict.state == ReplyState::WellFormed || checked.verdict.state == ReplyState::NotWellFormed,
                 reply.c_str());
        // To an XML parser, XInclude is an ordinary element, so only the other six replies must
        // report an external reference that was not followed.
        QVERIFY2(checked.verdict.externalReferenceNotFollowed || reply.find("XInclude") != std::string::npos,
                 reply.c_str());
    }
    // A connection or an opened file would have been made by now: the check
    // runs to its end on this thread.
    QVERIFY2(!web.waitForNewConnection(0), "the check connected to the network");
    char events[4096];
    // A result of -1 with EAGAIN means the inotify queue is empty: the file was neither opened nor
    // read.
    QCOMPARE(read(watch, events, sizeof events), ssize_t(-1));
    QCOMPARE(errno, EAGAIN);
    close(watch);
}

// Ten thousands of replies of a few bytes, cut from one stream and checked one
// after another: what each leaves is its plain record, nothing on the heap.
void TestReplyCheck::keepsNothingPerReplyOnTheHeap()
{
    // A trivially copyable verdict can own nothing through its members, so keeping 20,000 of them
    // adds no allocation per reply.
    static_assert(std::is_trivially_copyable_v<ReplyVerdict>, "a plain record");
    // Alternates 16-byte and 4-byte replies, 20 bytes a pair and 200,000 bytes in all.
    constexpr int count = 20000;
    std::string stream;
    for (int i = 0; i < count; ++i)
        stream += i % 2 ? "<a/>" : "<b n=\"1\">x</b>\r\n";
    std::vector<ReplyVerdict> history;
    // Both vectors are reserved before the count is taken, so their growth cannot show up as a
    // leftover.
    history.reserve(count);
    std::vector<ReplyStream::Event> events;
    events.reserve(4096);

    // A fresh ReplyStream splits the bytes into documents, fed 1500 bytes at a time. Each document
    // gets its own ReplyCheck, which is finished and dropped at the document's end.
    auto checkAll = [&](std::string_view part) {
        ReplyStream stream;
        std::unique_ptr<ReplyCheck> check;
        for (std::size_t at = 0; at < part.size(); at += 1500) {
            events.clear();
            stream.feed(part.substr(at, 1500), events);
            for (const ReplyStream::Event &event : events) {
                if (event.kind == ReplyStream::Event::Kind::DocumentBegins) {
                    check = std::make_unique<ReplyCheck>();
                } else if (event.kind == ReplyStream::Event::Kind::DocumentBytes) {
                    check->feed(event.bytes);
                } else if (event.kind == ReplyStream::Event::Kind::DocumentEnds) {
                    check->finish(Ending::Whole);
                    history.push_back(check->verdict());
                    // Replies this small must produce no outline index.
                    QVERIFY(!check->outline());
                    check.reset();
                }
            }
        }
    };
    // The first replies set up what is kept for the next ones (the parsers).
    checkAll(std::string_view(stream).substr(0, stream.size() / 10));
    // Read after the first call, so whatever is kept for later replies is already in the figure.
    const long long before = g_liveAllocations.load();
    const std::size_t first = history.size();
    checkAll(std::string_view(stream).substr(stream.size() / 10));
    // Equal counts mean the later 18,000 replies left no net allocation.
    QCOMPARE(g_liveAllocations.load(), before);
    QCOMPARE(history.size(), std::size_t(count));
    for (std::size_t i = first; i < history.size(); ++i)
        QVERIFY(history[i].state == ReplyState::WellFormed);
}

// The check runs on a thread of its own; the window reads its progress.
void TestReplyCheck::tellsItsProgressWhileItRuns()
{
    std::string reply = kDeclaration + "<Catalog currency=\"EUR\">";
    const std::string line = "<Product id=\"P-1\"><Name>pen</Name></Product>\r\n";
    while (reply.size() < 8 * 1024 * 1024)
        reply += line;
    reply += "</Catalog>";
    // The first two pieces, 131,072 bytes, are fed before the pause.
    constexpr std::size_t piece = 65536;

    ReplyCheck check;
    std::promise<void> firstPiecesFed;
    std::promise<void> goOn;
    std::thread worker([&] {
        // The worker pauses here until goOn, so the progress read below sees a fixed point: still
        // Arriving, the root already named, and exactly 131,072 bytes.
        check.feed(std::string_view(reply).substr(0, 2 * piece));
        firstPiecesFed.set_value();
        goOn.get_future().wait();
        for (std::size_t at = 2 * piece; at < reply.size(); at += piece)
            check.feed(std::string_view(reply).substr(at, piece));
        check.finish(Ending::Whole);
    });
    firstPiecesFed.get_future().wait();
    const ReplyProgress early = check.progress();
    QCOMPARE(early.state, ReplyState::Arriving);
    QCOMPARE(early.rootName, QStringLiteral("Catalog"));
    QCOMPARE(early.bytes, std::uint64_t(2 * piece));
    goOn.set_value();
    ReplyProgress seen;
    // Polls until the state leaves Arriving. finish is the worker's last call, so the first other
    // state seen must be the final one.
    do {
        std::this_thread::yield();
        seen = check.progress(); // read while the check runs
    } while (seen.state == ReplyState::Arriving);
    // Joined before the last read, so every byte has been counted.
    worker.join();
    QCOMPARE(seen.state, ReplyState::WellFormed);
    QCOMPARE(check.progress().bytes, std::uint64_t(reply.size()));
}

// Several replies checked at once, each on its own thread, give what each
// gives alone.
void TestReplyCheck::checksRepliesSideBySide()
{
    std::vector<std::string> replies;
    for (int i = 0; i < 8; ++i) {
        std::string reply = "<r" + std::to_string(i) + ">";
        for (int j = 0; j < 20000; ++j)
            reply += "<item id=\"" + std::to_string(j) + "\">" + std::string(std::size_t(i + 1), 'x') + "</item>\n";
        // Replies 2 and 5 get an unclosed <broken>, so their closing root tag mismatches.
        if (i % 3 == 2)
            reply += "<broken>";
        reply += "</r" + std::to_string(i) + ">";
        replies.push_back(std::move(reply));
    }
    std::vector<Checked> alone;
    for (const std::string &reply : replies)
        alone.push_back(fixtures::checkInPieces(reply, fixtures::randomCuts(reply.size(), 50, 4)));
    std::vector<Checked> together(replies.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < replies.size(); ++i)
        threads.emplace_back([&, i] {
            together[i] = fixtures::checkInPieces(replies[i], fixtures::randomCuts(replies[i].size(), 50, 5));
        });
    for (std::thread &thread : threads)
        thread.join();
    for (std::size_t i = 0; i < replies.size(); ++i) {
        QCOMPARE(together[i].verdict.state, alone[i].verdict.state);
        QCOMPARE(together[i].verdict.errorLine, alone[i].verdict.errorLine);
        QCOMPARE(together[i].verdict.rootChildren, alone[i].verdict.rootChildren);
        QCOMPARE(together[i].verdict.outlineEnd, alone[i].verdict.outlineEnd);
        QCOMPARE(together[i].reason, alone[i].reason);
    }
    // Shows that the set holds both broken and well-formed replies, so the comparison above
    // covered both.
    QCOMPARE(alone[2].verdict.state, ReplyState::NotWellFormed);
    QCOMPARE(alone[0].verdict.state, ReplyState::WellFormed);
}

QTEST_APPLESS_MAIN(TestReplyCheck)
#include "tst_reply_check.moc"
