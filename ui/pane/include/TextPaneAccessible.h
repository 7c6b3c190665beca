#pragma once

#include <QAccessibleWidget>

class QAbstractScrollArea;
class TextDocument;
class TextNavigation;
class TextStore;

// What assistive tools (a screen reader over AT-SPI, a desktop test tool) get
// of a pane: a multi-line text, editable unless the pane is read-only, whose
// every character, offset, caret and selection is the pane's own, never a
// copy laid out otherwise. The text is the pane's as the pane shows it
// (ShownText.h): a NUL as U+2400.
class TextPaneAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    // Where the pane's characters stand in its viewport, as its view knows.
    class View {
    public:
        virtual ~View() = default;
        virtual QRect characterRect(qsizetype position) = 0;
        virtual qsizetype positionAt(const QPoint &point, bool onCharacter) = 0;
        virtual void ensureVisible(qsizetype position) = 0;
    };
    // What the interface reads and moves of a pane.
    struct Parts {
        TextDocument *document;
        TextNavigation *navigation;
        View *view;
    };

    TextPaneAccessible(QAbstractScrollArea *pane, const Parts &parts);

    // Makes Qt use this interface for every pane; safe to call more than once.
    static void installFactory();
    // A pane's parts, from its construction to its destruction: Qt makes the
    // pane's interface from them.
    static void attach(QAbstractScrollArea *pane, const Parts &parts);
    static void detach(QAbstractScrollArea *pane);

    // The most characters one answer to a tool carries. The bridge puts each
    // answer into one D-Bus message, and the bus cuts a program off for good
    // when one passes 128 MiB: 16 Mi UTF-16 units are at most 48 MiB of
    // UTF-8. A longer range asked for is given up to the bound; the character
    // count and every offset stay those of the whole text.
    static qsizetype textBound();
    // The most characters an event tells of inserted or removed text: more
    // than any line a reader speaks, and cheap enough to send during a flood.
    // The event's offset is true; the rest is read through the text interface.
    static constexpr qsizetype kAnnouncedCharacters = 4096;
    // The start of `text` as an event tells it.
    static QString announced(QStringView text);
    // The start of the store's [position, position + length) as an event tells it.
    static QString announced(const TextStore &store, qsizetype position, qsizetype length);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text type) const override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

private:
    struct Unit {
        int start;
        int end;
    };

    QWidget *viewport() const;
    int clamped(int offset) const;
    // [from, to) of the pane as tools get it, at most textBound() characters.
    QString boundedText(int from, int to) const;
    Unit unitAt(int offset, QAccessible::TextBoundaryType boundaryType) const;
    QString textOf(const Unit &unit, int *startOffset, int *endOffset) const;

    Parts m_parts;
};
