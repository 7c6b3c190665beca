/*
 * Reads a start tag into an outline node: its name, content start, end if it closes itself, and a
 * label from its id or else its name attribute. Text is read in a window of at most kLongItem
 * units from the '<', clipped to the checked outline; when the tag or a value runs past it, the
 * outline's long items give the tag's end and where a label value starts, which valueAt reads from
 * the text directly. Shown values pass through shownValue and are cut near kShownLength units.
 */
#include "StartTagText.h"

#include <algorithm>

namespace replies {

namespace {

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// An attribute value as a tester reads it: references to the predefined
// entities and to characters resolved, line breaks and tabs as spaces (as the
// parser normalizes them), other references as written.
QString shownValue(QStringView raw)
{
    QString shown;
    shown.reserve(raw.size());
    // The kShownLength limit bounds the copy of a huge value; a resolved reference can pass it by
    // a unit or two.
    for (qsizetype i = 0; i < raw.size() && shown.size() < kShownLength; ++i) {
        const QChar c = raw[i];
        if (c == u'&') {
            const qsizetype semicolon = raw.indexOf(u';', i + 1);
            // A reference needs a non-empty name and its ';' within 12 units of the '&'; otherwise
            // the '&' is shown as written.
            if (semicolon > i + 1 && semicolon - i <= 12) {
                const QStringView name = raw.sliced(i + 1, semicolon - i - 1);
                char32_t resolved = 0;
                if (name == u"lt")
                    resolved = '<';
                else if (name == u"gt")
                    resolved = '>';
                else if (name == u"amp")
                    resolved = '&';
                else if (name == u"quot")
                    resolved = '"';
                else if (name == u"apos")
                    resolved = '\'';
                else if (name.startsWith(u'#')) {
                    bool ok = false;
                    const uint value =
                        name.startsWith(u"#x") ? name.sliced(2).toUInt(&ok, 16) : name.sliced(1).toUInt(&ok, 10);
                    // Zero and values beyond the Unicode range stay as written.
                    if (ok && value > 0 && value <= 0x10FFFF)
                        resolved = value;
                }
                // Unknown names leave resolved at 0 and are shown unit by unit; a resolved one
                // skips i to its ';'.
                if (resolved != 0) {
                    shown += QString::fromUcs4(&resolved, 1);
                    i = semicolon;
                    continue;
                }
            }
        }
        shown += isSpace(c) ? QChar(u' ') : c;
    }
    return shown;
}

} // namespace

StartTagText::StartTagText(const ReplyText &text, const ReplyOutline *outline, std::int64_t outlineEnd)
    : m_text(text), m_outline(outline), m_outlineEnd(outlineEnd)
{
}

QString StartTagText::textOf(std::int64_t from, std::int64_t to) const
{
    QString text;
    if (to <= from)
        return text;
    text.reserve(to - from);
    for (const TextRun &run : m_text.runs(from, to)) {
        if (run.latin1)
            text += QLatin1StringView(reinterpret_cast<const char *>(run.latin1), run.length);
        else
            text += QStringView(run.utf16, run.length);
    }
    return text;
}

QString StartTagText::valueAt(std::int64_t afterQuote) const
{
    // Starts at the opening quote; the next matching quote ends the value, or the window's end
    // does when none comes.
    const QString text = textOf(afterQuote - 1, std::min(afterQuote + kShownLength + 1, m_outlineEnd));
    if (text.isEmpty())
        return {};
    const qsizetype end = text.indexOf(text[0], 1);
    return shownValue(QStringView(text).sliced(1, (end < 0 ? text.size() : end) - 1));
}

const ReplyOutline::LongItem *StartTagText::longItemAt(std::int64_t begin) const
{
    if (!m_outline)
        return nullptr;
    const auto &items = m_outline->longItems;
    // longItems is searched as sorted by begin; only an item starting exactly at begin counts.
    const auto found =
        std::lower_bound(items.begin(), items.end(), begin,
                         [](const ReplyOutline::LongItem &item, std::int64_t at) { return item.begin < at; });
    return found != items.end() && found->begin == begin ? &*found : nullptr;
}

std::optional<OutlineNode> StartTagText::read(std::int64_t begin, std::int64_t tagEnd, bool selfClosing,
                                              std::uint32_t depth) const
{
    // A known tagEnd clips the window to the tag's '>'.
    std::int64_t windowEnd = std::min(begin + kLongItem, m_outlineEnd);
    if (tagEnd >= 0)
        windowEnd = std::min(windowEnd, tagEnd + 1);
    const QString t = textOf(begin, windowEnd);
    const qsizetype n = t.size();
    if (n < 2 || t[0] != u'<')
        return std::nullopt;

    qsizetype i = 1;
    // Only the first kShownLength units of the element name are kept.
    while (i < n && !isSpace(t[i]) && t[i] != u'/' && t[i] != u'>')
        ++i;
    OutlineNode node;
    node.begin = begin;
    node.depth = depth;
    node.name = t.mid(1, std::min<qsizetype>(i - 1, kShownLength));

    std::optional<QString> id;
    std::optional<QString> name;
    qsizetype closedAt = -1;
    // An attribute without '=' or a quoted value is passed over; a value whose closing quote lies
    // past the window ends the walk.
    while (i < n) {
        while (i < n && isSpace(t[i]))
            ++i;
        if (i >= n)
            break;
        if (t[i] == u'>') {
            closedAt = i;
            break;
        }
        if (t[i] == u'/') {
            ++i;
            continue;
        }
        const qsizetype nameBegin = i;
        while (i < n && !isSpace(t[i]) && t[i] != u'=' && t[i] != u'>' && t[i] != u'/')
            ++i;
        const QStringView attribute = QStringView(t).sliced(nameBegin, i - nameBegin);
        while (i < n && isSpace(t[i]))
            ++i;
        if (i >= n || t[i] != u'=')
            continue;
        ++i;
        while (i < n && isSpace(t[i]))
            ++i;
        if (i >= n || (t[i] != u'"' && t[i] != u'\''))
            continue;
        const QChar quote = t[i++];
        const qsizetype valueBegin = i;
        const qsizetype valueEnd = t.indexOf(quote, valueBegin);
        // Only the first id and the first name attribute are kept.
        const bool wanted = (attribute == u"id" && !id) || (attribute == u"name" && !name);
        if (wanted) {
            // A value cut by the window's end is read again by valueAt, which reads past the
            // window.
            const QString value = valueEnd >= 0 ? shownValue(QStringView(t).sliced(valueBegin, valueEnd - valueBegin))
                                                : valueAt(begin + valueBegin);
            (attribute == u"id" ? id : name) = value;
        }
        if (valueEnd < 0)
            break;
        i = valueEnd + 1;
    }

    const ReplyOutline::LongItem *item = nullptr;
    // With tagEnd unknown, the first '>' outside a value ends the tag, self-closing if '/'
    // precedes it; a tag running past the window needs a start-tag long item or yields no node.
    if (tagEnd < 0) {
        if (closedAt >= 0) {
            tagEnd = begin + closedAt;
            selfClosing = closedAt > 0 && t[closedAt - 1] == u'/';
        } else {
            item = longItemAt(begin);
            using Kind = ReplyOutline::LongItem::Kind;
            if (!item || (item->kind != Kind::StartTag && item->kind != Kind::EmptyElementTag))
                return std::nullopt; // the tag does not end within the outline
            tagEnd = item->end - 1;
            selfClosing = item->kind == Kind::EmptyElementTag;
        }
    } else if (tagEnd + 1 > windowEnd) {
        item = longItemAt(begin);
    }

    node.contentBegin = tagEnd + 1;
    // A tag with content keeps end -1, since its end tag is not read here.
    node.end = selfClosing ? tagEnd + 1 : -1;
    // An id wins: an id in the window, then an id the long item records, then a name in the
    // window, then the long item's other label.
    if (id)
        node.label = *id;
    else if (item && item->label >= 0 && item->labelIsId)
        node.label = valueAt(item->label);
    else if (name)
        node.label = *name;
    else if (item && item->label >= 0)
        node.label = valueAt(item->label);
    return node;
}

} // namespace replies
