#pragma once

#include "EditHistory.h"
#include "EditText.h"
#include "Paragraphs.h"
#include "ReceivedText.h"
#include "TextStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

// The text of a pane as a model of its own, with no widget: the store, its
// paragraphs, the edit history, the caret and the selection, and the bound on
// what it holds. Every change of the text goes one way (replace() inside),
// and each is told once, in the order made, to the listeners, as
// [position, position + removed) becoming `inserted` characters; each
// listener works out the rest from the document as it now stands.
//
// Received text goes at the end up to the bound; then the document is full
// and takes no received text until it is set anew. An edit of more than a
// few megabytes goes in a slice at a time, one slice a turn of the event
// loop, each slice told as a change of its own; meanwhile the document is busy
// and takes no other edit.
class TextDocument : public QObject {
    Q_OBJECT

public:
    // What made a change.
    enum class Cause {
        Received, // text arrived at the end
        Edit,     // the tester's edit, or the first part of a long one
        Undo,
        Redo,
        Slice,  // the next slice of a long edit, undo or redo
        Cancel, // a long edit taken back
        Reset,  // the whole text anew (set, or cleared)
    };

    struct Change {
        qsizetype position;
        qsizetype removed;
        qsizetype inserted;
        Cause cause;
        // How the paragraphs changed with it.
        Paragraphs::Change paragraphs;
    };

    // An edit, undo or redo wholly in: what it removed and what it inserted
    // at `position` (their starts, `toldCharacters` long and one more, as
    // much as an announcement needs).
    struct Step {
        qsizetype position;
        QString removedHead;
        QString insertedHead;
        Cause cause; // Edit, Undo or Redo
    };

    class Listener {
    public:
        virtual ~Listener() = default;
        // [position, position + removed) is about to change; the document
        // still holds the old text. `inserted` is what comes in with it.
        virtual void textChanging(const Change &) {}
        virtual void textChanged(const Change &) {}
        virtual void stepDone(const Step &) {}
        // The caret or the selection was placed anew (or, with `reset`, put
        // at the start of a new text); `oldCaret` and `oldAnchor` are where
        // they were.
        virtual void caretPlaced(qsizetype /*oldCaret*/, qsizetype /*oldAnchor*/, bool /*reset*/) {}
        // An edit was refused: the document is busy, or it would not fit.
        virtual void editRefused() {}
        // Received text reached the bound.
        virtual void filled() {}
        // A long edit of `total` characters started, went on to `done`; it
        // ends (done, cancelled or dropped by a reset) with longEditEnded().
        virtual void longEditStarted(qsizetype /*total*/) {}
        virtual void longEditProgress(qsizetype /*done*/, qsizetype /*total*/) {}
        virtual void longEditEnded() {}
    };

    // A listener's hearing of a document, for as long as the subscription
    // lives; it ends safely whichever of the two goes first.
    class Subscription {
    public:
        Subscription(TextDocument &document, Listener &listener);
        ~Subscription();
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;

    private:
        QPointer<TextDocument> m_document;
        Listener &m_listener;
    };

    // How much of a removed and an inserted text a Step carries.
    static constexpr qsizetype kToldCharacters = 4096;

    explicit TextDocument(QObject *parent = nullptr);
    ~TextDocument() override;

    // Listeners hear of each change in the order they were added.
    void addListener(Listener *listener);
    void removeListener(Listener *listener);

    // ---- The text -----------------------------------------------------

    const TextStore &store() const { return m_store; }
    const Paragraphs &paragraphs() const { return m_paragraphs; }
    // The paragraphs for the view that lays them out, which keeps the lines
    // it measured in them; the text's changes are the document's alone.
    Paragraphs &paragraphsToMeasure() { return m_paragraphs; }
    qsizetype length() const { return m_store.size(); }
    QString text() const { return m_store.text(); }
    QString textRange(qsizetype from, qsizetype to) const;

    qsizetype capacity() const { return m_capacity; }
    void setCapacity(qsizetype characters);
    // The bound documents start with, from the machine's memory.
    static qsizetype defaultCapacity();
    bool isFull() const { return m_full; }

    // Received text: it goes at the end; the caret, the selection and the
    // undo steps stay as they are.
    void appendText(QStringView text);
    void appendText(QLatin1StringView text);
    void appendText(QAnyStringView text);
    void appendText(const QString &text) { appendText(QStringView(text)); }
    // Received text made ready beside the window: its chunks become the
    // document's own as they are.
    void adoptText(const ReceivedText &text);
    // The whole text anew; the undo steps go, and a full document takes text again.
    void setText(const QString &text);

    // ---- Caret and selection ---------------------------------------------

    qsizetype caretPosition() const { return m_caret; }
    qsizetype anchorPosition() const { return m_anchor; }
    bool hasSelection() const { return m_caret != m_anchor; }
    qsizetype selectionStart() const { return std::min(m_caret, m_anchor); }
    qsizetype selectionEnd() const { return std::max(m_caret, m_anchor); }
    QString selectedText() const;
    void setCaretPosition(qsizetype position, bool keepAnchor = false);
    void setSelection(qsizetype anchor, qsizetype caret);

    // ---- Edits -----------------------------------------------------------

    // [position, position + removed) gives way to `text` as one undoable
    // step, the caret after it; whether the edit was made (refused ones are
    // told to the listeners).
    bool edit(qsizetype position, qsizetype removed, const EditText &text, EditHistory::Kind kind);
    // Replaces the selection with `text`, as typing does.
    void insertText(const EditText &text);
    void replaceRange(qsizetype from, qsizetype to, const QString &text);
    void deleteSelection();
    bool isUndoAvailable() const { return m_history.canUndo(); }
    bool isRedoAvailable() const { return m_history.canRedo(); }
    void undo();
    void redo();
    bool isBusy() const { return m_longInsert != nullptr; }
    // A read-only document takes no edit, undo or redo (refused without a
    // word to the listeners); what is received or set still goes in.
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool isReadOnly() const { return m_readOnly; }
    // Takes back what a busy edit has done so far.
    void cancelLongEdit();

private:
    struct LongInsert;

    // The one path of every change: [position, position + removed) gives
    // way to what `store` puts there, and the listeners hear of it.
    void change(qsizetype position, qsizetype removed, qsizetype inserted, Cause cause,
                const std::function<Paragraphs::Change()> &store);
    // The same for an edit's text; a long one goes in slices, and
    // `finished` runs once all of it is in.
    void replace(qsizetype position, qsizetype removed, const EditText &text, Cause cause,
                 std::function<void()> finished);
    void storeText(qsizetype position, const EditText &text, qsizetype from, qsizetype length);
    void insertNextSlice();
    // Received text of `length` characters: `fitting` says how many of at
    // most `room` may go in, `store` stores that many.
    void appendReceived(qsizetype length, const std::function<qsizetype(qsizetype room)> &fitting,
                        const std::function<Paragraphs::Change(qsizetype take)> &store);
    // The undo or redo of `step`, its texts swapped as `removed` and `inserted`.
    void takeStep(EditHistory::Edit &step, bool undoing);
    void caretPlaced(qsizetype oldCaret, qsizetype oldAnchor, bool reset = false);

    template <typename Call> void tell(Call call)
    {
        // A listener may add or remove listeners while it is told.
        const std::vector<Listener *> listeners = m_listeners;
        for (Listener *listener : listeners)
            call(*listener);
    }

    TextStore m_store;
    Paragraphs m_paragraphs;
    EditHistory m_history;
    qsizetype m_caret = 0;
    qsizetype m_anchor = 0;
    qsizetype m_capacity;
    bool m_full = false;
    bool m_readOnly = false;
    std::unique_ptr<LongInsert> m_longInsert;
    QTimer m_sliceTimer; // the next slice of m_longInsert
    std::vector<Listener *> m_listeners;
};
