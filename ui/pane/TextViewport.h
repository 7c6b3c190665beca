#pragma once

#include "PacedAction.h"
#include "Paragraphs.h"
#include "TextNavigation.h"
#include "TextPaneAccessible.h"

#include <QBasicTimer>
#include <QColor>
#include <QRect>

#include <vector>

class ParagraphLayouts;
class QAbstractScrollArea;
class QPaintEvent;
class QPoint;
class QTimerEvent;
class TextDocument;
class TextStore;

// What a pane shows of its text: where the view stands (the paragraph and
// visual line at its top, or following the end), the scroll bar, where each
// character stands, and the painting of the text, the selection and the carets.
//
// The view is anchored at a visual line, not a pixel: the scroll bar counts the
// lines of the whole text, estimated until they are laid out, so only what is
// in view is ever laid out.
class TextViewport final : public TextPaneAccessible::View {
public:
    TextViewport(QAbstractScrollArea &pane, const TextDocument &document, ParagraphLayouts &layouts,
                 TextNavigation &navigation);

    // Pixels wide the caret is drawn, and the mark where a drop would go.
    static constexpr int kCaretWidth = 1;
    static constexpr int kDropCaretWidth = 2;

    // ---- Where the view stands ------------------------------------------

    qsizetype topParagraph() const { return m_topParagraph; }
    qsizetype topLine() const { return m_topLine; }
    bool isFollowingEnd() const { return m_followEnd; }
    // The character at the top of the view, or -1 while the view follows the end.
    qsizetype topCharacter();
    // The store's [position, position + removed) became `inserted` characters
    // and the paragraphs changed so; what stood at the top (`topCharacter`)
    // stays there, unless the view follows the end.
    void textReplaced(const Paragraphs::Change &change, qsizetype position, qsizetype removed, qsizetype inserted,
                      qsizetype topCharacter);
    // A new text: the view starts at its top and follows the end.
    void textReset();

    void ensureVisible(qsizetype position) override;
    void scrollByLines(qsizetype lines);
    qsizetype visibleLines() const;
    // The scroll bar, from the lines before the top and the lines of the whole.
    void syncScrollBar();
    // While a hold lives the scroll bar stays as it is; it is brought up to
    // date once the last hold goes. A key that moves the caret and scrolls
    // holds it, so that assistive tools hear of the caret first.
    class ScrollBarHold {
    public:
        explicit ScrollBarHold(TextViewport &view) : m_view(view) { ++m_view.m_scrollBarHolds; }
        ~ScrollBarHold();
        ScrollBarHold(const ScrollBarHold &) = delete;
        ScrollBarHold &operator=(const ScrollBarHold &) = delete;

    private:
        TextViewport &m_view;
    };
    [[nodiscard]] ScrollBarHold holdScrollBar() { return ScrollBarHold(*this); }
    // The tester moved the scroll bar (or the wheel did).
    void scrollBarMoved();
    void resized();
    void fontChanged();

    // ---- Geometry --------------------------------------------------------

    QRect characterRect(qsizetype position) override;
    qsizetype positionAt(const QPoint &point, bool onCharacter) override;

    // ---- Painting ------------------------------------------------------------

    // The text changed: the scroll bar and the view now.
    void refresh();
    // Received text changed it: the view at the pace of the screen.
    void paceRepaint();
    void paint(QPaintEvent *event);
    // The caret shows at once, and blinks while the pane has the focus.
    void restartCaretBlink();
    void hideCaret();
    // Where something dragged over the pane would go, or -1.
    void setDropCaret(qsizetype position);
    // Where the caret stands within an input method's composition.
    void setPreeditCursor(int position, bool visible);
    // Ranges painted with `background` behind their text, under the selection;
    // a layer's ranges over those of the layers below it.
    void setExtraHighlights(std::vector<TextNavigation::Range> ranges, const QColor &background, int layer);
    // Whether the event was one of the view's timers; it has been handled then.
    bool timerEvent(QTimerEvent *event);

private:
    void updateGeometryFromWidget();
    void anchorToEnd();
    bool viewReachesEnd();
    void setTop(const TextNavigation::VisualLine &line);
    void ensureTop();
    qreal contentWidth() const;
    // The extra highlights within paragraph `k`, as ranges of its layout.
    void addExtraHighlights(qsizetype k, QList<QTextLayout::FormatRange> &formats) const;

    QAbstractScrollArea &m_pane;
    const TextDocument &m_document;
    const TextStore &m_store;
    const Paragraphs &m_paragraphs;
    ParagraphLayouts &m_layouts;
    TextNavigation &m_navigation;

    qsizetype m_topParagraph = 0;
    qsizetype m_topLine = 0;
    bool m_followEnd = true;
    bool m_topStale = false; // following the end: the top is found when next needed
    bool m_settingScrollBar = false;
    int m_scrollBarHolds = 0;
    bool m_scrollBarStale = false; // a sync was asked for while held

    bool m_caretShown = false;
    QBasicTimer m_caretBlink;
    int m_preeditCursor = 0;
    bool m_preeditCursorVisible = true;
    qsizetype m_dropCaret = -1;
    struct HighlightLayer {
        std::vector<TextNavigation::Range> ranges; // in order, none overlapping
        QColor color;
    };
    static constexpr int kHighlightLayers = 2;
    HighlightLayer m_extraHighlights[kHighlightLayers];

    PacedAction m_floodRepaint;
    // Each change of the scroll bar's value is an event a screen reader
    // handles with tens of calls: painting brings the bar up to date only
    // this often, and once more when the text stops coming.
    PacedAction m_scrollBarPacing;
};
