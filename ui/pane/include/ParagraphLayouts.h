#pragma once

#include "Paragraphs.h"

#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <unordered_map>

class TextStore;
class QPaintDevice;

// Laid-out paragraphs of a pane, made when they are needed and kept while they
// stay near the view. Laying a paragraph out measures its height, which goes
// back into the paragraphs' estimates. Every visual line is one line height
// tall; a layout's lines stand at multiples of it.
class ParagraphLayouts {
public:
    ParagraphLayouts(const TextStore &store, Paragraphs &paragraphs);

    void setFont(const QFont &font, QPaintDevice *device);
    // The width lines wrap at; a new width forgets every layout.
    void setWidth(qreal width);
    qreal width() const { return m_width; }
    int lineHeight() const { return m_lineHeight; }
    // Characters of average width that fit on one line, for the estimates.
    qsizetype charactersPerLine() const;

    // The input method's text being composed at `position` of `paragraph`.
    void setPreedit(qsizetype paragraph, qsizetype position, const QString &text,
                    const QList<QTextLayout::FormatRange> &formats);
    void clearPreedit();
    bool hasPreedit() const { return m_preeditParagraph >= 0; }
    qsizetype preeditParagraph() const { return m_preeditParagraph; }
    qsizetype preeditPosition() const { return m_preeditPosition; }
    qsizetype preeditLength() const { return m_preeditText.size(); }

    // The laid-out paragraph.
    std::shared_ptr<const QTextLayout> layout(qsizetype paragraph);

    // Positions in a paragraph's text and in its layout differ only after an
    // input method's composition, which the layout shows in the text's midst.
    int toLayoutPosition(qsizetype paragraph, qsizetype position) const;
    qsizetype fromLayoutPosition(qsizetype paragraph, int position) const;

    // The division changed; layouts of replaced paragraphs go, the rest follow.
    void paragraphsChanged(const Paragraphs::Change &change);
    void clear();
    // Keeps at most a bounded number of layouts, those nearest `paragraph`.
    void trimAround(qsizetype paragraph);

private:
    std::shared_ptr<QTextLayout> build(qsizetype paragraph) const;

    const TextStore &m_store;
    Paragraphs &m_paragraphs;
    QFont m_font;
    QPaintDevice *m_device = nullptr;
    qreal m_width = 400;
    int m_lineHeight = 16;
    qreal m_averageCharacterWidth = 7;
    std::unordered_map<qsizetype, std::shared_ptr<QTextLayout>> m_layouts;

    qsizetype m_preeditParagraph = -1;
    qsizetype m_preeditPosition = 0;
    QString m_preeditText;
    QList<QTextLayout::FormatRange> m_preeditFormats;
};
