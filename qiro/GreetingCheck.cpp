#include "GreetingCheck.h"

#include "WindowHandleText.h"

#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

constexpr qsizetype kFirstGreetingPosition = 41;
constexpr qsizetype kLastGreetingPosition = 59;

// Qt's expansion limit bounds the characters that one top-level entity reference may
// add, nested references included. Each reference takes at least three characters
// of the message ("&a;"), so scaling the limit down for long messages bounds what
// all references together may add to this budget.
constexpr qint64 kEntityExpansionBudget = 4 * 1024 * 1024;
constexpr qint64 kLargestEntityExpansion = 4096;

int entityExpansionLimitFor(qsizetype messageSize)
{
    const qint64 mostReferences = std::max<qint64>(1, messageSize / 3);
    return int(std::min(kLargestEntityExpansion, kEntityExpansionBudget / mostReferences));
}

bool isXmlWhiteSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

QString withWhiteSpaceFolded(QStringView text)
{
    QString folded;
    folded.reserve(text.size());
    bool inWhiteSpace = false;
    for (const QChar c : text) {
        if (isXmlWhiteSpace(c)) {
            if (!inWhiteSpace)
                folded += u' ';
            inWhiteSpace = true;
        } else {
            folded += c;
            inWhiteSpace = false;
        }
    }
    return folded;
}

QStringView withoutBlanksAndControls(QStringView name)
{
    while (!name.isEmpty() && name.front().unicode() <= 0x20)
        name = name.sliced(1);
    while (!name.isEmpty() && name.back().unicode() <= 0x20)
        name.chop(1);
    return name;
}

// Whether an element folds the white space in its character data: its own
// xml:space decides, and without one it does as its parent does.
bool foldsWhiteSpace(const QXmlStreamAttributes &attributes, bool parentFolds)
{
    const QStringView space = attributes.value(QLatin1StringView("xml:space"));
    if (space == u"preserve")
        return false;
    if (space == u"default")
        return true;
    return parentFolds;
}

// The text of one element: the values of its text and CDATA children in order,
// joined by single blanks. Text in its child elements is not part of it. Text the
// reader delivers in several pieces with nothing in between is one text child.
class ElementText {
public:
    explicit ElementText(bool foldWhiteSpace) : m_foldWhiteSpace(foldWhiteSpace) {}

    void addTextPiece(QStringView piece) { m_pendingText += piece; }

    void addCdata(QStringView cdata)
    {
        endTextChild();
        addChildValue(cdata);
    }

    // Anything else between text pieces (an element, a comment, ...) ends a text child.
    void endTextChild()
    {
        if (m_pendingText.isEmpty())
            return;
        addChildValue(m_foldWhiteSpace ? withWhiteSpaceFolded(m_pendingText) : m_pendingText);
        m_pendingText.clear();
    }

    QString take()
    {
        endTextChild();
        return std::move(m_text);
    }

private:
    void addChildValue(QStringView value)
    {
        if (m_hasChildValue)
            m_text += u' ';
        m_text += value;
        m_hasChildValue = true;
    }

    bool m_foldWhiteSpace;
    bool m_hasChildValue = false;
    QString m_pendingText;
    QString m_text;
};

// Reads the whole message, keeping only the text of the root's first
// Win32WindowHandle child. No value when the message is not well-formed, the root
// is not Hello, or the root has no such child.
std::optional<QString> handleTextOfGreeting(const QByteArray &message)
{
    QXmlStreamReader reader(message);
    // Names are compared as written, prefix and all.
    reader.setNamespaceProcessing(false);
    reader.setEntityExpansionLimit(entityExpansionLimitFor(message.size()));

    int depth = 0;
    bool rootFoldsWhiteSpace = true;
    std::optional<ElementText> handleBeingRead;
    std::optional<QString> handleText;

    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (handleBeingRead && !(token == QXmlStreamReader::Characters && depth == 2)) {
            if (token == QXmlStreamReader::EndElement && depth == 2) {
                handleText = handleBeingRead->take();
                handleBeingRead.reset();
            } else {
                handleBeingRead->endTextChild();
            }
        }

        switch (token) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1) {
                if (withoutBlanksAndControls(reader.qualifiedName()) != u"Hello")
                    return std::nullopt;
                rootFoldsWhiteSpace = foldsWhiteSpace(reader.attributes(), true);
            } else if (depth == 2 && !handleText && !handleBeingRead &&
                       reader.qualifiedName() == u"Win32WindowHandle") {
                handleBeingRead.emplace(foldsWhiteSpace(reader.attributes(), rootFoldsWhiteSpace));
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (handleBeingRead && depth == 2) {
                if (reader.isCDATA())
                    handleBeingRead->addCdata(reader.text());
                else
                    handleBeingRead->addTextPiece(reader.text());
            }
            break;
        default:
            break;
        }
    }
    // The handle counts only if everything after it is well-formed too.
    if (reader.hasError())
        return std::nullopt;
    return handleText;
}

// Where the first "Hello" starts, counted from 1, if it starts by the last
// position a greeting's may; 0 otherwise. Every message is looked at so, on
// the library's thread as it arrives: the rest of a long message never is,
// and memchr finds each 'H' at the speed of memory.
qsizetype firstHelloPosition(const QByteArray &message)
{
    constexpr QByteArrayView hello("Hello");
    const char *const begin = message.constData();
    const char *const end = begin + std::min(message.size(), kLastGreetingPosition - 1 + hello.size());
    for (const char *at = begin; end - at >= hello.size(); ++at) {
        at = static_cast<const char *>(std::memchr(at, 'H', std::size_t(end - at) - std::size_t(hello.size() - 1)));
        if (!at)
            return 0;
        if (std::memcmp(at + 1, hello.data() + 1, std::size_t(hello.size() - 1)) == 0)
            return at - begin + 1;
    }
    return 0;
}

} // namespace

GreetingCheckResult checkGreeting(const QByteArray &message)
{
    const qsizetype helloPosition = firstHelloPosition(message);
    if (helloPosition < kFirstGreetingPosition || helloPosition > kLastGreetingPosition)
        return GreetingCheckResult::notAGreeting();

    const std::optional<QString> handleText = handleTextOfGreeting(message);
    if (!handleText)
        return GreetingCheckResult::notAGreeting();

    if (const std::optional<qint32> handle = windowHandleFromText(*handleText))
        return GreetingCheckResult::withHandle(*handle);
    return GreetingCheckResult::unreadableHandle();
}
