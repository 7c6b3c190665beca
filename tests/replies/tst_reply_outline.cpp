// A reply's outline, read again from its text as the pane holds it (decoded
// by the direct page's decoder into the pane's store), against the tree Qt's
// own XML reader finds in the same text: every element's range, name, label
// and child count, however the children are paged, with and without the
// index, up to the error of a broken reply.
#include "ReplyFixtures.h"

#include "ReplyOutline.h"

#include <QTest>
#include <QXmlStreamReader>

using namespace replies;

namespace {

// One element as Qt's reader finds it, in positions of the pane's text. begin is at its '<',
// contentBegin just past its start tag, and end just past its end tag, or -1 while it is open.
// Depth 1 is the root, and children index the elements vector.
struct Element {
    std::int64_t begin = 0;
    std::int64_t contentBegin = 0;
    std::int64_t end = -1;
    std::uint32_t depth = 0;
    QString name;
    QString label;
    std::vector<std::size_t> children;
};

// The elements QXmlStreamReader reads in `text`, in document order, up to its
// first error; those it never saw end have no end.
std::vector<Element> referenceTree(const QString &text)
{
    std::vector<Element> elements;
    std::vector<std::size_t> open;
    QXmlStreamReader reader(text);
    // The reader does not count a byte order mark; the pane holds it.
    const std::int64_t mark = text.startsWith(QChar(0xFEFF)) ? 1 : 0;
    // The reader ends at its first error just as at the end of the text, so elements never closed
    // keep end -1.
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            Element element;
            // After a start tag, the reader's offset lies just past its '>'. The last '<' before
            // that is the tag's own, since a well-formed attribute value holds no '<'.
            const std::int64_t afterTag = mark + reader.characterOffset();
            element.begin = text.lastIndexOf(u'<', afterTag - 1);
            element.contentBegin = afterTag;
            element.depth = std::uint32_t(open.size() + 1);
            element.name = reader.qualifiedName().toString();
            const QXmlStreamAttributes attributes = reader.attributes();
            // id wins over name, and an element with neither gets an empty label; the label is
            // then cut to kShownLength, as the outline cuts it.
            element.label = attributes.hasAttribute(QStringLiteral("id"))
                                ? attributes.value(QStringLiteral("id")).toString()
                                : attributes.value(QStringLiteral("name")).toString();
            element.label.truncate(kShownLength);
            // Each element joins its open parent's list before it opens itself, so children stay
            // in document order.
            if (!open.empty())
                elements[open.back()].children.push_back(elements.size());
            open.push_back(elements.size());
            elements.push_back(element);
        } else if (token == QXmlStreamReader::EndElement) {
            // For an empty element such as <i/>, this offset equals the one after its start, so
            // contentBegin equals end, which compareNode takes to mean "/>".
            elements[open.back()].end = mark + reader.characterOffset();
            open.pop_back();
        }
    }
    return elements;
}

QByteArray describe(const OutlineNode &node)
{
    return QStringLiteral("%1 [%2] %3..%4 (%5 children)")
        .arg(node.name, node.label)
        .arg(node.begin)
        .arg(node.end)
        .arg(node.children)
        .toUtf8();
}

// `node` is `element`, and stands in the text where it says.
void compareNode(const OutlineNode &node, const Element &element, const fixtures::SnapshotText &text)
{
    // Every field must match the reference, the name after cutting to kShownLength. Then the node
    // is checked against the text itself: its begin must sit on '<' followed by its name.
    const QByteArray what = describe(node);
    QVERIFY2(node.begin == element.begin, what.constData());
    QVERIFY2(node.end == element.end, what.constData());
    QVERIFY2(node.contentBegin == element.contentBegin, what.constData());
    QVERIFY2(node.depth == element.depth, what.constData());
    QVERIFY2(node.name == element.name.left(kShownLength), what.constData());
    QVERIFY2(node.label == element.label, what.constData());
    QVERIFY2(node.children == std::int64_t(element.children.size()), what.constData());
    QVERIFY2(text.text(node.begin, node.begin + 1 + node.name.size()) == u'<' + node.name, what.constData());
    // Only a closed element has an end to check. It ends in '>', or in "/>" when it has no
    // content. Otherwise the last "</" in its range opens its own end tag, even with spaces before
    // the '>', as in longMarkup's </End.
    if (node.end >= 0) {
        QVERIFY2(text.text(node.end - 1, node.end) == QStringLiteral(">"), what.constData());
        const QString tail = text.text(node.contentBegin, node.end);
        const bool empty = node.contentBegin == node.end;
        QVERIFY2(empty
                     ? text.text(node.end - 2, node.end) == QStringLiteral("/>")
                     : tail.sliced(tail.lastIndexOf(QStringLiteral("</"))).startsWith(QStringLiteral("</") + node.name),
                 what.constData());
    }
}

// Every element's children, `page` at a time, against the reference.
void compareAll(const OutlineReader &reader, const std::vector<Element> &elements, const fixtures::SnapshotText &text,
                std::int64_t page)
{
    const std::optional<OutlineNode> root = reader.root();
    QVERIFY(root);
    compareNode(*root, elements.front(), text);
    // An explicit stack keeps the 30,000-level tree off the call stack. Each entry pairs an
    // outline node with its reference index, 0 for the root.
    std::vector<std::pair<OutlineNode, std::size_t>> toOpen{{*root, 0}};
    while (!toOpen.empty()) {
        const auto [node, index] = toOpen.back();
        toOpen.pop_back();
        const Element &element = elements[index];
        std::vector<OutlineNode> children;
        // Asks page by page until a page comes back short; when the child count is a multiple of
        // page, the last request returns an empty page.
        for (std::int64_t first = 0;; first += page) {
            const std::vector<OutlineNode> part = reader.children(node, first, page);
            children.insert(children.end(), part.begin(), part.end());
            if (std::int64_t(part.size()) < page)
                break;
        }
        QVERIFY2(children.size() == element.children.size(), describe(node).constData());
        for (std::size_t i = 0; i < children.size(); ++i) {
            compareNode(children[i], elements[element.children[i]], text);
            // A failing QVERIFY inside compareNode only leaves compareNode, so the failure is
            // checked here to stop at the first wrong node.
            if (QTest::currentTestFailed())
                return;
            if (children[i].children > 0)
                toOpen.push_back({children[i], element.children[i]});
        }
    }
}

// Starts with a byte order mark and a CR LF declaration. Every product with i divisible by 7 has a
// multi-byte name, and each thousandth product is followed by a comment and a PI. brokenAt goes
// after product products*7/10, which is 14,000 for 20,000.
std::string largeCatalog(int products, const std::string &brokenAt = {})
{
    std::string reply = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Catalog currency=\"EUR\">\r\n";
    for (int i = 0; i < products; ++i) {
        const std::string n = std::to_string(i);
        reply +=
            "<Product id=\"P-" + n + "\"><Name>" +
            (i % 7 ? "Ballpoint pen" : "Kugelschreiber \xE2\x82\xAC \xF0\x9F\x96\x8A") +
            "</Name><Category name=\"Office &amp; more\">Office</Category>\r\n<Price currency=\"EUR\">12.90</Price>"
            "<InStock>340</InStock></Product>\r\n";
        if (i % 1000 == 999)
            reply += "<!-- another thousand --><?progress " + n + "?>\r\n";
        if (!brokenAt.empty() && i == products * 7 / 10)
            reply += brokenAt;
    }
    return reply + "</Catalog>";
}

// Each part puts a long token before what the outline must find: a 100 KiB attribute before an id,
// a 100 KiB comment, 1 MiB of text before <Inner/>, CDATA and a PI, 2000 attributes before an id,
// an end tag padded with 10,000 spaces, and 3000 children.
std::string longMarkup()
{
    const std::string big(100 * 1024, 'x');
    std::string reply = "<Reply name=\"long markup\">\n";
    reply += "<Item data=\"" + big + "\" id=\"after a long attribute\" name=\"second\">a</Item>\n";
    reply += "<Item name=\"only a name\" data=\"" + big + "\"/>\n";
    reply += "<!-- " + big + " -->\n";
    reply += "<Text id=\"long text\">" + std::string(1024 * 1024, 't') + "<Inner/></Text>\n";
    reply += "<Data><![CDATA[" + big + "]]><?pi " + big + "?></Data>\n";
    reply += "<Wide";
    for (int i = 0; i < 2000; ++i)
        reply += " a" + std::to_string(i) + "=\"v\"";
    reply += " id=\"late id\">w</Wide>\n";
    reply += "<End>e</End" + std::string(10000, ' ') + ">\n";
    for (int i = 0; i < 3000; ++i)
        reply += "<Child id=\"" + std::to_string(i) + "\">\xC3\xA9</Child>";
    return reply + "\n</Reply>";
}

// 30,000 nested <d>; levels 0, 100, and so on up to 29,900 also hold an empty <s> with an id, 300
// in all.
std::string deepTree()
{
    std::string reply;
    constexpr int depth = 30000;
    for (int i = 0; i < depth; ++i)
        reply += i % 100 ? "<d>" : "<d><s id=\"" + std::to_string(i) + "\"/>";
    for (int i = 0; i < depth; ++i)
        reply += "</d>";
    return reply;
}

// "<Wide>" is 6 bytes and each "<i/>" is 4, so child k spans from 6 + 4k to 10 + 4k.
std::string wideRoot(int children)
{
    std::string reply = "<Wide>";
    for (int i = 0; i < children; ++i)
        reply += "<i/>";
    return reply + "</Wide>";
}

} // namespace

// Lets std::string fill a QTest data column.
Q_DECLARE_METATYPE(std::string)

class TestReplyOutline : public QObject {
    Q_OBJECT

private slots:
    void matchesTheTreeInTheText_data();
    void matchesTheTreeInTheText();
    void pagesAWideRoot();
    void endsAtTheErrorOfABrokenReply_data();
    void endsAtTheErrorOfABrokenReply();
    void costsLittleBesideTheReply();
};

void TestReplyOutline::matchesTheTreeInTheText_data()
{
    QTest::addColumn<std::string>("reply");
    QTest::addColumn<bool>("indexed");
    // Twenty products get no index while the larger replies do, and the reader must give the same
    // tree either way.
    QTest::newRow("small catalog, no index") << largeCatalog(20) << false;
    QTest::newRow("large catalog with multi-byte text") << largeCatalog(20000) << true;
    QTest::newRow("long attributes, comment, text, CDATA and end tag") << longMarkup() << true;
    QTest::newRow("30,000 levels deep") << deepTree() << true;
}

void TestReplyOutline::matchesTheTreeInTheText()
{
    QFETCH(std::string, reply);
    QFETCH(bool, indexed);
    const fixtures::Checked checked = fixtures::checkInPieces(reply, fixtures::randomCuts(reply.size(), 300, 6));
    QCOMPARE(checked.verdict.state, ReplyState::WellFormed);
    QCOMPARE(bool(checked.outline), indexed);

    const TextStore pane = fixtures::paneStoreOf(reply);
    const fixtures::SnapshotText text(pane);
    // outlineEnd is measured in the pane's text, not in bytes, and covers all of it for a whole
    // reply.
    QCOMPARE(checked.verdict.outlineEnd, pane.size());
    const std::vector<Element> elements = referenceTree(pane.text());
    QVERIFY(!elements.empty());
    const OutlineReader reader(checked.verdict, checked.outline, text);
    // Pages of 3 force many calls per element; pages of 1000 fetch most children in one call.
    for (const std::int64_t page : {std::int64_t(3), std::int64_t(1000)}) {
        compareAll(reader, elements, text, page);
        if (QTest::currentTestFailed())
            return;
    }
}

// Children a thousand at a time from any place, as a tree view asks for them.
void TestReplyOutline::pagesAWideRoot()
{
    // 250,000 children make a reply of 1,000,013 bytes.
    constexpr int count = 250000;
    const std::string reply = wideRoot(count);
    const fixtures::Checked checked = fixtures::checkInPieces(reply, fixtures::randomCuts(reply.size(), 100, 7));
    const TextStore pane = fixtures::paneStoreOf(reply);
    const fixtures::SnapshotText text(pane);
    const OutlineReader reader(checked.verdict, checked.outline, text);
    const std::optional<OutlineNode> root = reader.root();
    QVERIFY(root);
    QCOMPARE(root->children, std::int64_t(count));
    // Covers both ends, a start just past a page border, and one in the middle. first = count asks
    // past the last child, so it must return an empty page.
    for (const std::int64_t first : {std::int64_t(0), std::int64_t(1), std::int64_t(999), std::int64_t(123457),
                                     std::int64_t(count - 1000), std::int64_t(count - 1), std::int64_t(count)}) {
        const std::vector<OutlineNode> page = reader.children(*root, first, 1000);
        QCOMPARE(std::int64_t(page.size()), std::min<std::int64_t>(1000, count - first));
        for (std::size_t i = 0; i < page.size(); ++i) {
            // For example, with first 999 and i 0, begin is 6 + 3996 = 4002 and end is 4006.
            const std::int64_t begin = 6 + 4 * (first + std::int64_t(i));
            QCOMPARE(page[i].begin, begin);
            QCOMPARE(page[i].end, begin + 4);
            QCOMPARE(page[i].name, QStringLiteral("i"));
        }
    }
}

void TestReplyOutline::endsAtTheErrorOfABrokenReply_data()
{
    QTest::addColumn<std::string>("reply");
    // 1 means the reply was cut off and is finished as Unfinished; 0 means it is finished as
    // Whole.
    QTest::addColumn<int>("ending");
    QTest::newRow("end tag that does not match") << largeCatalog(20000, "<Product><Name>x</Wrong>") << 0;
    QTest::newRow("bytes that are not UTF-8") << largeCatalog(20000, "<Product><Name>\xFF</Name>") << 0;
    const std::string whole = largeCatalog(20000);
    // Cut at 60% of the bytes, inside the catalog and before any error.
    QTest::newRow("cut off") << whole.substr(0, whole.size() * 6 / 10) << 1;
}

// The outline holds what the reply held up to its error: what was closed
// before it with its end, what was open without.
void TestReplyOutline::endsAtTheErrorOfABrokenReply()
{
    QFETCH(std::string, reply);
    QFETCH(int, ending);
    const fixtures::Checked checked =
        fixtures::checkInPieces(reply, fixtures::randomCuts(reply.size(), 300, 8),
                                ending ? ReplyCheck::Ending::Unfinished : ReplyCheck::Ending::Whole);
    QVERIFY(checked.verdict.state != ReplyState::WellFormed);
    const TextStore pane = fixtures::paneStoreOf(reply);
    const fixtures::SnapshotText text(pane);
    // An error stops the outline before the text's end; only a cut-off reply may reach it.
    QVERIFY(checked.verdict.outlineEnd < pane.size() || ending);
    // What Qt's reader saw before the same error.
    const std::vector<Element> elements = referenceTree(text.text(0, checked.verdict.outlineEnd));
    const OutlineReader reader(checked.verdict, checked.outline, text);
    compareAll(reader, elements, text, 1000);
    // The root was still open at the error, so it has no end.
    QCOMPARE(reader.root()->end, std::int64_t(-1));
}

// The index beside a large reply: a few percent of it at most.
void TestReplyOutline::costsLittleBesideTheReply()
{
    // Each of these replies is large enough to get an index.
    for (const std::string &reply : {largeCatalog(20000), longMarkup(), deepTree(), wideRoot(250000)}) {
        const fixtures::Checked checked = fixtures::checkInPieces(reply, {});
        QVERIFY(checked.outline);
        // At most 5 per cent: wideRoot's 1,000,013 bytes allow at most 50,000 bytes of index.
        QVERIFY2(checked.outline->bytesHeld() * 100 <= reply.size() * 5,
                 qPrintable(QStringLiteral("%1 bytes for %2").arg(checked.outline->bytesHeld()).arg(reply.size())));
    }
}

// A main without a QApplication; nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestReplyOutline)
#include "tst_reply_outline.moc"
