#include "TextPane.h"

#include "CopiedText.h"
#include "LongEditProgress.h"
#include "SelectionMimeData.h"
#include "TextBoundaries.h"
#include "TextPaneAccessible.h"
#include "TextPaneAnnouncer.h"
#include "TextPaneInput.h"
#include "TextViewport.h"

#include "ReleaseBeside.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMenu>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <type_traits>

namespace {

// No pane holds more: positions then fit the int that Qt's accessibility
// interface and text layouts count in, with room to spare for undo steps.
constexpr qsizetype kMaxCapacity = qsizetype(1) << 30;

// A character costs the pane one or two bytes, and Clip copies the whole text
// twice over in UTF-16 (the copy and the clipboard's): this share of the
// machine's memory leaves room for that and for everything else.
constexpr qsizetype kMemoryShare = 16;
// The least a pane starts with, however little memory the machine reports,
// and the memory assumed when it reports none.
constexpr qsizetype kMinDefaultCapacity = qsizetype(64) << 20;
constexpr qsizetype kAssumedMemory = qsizetype(4) << 30;

// UTF-16 units one keystroke types at most (a surrogate pair): an insertion
// that long joins the typing before it; a longer one, a paste, is a step of its own.
constexpr qsizetype kKeystrokeUnits = 2;

// An insertion longer than this goes in a slice at a time, one slice a turn
// of the event loop, each slice a few pieces and a few milliseconds long.
constexpr qsizetype kLongEditCharacters = qsizetype(1) << 20;
constexpr qsizetype kPieceCharacters = qsizetype(32) << 10;
constexpr qint64 kSliceNs = 6'000'000;
// Removed text longer than this is kept for undo as a snapshot of its chunks,
// not a copy: cutting a gigabyte copies nothing.
constexpr qsizetype kSnapshotCharacters = qsizetype(64) << 10;

// A long text that an undo step keeps, held anew as the chunks where it now
// stands in `store`: the step then costs no second copy of it, and what it
// held before goes back to the system beside the window.
void keepAsStored(EditText &text, const TextStore &store, qsizetype position)
{
    if (text.size() <= kSnapshotCharacters)
        return;
    EditText held = std::exchange(text, EditText(store.snapshot(position, position + text.size())));
    releaseBeside([held = std::move(held)] {});
}

} // namespace

TextPane::TextPane(QWidget *parent)
    : QAbstractScrollArea(parent), m_layouts(m_store, m_paragraphs), m_navigation(m_store, m_paragraphs, m_layouts),
      m_capacity(defaultCapacity()), m_announcer(std::make_unique<TextPaneAnnouncer>(this, m_store)),
      m_view(std::make_unique<TextViewport>(*this, m_store, m_paragraphs, m_layouts, m_navigation)),
      m_input(std::make_unique<TextPaneInput>(*this, *m_view, m_layouts))
{
    TextPaneAccessible::installFactory();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // The view takes the widget's font and width.
    m_view->fontChanged();
    m_view->resized();
    // Made last: a child's arrival is an event, and events go to the input.
    m_progress = new LongEditProgress(this);
    m_sliceTimer.setSingleShot(true);
    m_sliceTimer.setTimerType(Qt::PreciseTimer);
    m_sliceTimer.setInterval(1);
    connect(&m_sliceTimer, &QTimer::timeout, this, &TextPane::insertNextSlice);
}

// An insertion under way, a slice at a time: what goes where, what it
// replaced (put back if it is cancelled) and what follows when it is done.
struct TextPane::LongInsert {
    qsizetype position;
    EditText text;
    EditText replaced;
    qsizetype done = 0;
    std::function<void()> finished;
};

TextPane::~TextPane() = default;

// ---- The text ---------------------------------------------------------------

qsizetype TextPane::defaultCapacity()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const qsizetype memory = pages > 0 && pageSize > 0 ? qsizetype(pages) * pageSize : kAssumedMemory;
    // QUILLET_PANE_CAPACITY sets the bound (a number of characters); it
    // is meant for tests, which fill a pane that way in a moment.
    bool set = false;
    const qsizetype asked = qEnvironmentVariableIntValue("QUILLET_PANE_CAPACITY", &set);
    if (set && asked > 0)
        return std::min<qsizetype>(asked, kMaxCapacity);
    return std::clamp<qsizetype>(memory / kMemoryShare, kMinDefaultCapacity, kMaxCapacity);
}

void TextPane::setCapacity(qsizetype characters)
{
    m_capacity = std::clamp<qsizetype>(characters, 0, kMaxCapacity);
}

QString TextPane::textRange(qsizetype from, qsizetype to) const
{
    from = std::clamp<qsizetype>(from, 0, m_store.size());
    to = std::clamp<qsizetype>(to, from, m_store.size());
    return m_store.text(from, to - from);
}

void TextPane::appendText(QStringView text)
{
    appendReceived(text.size(), [&](qsizetype room) {
        const qsizetype at = m_store.size();
        m_store.append(text.first(TextBoundaries::wholePairs(text, room)));
        return m_paragraphs.textReplaced(m_store, at, 0, m_store.size() - at);
    });
}

void TextPane::appendText(QLatin1StringView text)
{
    appendReceived(text.size(), [&](qsizetype room) {
        const qsizetype at = m_store.size();
        m_store.append(text.first(room));
        return m_paragraphs.textReplaced(m_store, at, 0, m_store.size() - at);
    });
}

void TextPane::appendText(QAnyStringView text)
{
    text.visit([this](auto view) {
        if constexpr (std::is_same_v<decltype(view), QUtf8StringView>)
            appendText(QStringView(QString::fromUtf8(view.data(), view.size())));
        else
            appendText(view);
    });
}

void TextPane::adoptText(const ReceivedText &text)
{
    for (const ReceivedText::Piece &piece : text.pieces()) {
        appendReceived(piece.length, [&](qsizetype room) {
            qsizetype length = std::min(room, piece.length);
            if (length < piece.length && piece.wide && QChar(piece.wideText()[length - 1]).isHighSurrogate())
                --length; // never half a pair
            const qsizetype at = m_store.size();
            m_store.adopt(piece, length);
            return m_paragraphs.textAdopted(m_store, at, piece, length);
        });
    }
}

void TextPane::appendReceived(qsizetype length, const std::function<Paragraphs::Change(qsizetype room)> &store)
{
    if (length == 0 || m_full)
        return;
    // What fits goes in, up to the bound, leaving room for a paste under way.
    const qsizetype pending = m_longInsert ? m_longInsert->text.size() - m_longInsert->done : 0;
    const qsizetype room = std::max<qsizetype>(m_capacity - m_store.size() - pending, 0);
    const bool fills = length > room;
    const qsizetype at = m_store.size();
    const qsizetype top = m_view->topCharacter();
    const Paragraphs::Change change = room > 0 ? store(std::min(length, room)) : Paragraphs::Change{0, 0, 0};
    const qsizetype stored = m_store.size() - at;
    if (stored > 0)
        paragraphsChanged(change, at, 0, stored, Repaint::Paced, top);
    if (fills) {
        m_full = true;
        emit full();
    }
    if (stored > 0)
        m_announcer->appended(at);
}

void TextPane::setText(const QString &text)
{
    resetText(text.first(TextBoundaries::wholePairs(text, m_capacity)));
}

void TextPane::resetText(const QString &text)
{
    // An insertion under way goes with everything else.
    m_longInsert.reset();
    m_progress->finish();
    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
    const qsizetype oldLength = m_store.size();
    m_announcer->clearing();
    m_store.clear();
    m_store.append(text);
    m_paragraphs.reset(m_store);
    m_layouts.clearPreedit();
    m_layouts.clear();
    m_history.clear();
    m_caret = m_anchor = 0;
    m_full = false;
    m_view->textReset();
    m_input->placeComposition();

    if (!text.isEmpty())
        m_announcer->inserted(0, text);
    const bool caretMoved = noteSelectionChanged(oldCaret, oldAnchor);
    m_view->refresh();
    if (caretMoved)
        updateInputMethod();
    emit textChanged(0, oldLength, m_store.size());
}

void TextPane::replace(qsizetype position, qsizetype removed, const EditText &text, std::function<void()> finished)
{
    const qsizetype top = m_view->topCharacter();
    if (removed > 0)
        m_store.remove(position, removed);
    if (text.size() <= kLongEditCharacters) {
        store(position, text, 0, text.size());
        textReplaced(position, removed, text.size(), Repaint::Now, top);
        if (finished)
            finished();
        return;
    }
    // Long: the removal now, the text a slice at a time; the caret waits where
    // the text goes in, and the pane takes no other edit meanwhile.
    textReplaced(position, removed, 0, Repaint::Now, top);
    m_caret = m_anchor = position;
    m_longInsert = std::make_unique<LongInsert>(LongInsert{position, text, EditText(), 0, std::move(finished)});
    m_progress->start(text.size());
    nextSlice();
}

void TextPane::store(qsizetype position, const EditText &text, qsizetype from, qsizetype length)
{
    if (const TextStore::Snapshot *snapshot = text.snapshot())
        m_store.insert(position, *snapshot, snapshot->from() + from, length);
    else
        m_store.insert(position, QStringView(text.string()).mid(from, length));
}

void TextPane::nextSlice()
{
    // A timer of its own, not a posted call (which a zero single shot is too):
    // posted calls, and zero timers on a busy machine, can run one after
    // another in the same turn of the event loop. A millisecond's wait lets
    // the loop turn between slices.
    m_sliceTimer.start();
}

void TextPane::insertNextSlice()
{
    if (!m_longInsert)
        return; // cancelled, or the whole text replaced
    LongInsert &job = *m_longInsert;
    QElapsedTimer slice;
    slice.start();
    qint64 longestPiece = 0;
    do {
        const qint64 pieceStart = slice.nsecsElapsed();
        const qsizetype length = std::min(kPieceCharacters, job.text.size() - job.done);
        const qsizetype at = job.position + job.done;
        const qsizetype top = m_view->topCharacter();
        store(at, job.text, job.done, length);
        job.done += length;
        // The caret stays at the paste's start; the text after it moves on.
        textReplaced(at, 0, length, Repaint::Paced, top);
        longestPiece = std::max(longestPiece, slice.nsecsElapsed() - pieceStart);
        // Another piece only if it too would end within the slice.
    } while (job.done < job.text.size() && slice.nsecsElapsed() + longestPiece < kSliceNs);
    m_progress->advance(job.done);
    if (job.done < job.text.size()) {
        nextSlice();
        return;
    }
    const std::function<void()> finished = std::move(job.finished);
    m_longInsert.reset();
    m_progress->finish();
    if (finished)
        finished();
}

void TextPane::cancelLongEdit()
{
    if (!m_longInsert)
        return;
    // What went in so far comes out again, and what it replaced goes back.
    const std::unique_ptr<LongInsert> job = std::move(m_longInsert);
    m_progress->finish();
    const qsizetype top = m_view->topCharacter();
    m_store.remove(job->position, job->done);
    store(job->position, job->replaced, 0, job->replaced.size());
    textReplaced(job->position, job->done, job->replaced.size(), Repaint::Now, top);
    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
    m_caret = m_anchor = job->position;
    caretPlaced(oldCaret, oldAnchor);
}

void TextPane::textReplaced(qsizetype position, qsizetype removed, qsizetype inserted, Repaint repaint,
                            qsizetype topCharacter)
{
    paragraphsChanged(m_paragraphs.textReplaced(m_store, position, removed, inserted), position, removed, inserted,
                      repaint, topCharacter);
}

void TextPane::paragraphsChanged(const Paragraphs::Change &change, qsizetype position, qsizetype removed,
                                 qsizetype inserted, Repaint repaint, qsizetype topCharacter)
{
    m_layouts.paragraphsChanged(change);
    m_input->placeComposition();
    m_view->textReplaced(change, position, removed, inserted, topCharacter);
    if (repaint == Repaint::Now)
        m_view->refresh();
    else
        m_view->paceRepaint();
    emit textChanged(position, removed, inserted);
}

// ---- Caret and selection ----------------------------------------------------

QString TextPane::selectedText() const
{
    return m_store.text(selectionStart(), selectionEnd() - selectionStart());
}

void TextPane::setCaretPosition(qsizetype position, bool keepAnchor)
{
    setSelection(keepAnchor ? m_anchor : position, position);
}

void TextPane::setSelection(qsizetype anchor, qsizetype caret)
{
    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
    m_anchor = std::clamp<qsizetype>(anchor, 0, m_store.size());
    m_caret = std::clamp<qsizetype>(caret, 0, m_store.size());
    m_history.closeStep();
    caretPlaced(oldCaret, oldAnchor);
    viewport()->update();
}

void TextPane::selectAll()
{
    setSelection(0, m_store.size());
}

void TextPane::selectAllAndCopy()
{
    selectAll();
    copy();
}

void TextPane::caretPlaced(qsizetype oldCaret, qsizetype oldAnchor)
{
    m_input->forgetGoalColumn();
    m_view->restartCaretBlink();
    // Told before the view scrolls to it: a screen reader judges a caret's
    // move by the last key it has seen, and the scroll bar's change, heard
    // first, would keep it busy until it has seen the keys let go.
    const bool changed = noteSelectionChanged(oldCaret, oldAnchor);
    ensureVisible(m_caret);
    if (changed)
        updateInputMethod();
}

bool TextPane::noteSelectionChanged(qsizetype oldCaret, qsizetype oldAnchor)
{
    const bool caretMovedNow = oldCaret != m_caret;
    const bool selectionChangedNow = std::minmax(oldCaret, oldAnchor) != std::minmax(m_caret, m_anchor);
    if (caretMovedNow)
        m_announcer->caretMoved(m_caret);
    if (selectionChangedNow) {
        m_announcer->selectionChanged(selectionStart(), selectionEnd());
        updatePrimarySelection();
    }
    return caretMovedNow || selectionChangedNow;
}

void TextPane::updateInputMethod()
{
    // Where the caret now stands in view, for an input method's window.
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
}

void TextPane::updatePrimarySelection()
{
    // The X11 primary selection is the selection as it stands when another
    // program asks for it; nothing is copied until then.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setMimeData(new SelectionMimeData(this), QClipboard::Selection);
}

// ---- Edits --------------------------------------------------------------------

bool TextPane::edit(qsizetype position, qsizetype removed, const EditText &text, EditHistory::Kind kind)
{
    position = std::clamp<qsizetype>(position, 0, m_store.size());
    removed = std::clamp<qsizetype>(removed, 0, m_store.size() - position);
    if (removed == 0 && text.isEmpty())
        return false;
    if (isBusy() || (text.size() > removed && text.size() - removed > m_capacity - m_store.size())) {
        QApplication::beep();
        return false;
    }
    // What was appended before this edit is told first, so tools see the order.
    m_announcer->flush();

    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
    const EditText removedText = removed > kSnapshotCharacters
                                     ? EditText(m_store.snapshot(position, position + removed))
                                     : EditText(m_store.text(position, removed));
    EditHistory::Edit step{position, removedText, text, m_caret, m_anchor};
    replace(position, removed, text, [this, step = std::move(step), kind, oldCaret, oldAnchor]() mutable {
        const qsizetype at = step.position;
        const qsizetype inserted = step.inserted.size();
        const QString told = step.removed.head(TextPaneAccessible::kAnnouncedCharacters + 1);
        const QString toldInserted = step.inserted.head(TextPaneAccessible::kAnnouncedCharacters + 1);
        keepAsStored(step.inserted, m_store, at);
        m_history.record(std::move(step), kind);
        m_announcer->edited(at, told, toldInserted);
        m_caret = m_anchor = at + inserted;
        caretPlaced(oldCaret, oldAnchor);
    });
    if (m_longInsert)
        m_longInsert->replaced = removedText;
    return true;
}

void TextPane::insertText(const QString &text)
{
    insertText(EditText(text));
}

void TextPane::insertText(const EditText &text)
{
    const bool typing = text.size() <= kKeystrokeUnits && !hasSelection();
    edit(selectionStart(), selectionEnd() - selectionStart(), text,
         typing ? EditHistory::Kind::Typing : EditHistory::Kind::Other);
}

void TextPane::replaceRange(qsizetype from, qsizetype to, const QString &text)
{
    from = std::clamp<qsizetype>(from, 0, m_store.size());
    to = std::clamp<qsizetype>(to, from, m_store.size());
    edit(from, to - from, EditText(text), EditHistory::Kind::Other);
}

void TextPane::deleteSelection()
{
    if (hasSelection())
        edit(selectionStart(), selectionEnd() - selectionStart(), EditText(), EditHistory::Kind::Other);
}

void TextPane::undo()
{
    if (isBusy())
        return;
    EditHistory::Edit *step = m_history.undo();
    if (!step)
        return;
    m_announcer->flush();
    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
    replace(step->position, step->inserted.size(), step->removed, [this, step, oldCaret, oldAnchor] {
        keepAsStored(step->removed, m_store, step->position);
        m_announcer->stepTaken(step->position, step->inserted.head(TextPaneAccessible::kAnnouncedCharacters + 1),
                               step->removed.head(TextPaneAccessible::kAnnouncedCharacters + 1));
        m_caret = std::min(step->caretBefore, m_store.size());
        m_anchor = std::min(step->anchorBefore, m_store.size());
        caretPlaced(oldCaret, oldAnchor);
    });
    if (m_longInsert)
        m_longInsert->replaced = step->inserted;
}

void TextPane::redo()
{
    if (isBusy())
        return;
    EditHistory::Edit *step = m_history.redo();
    if (!step)
        return;
    m_announcer->flush();
    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
    replace(step->position, step->removed.size(), step->inserted, [this, step, oldCaret, oldAnchor] {
        keepAsStored(step->inserted, m_store, step->position);
        m_announcer->stepTaken(step->position, step->removed.head(TextPaneAccessible::kAnnouncedCharacters + 1),
                               step->inserted.head(TextPaneAccessible::kAnnouncedCharacters + 1));
        m_caret = m_anchor = step->position + step->inserted.size();
        caretPlaced(oldCaret, oldAnchor);
    });
    if (m_longInsert)
        m_longInsert->replaced = step->removed;
}

void TextPane::copy() const
{
    if (!hasSelection())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (selectionEnd() - selectionStart() > CopiedText::kLeastCharacters)
        clipboard->setMimeData(new CopiedText(m_store.snapshot(selectionStart(), selectionEnd())),
                               QClipboard::Clipboard);
    else
        clipboard->setText(selectedText(), QClipboard::Clipboard);
}

void TextPane::cut()
{
    copy();
    deleteSelection();
}

void TextPane::paste()
{
    // Text copied from a pane comes back from its snapshot, as it is stored.
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (const auto *copied = qobject_cast<const CopiedText *>(data)) {
        insertText(EditText(copied->text()));
        return;
    }
    const QString text = TextPaneInput::withLineFeeds(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
    if (!text.isEmpty())
        insertText(text);
}

QMenu *TextPane::createStandardContextMenu()
{
    return m_input->createContextMenu();
}

void TextPane::addTool(QAction *action, ToolListing listing)
{
    std::erase_if(m_tools, [](const Tool &tool) { return tool.action.isNull(); });
    m_tools.push_back(Tool{action, listing});
}

QVariant TextPane::inputMethodQuery(Qt::InputMethodQuery query) const
{
    return m_input->inputMethodQuery(query);
}

// ---- Events, forwarded to the input and the view ------------------------------------

bool TextPane::event(QEvent *event)
{
    return m_input->event(event) || QAbstractScrollArea::event(event);
}

void TextPane::keyPressEvent(QKeyEvent *event)
{
    m_input->keyPress(event);
}

void TextPane::inputMethodEvent(QInputMethodEvent *event)
{
    m_input->inputMethod(event);
}

void TextPane::mousePressEvent(QMouseEvent *event)
{
    m_input->mousePress(event);
}

void TextPane::mouseMoveEvent(QMouseEvent *event)
{
    m_input->mouseMove(event);
}

void TextPane::mouseReleaseEvent(QMouseEvent *event)
{
    m_input->mouseRelease(event);
}

void TextPane::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_input->mouseDoubleClick(event);
}

void TextPane::dragEnterEvent(QDragEnterEvent *event)
{
    m_input->dragEnter(event);
}

void TextPane::dragMoveEvent(QDragMoveEvent *event)
{
    m_input->dragMove(event);
}

void TextPane::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_input->dragLeave(event);
}

void TextPane::dropEvent(QDropEvent *event)
{
    m_input->drop(event);
}

void TextPane::contextMenuEvent(QContextMenuEvent *event)
{
    m_input->contextMenu(event);
}

void TextPane::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    m_view->restartCaretBlink();
}

void TextPane::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_view->hideCaret();
}

void TextPane::timerEvent(QTimerEvent *event)
{
    if (!m_view->timerEvent(event) && !m_input->timerEvent(event))
        QAbstractScrollArea::timerEvent(event);
}

void TextPane::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        m_view->fontChanged();
}

// ---- The view -----------------------------------------------------------------------

qsizetype TextPane::topParagraph() const
{
    return m_view->topParagraph();
}

qsizetype TextPane::topLine() const
{
    return m_view->topLine();
}

bool TextPane::isFollowingEnd() const
{
    return m_view->isFollowingEnd();
}

void TextPane::ensureVisible(qsizetype position)
{
    m_view->ensureVisible(position);
}

QRect TextPane::characterRect(qsizetype position)
{
    return m_view->characterRect(position);
}

qsizetype TextPane::positionAt(const QPoint &point, bool onCharacter)
{
    return m_view->positionAt(point, onCharacter);
}

void TextPane::setExtraHighlights(std::vector<TextNavigation::Range> ranges, const QColor &background)
{
    m_view->setExtraHighlights(std::move(ranges), background);
}

void TextPane::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    m_view->resized();
    m_progress->place();
}

void TextPane::scrollContentsBy(int, int)
{
    m_view->scrollBarMoved();
}

void TextPane::paintEvent(QPaintEvent *event)
{
    m_view->paint(event);
}
