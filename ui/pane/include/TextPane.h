#pragma once

#include "EditHistory.h"
#include "EditText.h"
#include "ParagraphLayouts.h"
#include "Paragraphs.h"
#include "TextNavigation.h"
#include "TextStore.h"

#include <QAbstractScrollArea>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class LongEditProgress;
class QAction;
class QColor;
class QMenu;
class QMimeData;
class TextPaneAnnouncer;
class TextPaneInput;
class TextViewport;

// The text pane of both pages: to the tester an ordinary editable, word-wrapped
// text box with a vertical scroll bar; inside, a view of our own that holds any
// reply exactly and at nearly the wire's speed.
//
// The text is exactly what arrived and what was typed; line breaks are LF. It is
// cut into bounded paragraphs and only the paragraphs in view are laid out, so
// the cost of showing a reply does not grow with its size. While the view shows
// the end it follows the end as text arrives; scrolled up, it stays put.
//
// A pane holds a bounded amount of text. Received text fills it up to the bound;
// then the pane stops taking received text, keeps what it has, and says so once
// through full(); clearing it makes room again.
//
// The pane keeps the text, the caret and the selection, and the one path every
// change of the text takes (replace()). Its parts follow that path: the view
// (TextViewport) shows the text, the input (TextPaneInput) turns what the tester
// does into moves and edits, and the announcer (TextPaneAnnouncer) tells
// assistive tools. The pane's event handlers only forward to the input and the view.
class TextPane : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TextPane(QWidget *parent = nullptr);
    ~TextPane() override;

    // ---- The text -----------------------------------------------------

    // Received text: it goes at the end; the caret, the selection and the
    // tester's undo steps stay as they are.
    void appendText(QStringView text);
    // The same for Latin-1 text (plain ASCII as it arrives), copied byte for byte.
    void appendText(QLatin1StringView text);
    // Either of the two; UTF-8 is decoded first.
    void appendText(QAnyStringView text);
    void appendText(const QString &text) { appendText(QStringView(text)); }
    // Received text made ready beside the window (ReceivedTextStream): its
    // chunks become the pane's own as they are, nothing is copied or looked
    // at, so the window's cost is the same for a few bytes as for megabytes.
    void adoptText(const ReceivedText &text);
    // Replaces the whole text; the undo steps go, and a full pane takes text again.
    void setText(const QString &text);
    QString text() const { return m_store.text(); }
    QString textRange(qsizetype from, qsizetype to) const;
    qsizetype length() const { return m_store.size(); }
    const TextStore &store() const { return m_store; }
    const Paragraphs &paragraphs() const { return m_paragraphs; }

    // Characters a pane holds at most.
    qsizetype capacity() const { return m_capacity; }
    void setCapacity(qsizetype characters);
    // The bound the panes start with, from the machine's memory.
    static qsizetype defaultCapacity();
    // The pane is full: received text is not taken until the pane is cleared.
    bool isFull() const { return m_full; }

    // ---- Caret and selection -------------------------------------------

    qsizetype caretPosition() const { return m_caret; }
    qsizetype anchorPosition() const { return m_anchor; }
    bool hasSelection() const { return m_caret != m_anchor; }
    qsizetype selectionStart() const { return std::min(m_caret, m_anchor); }
    qsizetype selectionEnd() const { return std::max(m_caret, m_anchor); }
    QString selectedText() const;
    void setCaretPosition(qsizetype position, bool keepAnchor = false);
    void setSelection(qsizetype anchor, qsizetype caret);
    void selectAll();
    // Selects the whole text and copies it to the clipboard, leaving it selected.
    void selectAllAndCopy();

    // ---- Edits as the tester makes them ----------------------------------

    // Replaces the selection with `text` at the caret, as typing does.
    void insertText(const QString &text);
    void insertText(const EditText &text);
    // Replaces [from, to) with `text` as one undoable step (for assistive tools).
    void replaceRange(qsizetype from, qsizetype to, const QString &text);
    bool isUndoAvailable() const { return m_history.canUndo(); }
    bool isRedoAvailable() const { return m_history.canRedo(); }
    void undo();
    void redo();
    void cut();
    void copy() const;
    void paste();
    void deleteSelection();
    // An edit of more than a few megabytes (a paste, an undo of a long cut)
    // goes in a slice at a time, so the window never waits for it; meanwhile
    // the pane is busy: it takes no other edit, shows how far the edit has come
    // once it takes longer than a moment, and received text still arrives.
    bool isBusy() const { return m_longInsert != nullptr; }
    // Takes back what a busy edit has done so far.
    void cancelLongEdit();
    // The menu a right click opens; the caller owns it.
    QMenu *createStandardContextMenu();

    // ---- Geometry --------------------------------------------------------

    // Where the character at `position` stands in the viewport, one line tall.
    QRect characterRect(qsizetype position);
    // The text position nearest to `point` in the viewport, or with
    // `onCharacter` the position of the character under it.
    qsizetype positionAt(const QPoint &point, bool onCharacter = false);
    // Whether the view shows the end of the text and keeps following it.
    bool isFollowingEnd() const;
    // The first paragraph in view and the visual line of it at the top.
    qsizetype topParagraph() const;
    qsizetype topLine() const;
    // Brings `position` into view.
    void ensureVisible(qsizetype position);
    TextNavigation &navigation() { return m_navigation; }

    // ---- Highlights ------------------------------------------------------

    // Ranges of the text painted with `background` behind them, under the
    // selection: the matches a search shows, say. They are positions of the
    // text as it stands; an edit does not move them, and no ranges clear them.
    void setExtraHighlights(std::vector<TextNavigation::Range> ranges, const QColor &background);

    // ---- Tools --------------------------------------------------------------

    // A tool is an action that acts on the pane from outside it (finding in
    // it, saving it: ui/panetools). Its shortcuts work while the pane has the
    // focus, ahead of the window's; listed, it ends the pane's context menu
    // with its text and shortcut. The pane does not own it; a tool deleted
    // drops out of the list.
    enum class ToolListing { InContextMenu, KeyOnly };
    struct Tool {
        QPointer<QAction> action;
        ToolListing listing;
    };
    void addTool(QAction *action, ToolListing listing = ToolListing::InContextMenu);
    const std::vector<Tool> &tools() const { return m_tools; }

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    // Received text reached the bound: the pane is full and stops taking it.
    void full();
    // The text's [position, position + removed) became `inserted` characters:
    // received text, an edit, a slice of a long one, or the whole text anew.
    void textChanged(qsizetype position, qsizetype removed, qsizetype inserted);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    // The input turns keys, the mouse and drops into the edits below.
    friend class TextPaneInput;

    // An edit is shown at once; received text at the pace of the screen.
    enum class Repaint { Now, Paced };

    // The one way the tester's edits change the text: [position, position +
    // removed) gives way to `text`, and the store, the paragraphs, the layouts
    // and the view's anchor follow; `finished` runs once all of it is in, at
    // once or after the last slice of a long text.
    void replace(qsizetype position, qsizetype removed, const EditText &text, std::function<void()> finished);
    struct LongInsert;
    void store(qsizetype position, const EditText &text, qsizetype from, qsizetype length);
    void nextSlice();
    void insertNextSlice();
    // What follows a change of the store's [position, position + removed) into
    // `inserted` characters: the paragraphs, the layouts and the view's anchor,
    // `topCharacter` being what stood at the top before (-1 when following the end).
    void textReplaced(qsizetype position, qsizetype removed, qsizetype inserted, Repaint repaint,
                      qsizetype topCharacter);
    // The same once the paragraphs know of the change.
    void paragraphsChanged(const Paragraphs::Change &change, qsizetype position, qsizetype removed,
                           qsizetype inserted, Repaint repaint, qsizetype topCharacter);
    // Received text of `length` characters: `store` stores as many as fit the
    // bound, at most `room`, and says how the paragraphs changed.
    void appendReceived(qsizetype length, const std::function<Paragraphs::Change(qsizetype room)> &store);
    // A tester's edit: bounded, recorded for undo, caret after the new text.
    bool edit(qsizetype position, qsizetype removed, const EditText &text, EditHistory::Kind kind);
    void resetText(const QString &text);

    // The caret went where an edit or a move put it: it shows, the change is
    // told, and it is brought into view.
    void caretPlaced(qsizetype oldCaret, qsizetype oldAnchor);
    // Tells of a moved caret or a changed selection; whether there was either.
    bool noteSelectionChanged(qsizetype oldCaret, qsizetype oldAnchor);
    void updateInputMethod();
    void updatePrimarySelection();

    TextStore m_store;
    Paragraphs m_paragraphs;
    ParagraphLayouts m_layouts;
    TextNavigation m_navigation;
    EditHistory m_history;

    qsizetype m_caret = 0;
    qsizetype m_anchor = 0;

    qsizetype m_capacity;
    bool m_full = false;

    std::unique_ptr<LongInsert> m_longInsert;
    QTimer m_sliceTimer; // the next slice of m_longInsert
    LongEditProgress *m_progress = nullptr; // child of this, made after m_input

    std::vector<Tool> m_tools;

    std::unique_ptr<TextPaneAnnouncer> m_announcer;
    std::unique_ptr<TextViewport> m_view;
    std::unique_ptr<TextPaneInput> m_input;
};
