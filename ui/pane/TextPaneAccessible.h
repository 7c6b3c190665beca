#pragma once

#include <QAccessibleWidget>

class TextPane;

// What assistive tools (a screen reader over AT-SPI, a desktop test tool) get
// of a pane: an editable multi-line text whose every character, offset, caret
// and selection is the pane's own, never a copy laid out otherwise.
class TextPaneAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit TextPaneAccessible(TextPane *pane);

    // Makes Qt use this interface for every pane; safe to call more than once.
    static void installFactory();

    // Text as tools get it: each NUL, which no D-Bus string can carry, becomes
    // U+2400 SYMBOL FOR NULL, one for one, as the pane shows it; every offset
    // stays that of the pane's own text.
    static QString shown(QString text);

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

    TextPane *pane() const;
    int clamped(int offset) const;
    Unit unitAt(int offset, QAccessible::TextBoundaryType boundaryType) const;
    QString textOf(const Unit &unit, int *startOffset, int *endOffset) const;
};
