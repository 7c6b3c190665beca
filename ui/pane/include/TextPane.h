#pragma once

#include "EditText.h"
#include "PaneTool.h"
#include "ParagraphLayouts.h"
#include "Paragraphs.h"
#include "ReceivedText.h"
#include "TextDocument.h"
#include "TextNavigation.h"
#include "TextStore.h"

#include <QAbstractScrollArea>
#include <QPoint>
#include <QString>

#include <memory>
#include <vector>

class LongEditProgress;
class QAction;
class QColor;
class QMenu;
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
// The text, the caret, the selection and the undo steps are the pane's
// document (TextDocument, ui/pane/text/), which every change goes through and
// which tells each of its listeners of it. The pane is the document's first
// listener and keeps its parts in step, in the order they need: the layouts,
// the input (TextPaneInput, which turns what the tester does into the
// document's moves and edits), the view (TextViewport), and the announcer
// (TextPaneAnnouncer), which tells assistive tools. Other views of the text
// (the find bar, say) listen to the document themselves. The pane's event
// handlers only forward to the input and the view.
class TextPane : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TextPane(QWidget *parent = nullptr);
    ~TextPane() override;

    // ---- The text -----------------------------------------------------

    // The text, and the edits below, are the document's (TextDocument.h): the
    // pane passes them on. Received text goes at the end, UTF-8 decoded
    // first; adopted text (ReceivedTextStream) becomes the pane's as it is.
    void appendText(QStringView text) { m_document.appendText(text); }
    void appendText(QLatin1StringView text) { m_document.appendText(text); }
    void appendText(QAnyStringView text) { m_document.appendText(text); }
    void appendText(const QString &text) { m_document.appendText(QStringView(text)); }
    void adoptText(const ReceivedText &text) { m_document.adoptText(text); }
    // Replaces the whole text; the undo steps go, and a full pane takes text again.
    void setText(const QString &text) { m_document.setText(text); }
    QString text() const { return m_document.text(); }
    QString textRange(qsizetype from, qsizetype to) const;
    qsizetype length() const { return m_document.length(); }
    const TextStore &store() const { return m_document.store(); }
    const Paragraphs &paragraphs() const { return m_document.paragraphs(); }
    // The model of the text that the pane shows and edits: its listeners
    // hear of every change.
    TextDocument &document() { return m_document; }
    const TextDocument &document() const { return m_document; }

    // Characters a pane holds at most.
    qsizetype capacity() const { return m_document.capacity(); }
    void setCapacity(qsizetype characters);
    // The bound the panes start with, from the machine's memory.
    static qsizetype defaultCapacity();
    // The pane is full: received text is not taken until the pane is cleared.
    bool isFull() const { return m_document.isFull(); }

    // ---- Caret and selection -------------------------------------------

    qsizetype caretPosition() const { return m_document.caretPosition(); }
    qsizetype anchorPosition() const { return m_document.anchorPosition(); }
    bool hasSelection() const { return m_document.hasSelection(); }
    qsizetype selectionStart() const { return m_document.selectionStart(); }
    qsizetype selectionEnd() const { return m_document.selectionEnd(); }
    QString selectedText() const;
    void setCaretPosition(qsizetype position, bool keepAnchor = false);
    void setSelection(qsizetype anchor, qsizetype caret);
    void selectAll();
    // Selects the whole text and copies it to the clipboard, leaving it selected.
    void selectAllAndCopy();
    // Puts a text to the clipboard as the pane's copy does, a long one from
    // the snapshot itself.
    static void copyToClipboard(const TextStore::Snapshot &text);

    // ---- Edits as the tester makes them ----------------------------------

    // Replaces the selection with `text` at the caret, as typing does.
    void insertText(const QString &text);
    void insertText(const EditText &text);
    // Replaces [from, to) with `text` as one undoable step (for assistive tools).
    void replaceRange(qsizetype from, qsizetype to, const QString &text);
    bool isUndoAvailable() const { return m_document.isUndoAvailable(); }
    bool isRedoAvailable() const { return m_document.isRedoAvailable(); }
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
    bool isBusy() const { return m_document.isBusy(); }
    // Takes back what a busy edit has done so far.
    void cancelLongEdit();
    // The menu a right click opens; the caller owns it.
    QMenu *createStandardContextMenu();
    // A read-only pane shows, selects and copies its text, but takes no edit
    // of the tester's (keys, drops, undo, assistive tools); what is appended
    // or set still goes in.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_document.isReadOnly(); }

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
    // Each layer has ranges of its own; layer 1 is painted over layer 0.
    void setExtraHighlights(std::vector<TextNavigation::Range> ranges, const QColor &background, int layer = 0);

    // ---- Tools --------------------------------------------------------------

    // A tool is an action that acts on the pane from outside it (finding in
    // it, saving it: ui/panetools). Its shortcuts work while the pane has the
    // focus, ahead of the window's; listed, it ends the pane's context menu
    // with its text and shortcut. The pane does not own it; a tool deleted
    // drops out of the list.
    using ToolListing = PaneToolListing;
    using Tool = PaneTool;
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
    // The pane's parts follow each change of the document, through m_follower.
    void documentChanging(const TextDocument::Change &change);
    void documentChanged(const TextDocument::Change &change);
    void stepDone(const TextDocument::Step &step);
    void caretPlaced(qsizetype oldCaret, qsizetype oldAnchor, bool reset);
    void longEditStarted(qsizetype total);
    void longEditProgress(qsizetype done);
    void longEditEnded();
    class DocumentFollower final : public TextDocument::Listener {
    public:
        explicit DocumentFollower(TextPane &pane) : m_pane(pane) {}
        void textChanging(const TextDocument::Change &change) override { m_pane.documentChanging(change); }
        void textChanged(const TextDocument::Change &change) override { m_pane.documentChanged(change); }
        void stepDone(const TextDocument::Step &step) override { m_pane.stepDone(step); }
        void caretPlaced(qsizetype oldCaret, qsizetype oldAnchor, bool reset) override
        {
            m_pane.caretPlaced(oldCaret, oldAnchor, reset);
        }
        void editRefused() override;
        void filled() override { emit m_pane.full(); }
        void longEditStarted(qsizetype total) override { m_pane.longEditStarted(total); }
        void longEditProgress(qsizetype done, qsizetype) override { m_pane.longEditProgress(done); }
        void longEditEnded() override { m_pane.longEditEnded(); }

    private:
        TextPane &m_pane;
    };

    // Tells of a moved caret or a changed selection; whether there was either.
    bool noteSelectionChanged(qsizetype oldCaret, qsizetype oldAnchor);
    void updateInputMethod();
    void updatePrimarySelection();

    TextDocument m_document;
    DocumentFollower m_follower{*this};
    ParagraphLayouts m_layouts;
    TextNavigation m_navigation;
    std::vector<Tool> m_tools;

    // Noted as a change begins: the character at the top of the view (-1
    // while it follows the end), and the length a new text replaces.
    qsizetype m_topBeforeChange = -1;
    qsizetype m_lengthBeforeReset = 0;

    LongEditProgress *m_progress = nullptr; // child of this, made after m_input

    std::unique_ptr<TextPaneAnnouncer> m_announcer;
    std::unique_ptr<TextViewport> m_view;
    std::unique_ptr<TextPaneInput> m_input;
};
