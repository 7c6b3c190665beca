/*
 * Builds and caches QTextLayouts for a TextStore's paragraphs, keyed by paragraph index, and tells
 * Paragraphs how many lines each one it lays out takes. A font or width change drops every layout
 * and resets Paragraphs' characters per line and measurements. An input method's composition is
 * kept apart and spliced into its paragraph's layout, with toLayoutPosition and fromLayoutPosition
 * turning positions between store and layout. paragraphsChanged has to hear of each change to the
 * paragraphs, or cached layouts keep stale indices.
 */
#include "ParagraphLayouts.h"

#include "ShownText.h"
#include "TextStore.h"

#include <QFontMetricsF>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace {

// Layouts kept at most; a screen needs a handful, a tall one a few dozen.
constexpr std::size_t kMaxLayouts = 192;

// Tab stops as a plain text box has them.
constexpr qreal kTabStopDistance = 80;

} // namespace

ParagraphLayouts::ParagraphLayouts(const TextStore &store, Paragraphs &paragraphs)
    : m_store(store), m_paragraphs(paragraphs)
{
}

void ParagraphLayouts::setFont(const QFont &font, QPaintDevice *device)
{
    m_font = font;
    m_device = device;
    const QFontMetricsF metrics(font, device);
    // Rounded up to whole pixels and at least 1, so lines placed at multiples of it never overlap.
    m_lineHeight = std::max(1, int(std::ceil(metrics.lineSpacing())));
    // At least 1, so charactersPerLine never divides by zero.
    m_averageCharacterWidth = std::max<qreal>(1, metrics.averageCharWidth());
    clear();
    m_paragraphs.setCharactersPerLine(charactersPerLine());
    m_paragraphs.forgetMeasurements();
}

void ParagraphLayouts::setWidth(qreal width)
{
    width = std::max<qreal>(width, 1);
    // An unchanged width keeps every layout; only a real change drops them.
    if (width == m_width)
        return;
    m_width = width;
    clear();
    m_paragraphs.setCharactersPerLine(charactersPerLine());
    m_paragraphs.forgetMeasurements();
}

qsizetype ParagraphLayouts::charactersPerLine() const
{
    // An estimate from the average width: 640 pixels at 8 a character gives 80, and a width
    // narrower than one character still gives 1.
    return std::max<qsizetype>(1, qsizetype(m_width / m_averageCharacterWidth));
}

void ParagraphLayouts::setPreedit(qsizetype paragraph, qsizetype position, const QString &text,
                                  const QList<QTextLayout::FormatRange> &formats)
{
    // The paragraph that held the previous composition is laid out again without it.
    if (m_preeditParagraph >= 0)
        m_layouts.erase(m_preeditParagraph);
    m_preeditParagraph = paragraph;
    m_preeditPosition = position;
    m_preeditText = text;
    m_preeditFormats = formats;
    m_layouts.erase(paragraph);
}

void ParagraphLayouts::clearPreedit()
{
    if (m_preeditParagraph < 0)
        return;
    m_layouts.erase(m_preeditParagraph);
    m_preeditParagraph = -1;
    m_preeditText.clear();
    m_preeditFormats.clear();
}

std::shared_ptr<QTextLayout> ParagraphLayouts::build(qsizetype paragraph) const
{
    QString text = shownText(m_store.text(m_paragraphs.start(paragraph), m_paragraphs.shownLength(paragraph)));
    // Line breaks inside a paragraph are forced breaks of its layout; the
    // characters and their positions stay as they are.
    std::replace(text.begin(), text.end(), QChar(u'\n'), QChar(QChar::LineSeparator));

    auto layout = std::make_shared<QTextLayout>(text, m_font, m_device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(kTabStopDistance);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    if (paragraph == m_preeditParagraph) {
        layout->setPreeditArea(int(m_preeditPosition), m_preeditText);
        layout->setFormats(m_preeditFormats);
    }
    layout->beginLayout();
    int lines = 0;
    // Each line takes the full width and sits one line height below the last, so every line is as
    // tall as the others whatever its characters.
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(m_width);
        line.setPosition(QPointF(0, qreal(lines) * m_lineHeight));
        ++lines;
    }
    layout->endLayout();
    // At least one line is reported, even if the layout made none.
    m_paragraphs.setMeasuredLines(paragraph, std::max(lines, 1));
    return layout;
}

std::shared_ptr<const QTextLayout> ParagraphLayouts::layout(qsizetype paragraph)
{
    auto found = m_layouts.find(paragraph);
    if (found == m_layouts.end()) {
        // A full cache first drops the layouts more than 48 paragraphs from this one, which leaves
        // at most 97, before the new one is added.
        if (m_layouts.size() >= kMaxLayouts)
            trimAround(paragraph);
        found = m_layouts.emplace(paragraph, build(paragraph)).first;
    }
    return found->second;
}

void ParagraphLayouts::paragraphsChanged(const Paragraphs::Change &change)
{
    if (change.removed == 0 && change.added == 0)
        return;
    // Layouts before the change keep their index, those in the removed range are dropped, and
    // those after move by the difference: removing 2 and adding 5 at paragraph 10 drops 10 and 11
    // and moves 12 to 15.
    const qsizetype shift = change.added - change.removed;
    std::unordered_map<qsizetype, std::shared_ptr<QTextLayout>> kept;
    for (auto &[index, layout] : m_layouts) {
        if (index < change.first)
            kept.emplace(index, std::move(layout));
        else if (index >= change.first + change.removed)
            kept.emplace(index + shift, std::move(layout));
    }
    m_layouts = std::move(kept);
    // The composition's paragraph moves the same way as the cached layouts.
    if (m_preeditParagraph >= change.first + change.removed)
        m_preeditParagraph += shift;
    else if (m_preeditParagraph >= change.first)
        m_preeditParagraph = -1; // the text under the composition changed: the caller sets it again
}

void ParagraphLayouts::clear()
{
    m_layouts.clear();
}

void ParagraphLayouts::trimAround(qsizetype paragraph)
{
    if (m_layouts.size() < kMaxLayouts)
        return;
    // A quarter of the cache's size, 48 paragraphs either side of `paragraph`.
    const qsizetype reach = qsizetype(kMaxLayouts / 4);
    std::erase_if(m_layouts, [&](const auto &entry) { return std::abs(entry.first - paragraph) > reach; });
}

int ParagraphLayouts::toLayoutPosition(qsizetype paragraph, qsizetype position) const
{
    // Positions after the composition's start move past its text in the layout: with 3 characters
    // composed at 5, position 7 is 10 in the layout, while 5 itself stays before the composition.
    if (paragraph == m_preeditParagraph && position > m_preeditPosition)
        position += m_preeditText.size();
    return int(position);
}

qsizetype ParagraphLayouts::fromLayoutPosition(qsizetype paragraph, int position) const
{
    if (paragraph != m_preeditParagraph || position <= m_preeditPosition)
        return position;
    // A position inside the composition maps back to where it starts: with 3 characters at 5,
    // layout position 7 gives 5 and 10 gives 7.
    return std::max<qsizetype>(m_preeditPosition, position - m_preeditText.size());
}
