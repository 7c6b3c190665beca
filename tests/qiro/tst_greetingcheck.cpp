/*
 * Drives checkGreeting over a table of byte messages and compares the GreetingCheckResult it
 * returns: not a greeting, a handle value, or an unreadable handle. Helpers build each message
 * from the XML declaration, blank padding that places the first "Hello" at a chosen byte position,
 * and a Hello root with Win32WindowHandle children. Each row also carries that position, and the
 * test checks it before calling, so a row that was built wrong fails on its own. The call runs
 * under a temporary address-space cap, and the rows with external entities point at files written
 * in initTestCase.
 */
#include "GreetingCheck.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <limits>

// Lets the result type serve as a QTest column and be read with QFETCH.
Q_DECLARE_METATYPE(GreetingCheckResult)

char *toString(const GreetingCheckResult &result)
{
    // QCOMPARE prints a mismatch through this overload, and QTest frees the string with delete[],
    // hence qstrdup.
    switch (result.kind) {
    case GreetingCheckResult::Kind::NotAGreeting:
        return qstrdup("NotAGreeting");
    case GreetingCheckResult::Kind::Handle:
        return qstrdup(QByteArray("Handle(" + QByteArray::number(result.handle) + ")").constData());
    case GreetingCheckResult::Kind::UnreadableHandle:
        return qstrdup(QByteArray("UnreadableHandle(" + QByteArray::number(result.handle) + ")").constData());
    }
    // Reached only for a kind outside the three cases.
    return qstrdup("?");
}

namespace {

// 23 bytes with the CR LF; withFirstHelloAt computes its padding from this size.
const QByteArray kDeclaration = "<?xml version=\"1.0\"?>\r\n";

QByteArray handleElement(const QByteArray &content)
{
    return "<Win32WindowHandle>" + content + "</Win32WindowHandle>";
}

QByteArray helloWith(const QByteArray &children)
{
    return "<Hello>" + children + "</Hello>";
}

// The declaration, then as many blanks as make the first "Hello" of body stand at
// position (counted from 1), then body.
QByteArray withFirstHelloAt(qsizetype position, const QByteArray &body)
{
    // Example: for position 42 and a body starting "<Hello", indexOf gives 1 and the padding is 42
    // - 1 - 23 - 1 = 17, so "Hello" starts at byte 41, which is position 42. A negative padding is
    // clamped to 0 and leaves Hello later than asked, which the position check in the test then
    // reports.
    const qsizetype padding = position - 1 - kDeclaration.size() - body.indexOf("Hello");
    return kDeclaration + QByteArray(std::max<qsizetype>(padding, 0), ' ') + body;
}

QByteArray greetingWithHandleText(const QByteArray &handleText)
{
    // The handle text goes in verbatim, so markup, entities and blanks in it reach the parser as
    // written.
    return withFirstHelloAt(42, helloWith(handleElement(handleText)));
}

QByteArray fileUrl(const QString &path)
{
    return "file://" + QFile::encodeName(path);
}

// Nested entities that would expand to ten to the power of ten "lol"s.
QByteArray billionLaughs()
{
    // l0 is "lol" and each further entity is ten references to the one before, so l10 would be
    // 10^10 copies.
    QByteArray dtd = "<!DOCTYPE Hello [<!ENTITY l0 \"lol\">";
    for (int level = 1; level <= 10; ++level) {
        const QByteArray previous = "&l" + QByteArray::number(level - 1) + ';';
        dtd += "<!ENTITY l" + QByteArray::number(level) + " \"" + previous.repeated(10) + "\">";
    }
    return withFirstHelloAt(42, dtd + "]>" + helloWith(handleElement("&l10;")));
}

// One plain entity of a few thousand characters referenced very many times: each
// reference stays below the per-entity limit, yet together they would expand to
// gigabytes.
QByteArray manyReferencesToOneLargeEntity(const QByteArray &where)
{
    // 4000 characters times 200000 references make 800 million characters, while the message
    // itself stays near 1 MB at 5 bytes per reference.
    const QByteArray dtd = "<!DOCTYPE Hello [<!ENTITY big \"" + QByteArray(4000, '7') + "\">]>";
    const QByteArray references = QByteArray("&big;").repeated(200'000);
    // The attribute row keeps a valid handle, so only the expansion in the root's attribute can
    // make it fail.
    if (where == "attribute")
        return withFirstHelloAt(42, dtd + "<Hello note=\"" + references + "\">" + handleElement("1") + "</Hello>");
    return withFirstHelloAt(42, dtd + helloWith(handleElement(references)));
}

// Lowers the soft address-space limit to what the process uses now plus headroom,
// so that a check that allocates without bound fails (the allocation throws)
// instead of taking the machine's memory. Restores the old limit when it ends.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(rlim_t headroomBytes)
    {
        if (getrlimit(RLIMIT_AS, &m_saved) != 0)
            return;
        const rlim_t inUse = addressSpaceInUse();
        // No cap is set when the limits cannot be read, when VmSize is unknown, or when the
        // current soft limit is already at or below the cap, since setting it would loosen rather
        // than tighten.
        if (inUse == 0 || (m_saved.rlim_cur != RLIM_INFINITY && m_saved.rlim_cur <= inUse + headroomBytes))
            return;
        rlimit capped = m_saved;
        // Only the soft limit moves and the hard limit stays, so the destructor can put the old
        // soft limit back.
        capped.rlim_cur = inUse + headroomBytes;
        m_active = setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~AddressSpaceCap()
    {
        // Restores only what the constructor actually changed.
        if (m_active)
            setrlimit(RLIMIT_AS, &m_saved);
    }
    AddressSpaceCap(const AddressSpaceCap &) = delete;
    AddressSpaceCap &operator=(const AddressSpaceCap &) = delete;

private:
    static rlim_t addressSpaceInUse()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmSize:"))
                return rlim_t(line.mid(7).trimmed().split(' ').value(0).toULongLong()) * 1024;
        }
        return 0;
    }

    rlimit m_saved{};
    bool m_active = false;
};

} // namespace

class GreetingCheckTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void decidesWhatTheMessageAsks_data();
    void decidesWhatTheMessageAsks();

private:
    // Holds handle.txt and handle.dtd for the external-entity rows for as long as the test object
    // lives.
    QTemporaryDir m_files;
};

void GreetingCheckTest::initTestCase()
{
    QVERIFY(m_files.isValid());
    // If any of these were read, the handle would come out as 1777.
    QFile handleText(m_files.filePath(QStringLiteral("handle.txt")));
    QVERIFY(handleText.open(QIODevice::WriteOnly));
    handleText.write("777");
    QFile handleDtd(m_files.filePath(QStringLiteral("handle.dtd")));
    QVERIFY(handleDtd.open(QIODevice::WriteOnly));
    handleDtd.write("<!ENTITY handle \"777\">");
}

void GreetingCheckTest::decidesWhatTheMessageAsks_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("helloAt");
    QTest::addColumn<GreetingCheckResult>("expected");

    // Expected values come from the result type's named constructors, and the comparison uses its
    // own equality.
    const auto notAGreeting = GreetingCheckResult::notAGreeting();
    const auto unreadable = GreetingCheckResult::unreadableHandle();
    const auto handle = [](qint32 value) { return GreetingCheckResult::withHandle(value); };

    // This declaration is 40 bytes, so "<Hello" starts at index 40 and "Hello" stands at position
    // 42.
    const QByteArray properGreeting = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                      "<Hello><Win32WindowHandle>123</Win32WindowHandle></Hello>";
    QTest::newRow("proper greeting") << properGreeting << 42 << handle(123);
    QTest::newRow("proper greeting ending in CR LF") << properGreeting + "\r\n" << 42 << handle(123);
    QTest::newRow("greeting with further children")
        << withFirstHelloAt(42, helloWith(handleElement("987654") + "<Server>QIRO server</Server>")) << 42
        << handle(987654);

    // Where the first "Hello" stands.
    const QByteArray greeting = helloWith(handleElement("123"));
    // 40 and 60 fail while 41 and 59 pass, so the rows pin the accepted position of the first
    // Hello to 41 through 59.
    QTest::newRow("Hello first at 40") << withFirstHelloAt(40, greeting) << 40 << notAGreeting;
    QTest::newRow("Hello first at 41") << withFirstHelloAt(41, greeting) << 41 << handle(123);
    QTest::newRow("Hello first at 59") << withFirstHelloAt(59, greeting) << 59 << handle(123);
    QTest::newRow("Hello first at 60") << withFirstHelloAt(60, greeting) << 60 << notAGreeting;
    // The comment's Hello comes first, at position 28 (23 bytes of declaration plus "<!--"), so
    // the message is refused although a proper root follows.
    QTest::newRow("earlier Hello in a comment counts")
        << kDeclaration + "<!--Hello-->     " + greeting << 28 << notAGreeting;
    // Here the comment's Hello is at 45, inside the range, and the root's Hello at 84 is outside
    // it; only the first Hello's position is checked, so the handle is read.
    QTest::newRow("Hello in a comment at 45, root Hello after 60")
        << withFirstHelloAt(45, "<!--Hello-->" + QByteArray(30, ' ') + greeting) << 45 << handle(123);
    QTest::newRow("no Hello") << kDeclaration + "<Welcome>" + handleElement("123") + "</Welcome>" << 0 << notAGreeting;
    QTest::newRow("empty message") << QByteArray() << 0 << notAGreeting;

    // The root and its children.
    QTest::newRow("root named otherwise, Hello nested")
        << withFirstHelloAt(42, "<Welcome>" + greeting + "</Welcome>") << 42 << notAGreeting;
    QTest::newRow("root hello in lower case")
        << withFirstHelloAt(42, "<!--Hello--><hello>" + handleElement("123") + "</hello>") << 42 << notAGreeting;
    QTest::newRow("root Hello with a prefix")
        << withFirstHelloAt(42, "<q:Hello xmlns:q=\"urn:q\">" + handleElement("123") + "</q:Hello>") << 42
        << notAGreeting;
    QTest::newRow("undeclared prefix on another child is well-formed")
        << withFirstHelloAt(42, helloWith(handleElement("123") + "<x:Server/>")) << 42 << handle(123);
    QTest::newRow("empty root Hello") << withFirstHelloAt(42, "<Hello/>") << 42 << notAGreeting;
    QTest::newRow("no handle child") << withFirstHelloAt(42, helloWith("<Server>123</Server>")) << 42 << notAGreeting;
    QTest::newRow("handle as a grandchild")
        << withFirstHelloAt(42, helloWith("<Server>" + handleElement("123") + "</Server>")) << 42 << notAGreeting;
    QTest::newRow("handle name in another case")
        << withFirstHelloAt(42, helloWith("<win32windowhandle>123</win32windowhandle>")) << 42 << notAGreeting;
    // Only direct children of the root are searched, so the grandchild's 5 is passed over for the
    // child's 6.
    QTest::newRow("grandchild handle before the child handle")
        << withFirstHelloAt(42, helloWith("<Server>" + handleElement("5") + "</Server>" + handleElement("6"))) << 42
        << handle(6);
    QTest::newRow("two handles, first wins")
        << withFirstHelloAt(42, helloWith(handleElement("7") + handleElement("8"))) << 42 << handle(7);
    // The first handle decides even when it cannot be read, and the readable second one is not
    // tried.
    QTest::newRow("first of two handles unreadable")
        << withFirstHelloAt(42, helloWith(handleElement("seven") + handleElement("8"))) << 42 << unreadable;

    // The handle element's text.
    QTest::newRow("text of the handle's child elements left out")
        << greetingWithHandleText("12<Digits>34</Digits>") << 42 << handle(12);
    QTest::newRow("empty handle") << withFirstHelloAt(42, helloWith("<Win32WindowHandle/>")) << 42 << unreadable;
    QTest::newRow("leading blanks") << greetingWithHandleText("   42") << 42 << handle(42);
    QTest::newRow("trailing blank") << greetingWithHandleText("42 ") << 42 << unreadable;
    // The rows expect whitespace runs folded to one space unless xml:space preserves them.
    // "\n\t42" becomes " 42" and is accepted, while "\n    42\n  " becomes " 42 " and is refused
    // for its trailing blank.
    QTest::newRow("newline and tab before the digits fold into one blank")
        << greetingWithHandleText("\n\t42") << 42 << handle(42);
    QTest::newRow("newline-indented handle folds to a trailing blank")
        << greetingWithHandleText("\n    42\n  ") << 42 << unreadable;
    QTest::newRow("xml:space preserve keeps the newline")
        << withFirstHelloAt(42, helloWith("<Win32WindowHandle xml:space=\"preserve\">\n42</Win32WindowHandle>")) << 42
        << unreadable;
    QTest::newRow("xml:space preserve on the root is inherited")
        << withFirstHelloAt(42, "<Hello xml:space=\"preserve\">" + handleElement("\n42") + "</Hello>") << 42
        << unreadable;
    QTest::newRow("xml:space default under a preserving root folds")
        << withFirstHelloAt(42, "<Hello xml:space=\"preserve\"><Win32WindowHandle xml:space=\"default\">\n42"
                                "</Win32WindowHandle></Hello>")
        << 42 << handle(42);
    // Both the $ and the 0x prefix read hexadecimal; 0x1A2B is 6699.
    QTest::newRow("dollar hex") << greetingWithHandleText("$1A2B") << 42 << handle(0x1a2b);
    QTest::newRow("0x hex") << greetingWithHandleText("0x1a2b") << 42 << handle(0x1a2b);
    QTest::newRow("negative") << greetingWithHandleText("-17") << 42 << handle(-17);
    // One past the largest 32-bit value is refused, while the smallest, -2147483648, is accepted.
    QTest::newRow("overflow") << greetingWithHandleText("2147483648") << 42 << unreadable;
    QTest::newRow("smallest") << greetingWithHandleText("-2147483648") << 42
                              << handle(std::numeric_limits<qint32>::min());
    // A comment or processing instruction between two text parts joins them with a blank, giving
    // "1 2", which is not a number; a comment before all the text adds nothing.
    QTest::newRow("text, comment, text joined by a blank") << greetingWithHandleText("1<!--c-->2") << 42 << unreadable;
    QTest::newRow("comment before the digits") << greetingWithHandleText("<!--c-->42") << 42 << handle(42);
    QTest::newRow("text, instruction, text joined by a blank")
        << greetingWithHandleText("1<?note x?>2") << 42 << unreadable;
    // CDATA is taken as written and not folded, so its leading newline makes the handle
    // unreadable.
    QTest::newRow("CDATA handle") << greetingWithHandleText("<![CDATA[123]]>") << 42 << handle(123);
    QTest::newRow("CDATA keeps its newline") << greetingWithHandleText("<![CDATA[\n123]]>") << 42 << unreadable;
    QTest::newRow("text and CDATA joined by a blank") << greetingWithHandleText("1<![CDATA[2]]>") << 42 << unreadable;
    // &#52; is '4' and &#x32; is '2', giving 42.
    QTest::newRow("character references") << greetingWithHandleText("&#52;&#x32;") << 42 << handle(42);
    QTest::newRow("internal entity") << withFirstHelloAt(42, "<!DOCTYPE Hello [<!ENTITY handle \"4711\">]>" +
                                                                 helloWith(handleElement("&handle;")))
                                     << 42 << handle(4711);

    // Not well-formed anywhere: not a greeting.
    QTest::newRow("unclosed root") << withFirstHelloAt(42, "<Hello>" + handleElement("1")) << 42 << notAGreeting;
    // Any well-formedness error, even one after the handle, makes the whole message not a
    // greeting.
    QTest::newRow("mismatched end tag") << withFirstHelloAt(42, "<Hello>" + handleElement("1") + "</Hallo>") << 42
                                        << notAGreeting;
    QTest::newRow("broken after the handle")
        << withFirstHelloAt(42, helloWith(handleElement("1") + "<Server>")) << 42 << notAGreeting;
    QTest::newRow("text after the root") << withFirstHelloAt(42, greeting + "junk") << 42 << notAGreeting;
    QTest::newRow("second root") << withFirstHelloAt(42, greeting + "<Hello/>") << 42 << notAGreeting;
    // An undeclared entity is a well-formedness error, not an empty text.
    QTest::newRow("undeclared entity") << greetingWithHandleText("&handle;") << 42 << notAGreeting;

    // Outside input: nothing is fetched, nothing expands without bound.
    const QByteArray handleTextUrl = fileUrl(m_files.filePath(QStringLiteral("handle.txt")));
    const QByteArray handleDtdUrl = fileUrl(m_files.filePath(QStringLiteral("handle.dtd")));
    // The entity is declared, so the message stays well-formed; the reference just adds no text,
    // leaving "1".
    QTest::newRow("external entity not fetched")
        << withFirstHelloAt(42, "<!DOCTYPE Hello [<!ENTITY handle SYSTEM \"" + handleTextUrl + "\">]>" +
                                    helloWith(handleElement("1&handle;")))
        << 42 << handle(1);
    QTest::newRow("external DTD not fetched") << withFirstHelloAt(42, "<!DOCTYPE Hello SYSTEM \"" + handleDtdUrl +
                                                                          "\">" + helloWith(handleElement("1&handle;")))
                                              << 42 << handle(1);
    QTest::newRow("external parameter entity not fetched")
        << withFirstHelloAt(42, "<!DOCTYPE Hello [<!ENTITY % definitions SYSTEM \"" + handleDtdUrl +
                                    "\"> %definitions;]>" + helloWith(handleElement("1&handle;")))
        << 42 << handle(1);
    // With only the unfetched entity as content, the handle text is empty and so unreadable.
    QTest::newRow("entity on /etc/passwd not fetched")
        << withFirstHelloAt(42, "<!DOCTYPE Hello [<!ENTITY secret SYSTEM \"file:///etc/passwd\">]>" +
                                    helloWith(handleElement("&secret;")))
        << 42 << unreadable;
    // The rows expect an expansion that grows too far to end the whole check as not a greeting,
    // rather than as an unreadable handle.
    QTest::newRow("billion laughs") << billionLaughs() << 42 << notAGreeting;
    QTest::newRow("one large entity referenced in the handle 200000 times")
        << manyReferencesToOneLargeEntity("handle") << 42 << notAGreeting;
    QTest::newRow("one large entity referenced in an attribute 200000 times")
        << manyReferencesToOneLargeEntity("attribute") << 42 << notAGreeting;
}

void GreetingCheckTest::decidesWhatTheMessageAsks()
{
    QFETCH(QByteArray, message);
    QFETCH(int, helloAt);
    QFETCH(GreetingCheckResult, expected);

    // The row is built as intended: its first "Hello" stands where it says.
    QCOMPARE(message.indexOf("Hello") + 1, helloAt);

    GreetingCheckResult result;
    {
        // Far more than any of these messages needs when handled in proportion to
        // its size, far less than an unbounded expansion would take.
        const AddressSpaceCap cap(rlim_t(1) << 30);
        // The cap covers only this call; the block ends it before the comparison.
        result = checkGreeting(message);
    }
    QCOMPARE(result, expected);
}

// No application object is needed, since the check is a direct call.
QTEST_APPLESS_MAIN(GreetingCheckTest)
#include "tst_greetingcheck.moc"
