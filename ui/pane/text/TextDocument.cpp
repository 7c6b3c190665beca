#include "TextDocument.h"

#include "ReleaseBeside.h"
#include "TextBoundaries.h"

#include <QElapsedTimer>

#include <unistd.h>

#include <algorithm>
#include <type_traits>

namespace {

// No document holds more: positions then fit the int that Qt's accessibility
// interface and text layouts count in, with room to spare for undo steps.
constexpr qsizetype kMaxCapacity = qsizetype(1) << 30;

// A character costs the pane one or two bytes, and Clip copies the whole text
// twice over in UTF-16 (the copy and the clipboard's): this share of the
// machine's memory leaves room for that and for everything else.
constexpr qsizetype kMemoryShare = 16;
// The least a document starts with, however little memory the machine
// reports, and the memory assumed when it reports none.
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

QString told(const EditText &text)
{
    return text.head(TextDocument::kToldCharacters + 1);
}

} // namespace

// An insertion under way, a slice at a time: what goes where, what it
// replaced (put back if it is cancelled) and what follows when it is done.
struct TextDocument::LongInsert {
    qsizetype position;
    EditText text;
    EditText replaced;
    qsizetype done = 0;
    std::function<void()> finished;
};

TextDocument::TextDocument(QObject *parent) : QObject(parent), m_capacity(defaultCapacity())
{
    // A timer of its own, not a posted call (which a zero single shot is too):
    // posted calls, and zero timers on a busy machine, can run one after
    // another in the same turn of the event loop. A millisecond's wait lets
    // the loop turn between slices.
    m_sliceTimer.setSingleShot(true);
    m_sliceTimer.setTimerType(Qt::PreciseTimer);
    m_sliceTimer.setInterval(1);
    connect(&m_sliceTimer, &QTimer::timeout, this, &TextDocument::insertNextSlice);
}

TextDocument::~TextDocument() = default;

void TextDocument::addListener(Listener *listener)
{
    m_listeners.push_back(listener);
}

void TextDocument::removeListener(Listener *listener)
{
    std::erase(m_listeners, listener);
}

TextDocument::Subscription::Subscription(TextDocument &document, Listener &listener)
    : m_document(&document), m_listener(listener)
{
    document.addListener(&listener);
}

TextDocument::Subscription::~Subscription()
{
    if (m_document)
        m_document->removeListener(&m_listener);
}

// ---- The text ---------------------------------------------------------------

qsizetype TextDocument::defaultCapacity()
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

void TextDocument::setCapacity(qsizetype characters)
{
    m_capacity = std::clamp<qsizetype>(characters, 0, kMaxCapacity);
}

QString TextDocument::textRange(qsizetype from, qsizetype to) const
{
    from = std::clamp<qsizetype>(from, 0, m_store.size());
    to = std::clamp<qsizetype>(to, from, m_store.size());
    return m_store.text(from, to - from);
}

void TextDocument::change(qsizetype position, qsizetype removed, qsizetype inserted, Cause cause,
                          const std::function<Paragraphs::Change()> &store)
{
    Change change{position, removed, inserted, cause, {0, 0, 0}};
    tell([&](Listener &listener) { listener.textChanging(change); });
    change.paragraphs = store();
    tell([&](Listener &listener) { listener.textChanged(change); });
}

void TextDocument::appendText(QStringView text)
{
    appendReceived(
        text.size(), [&](qsizetype room) { return TextBoundaries::wholePairs(text, room); },
        [&](qsizetype take) {
            const qsizetype at = m_store.size();
            m_store.append(text.first(take));
            return m_paragraphs.textReplaced(m_store, at, 0, take);
        });
}

void TextDocument::appendText(QLatin1StringView text)
{
    appendReceived(
        text.size(), [](qsizetype room) { return room; },
        [&](qsizetype take) {
            const qsizetype at = m_store.size();
            m_store.append(text.first(take));
            return m_paragraphs.textReplaced(m_store, at, 0, take);
        });
}

void TextDocument::appendText(QAnyStringView text)
{
    text.visit([this](auto view) {
        if constexpr (std::is_same_v<decltype(view), QUtf8StringView>)
            appendText(QStringView(QString::fromUtf8(view.data(), view.size())));
        else
            appendText(view);
    });
}

void TextDocument::adoptText(const ReceivedText &text)
{
    for (const ReceivedText::Piece &piece : text.pieces()) {
        appendReceived(
            piece.length,
            [&](qsizetype room) {
                qsizetype length = std::min(room, piece.length);
                if (length < piece.length && piece.wide && QChar(piece.wideText()[length - 1]).isHighSurrogate())
                    --length; // never half a pair
                return length;
            },
            [&](qsizetype take) {
                const qsizetype at = m_store.size();
                m_store.adopt(piece, take);
                return m_paragraphs.textAdopted(m_store, at, piece, take);
            });
    }
}

void TextDocument::appendReceived(qsizetype length, const std::function<qsizetype(qsizetype room)> &fitting,
                                  const std::function<Paragraphs::Change(qsizetype take)> &store)
{
    if (length == 0 || m_full)
        return;
    // What fits goes in, up to the bound, leaving room for a paste under way.
    const qsizetype pending = m_longInsert ? m_longInsert->text.size() - m_longInsert->done : 0;
    const qsizetype room = std::max<qsizetype>(m_capacity - m_store.size() - pending, 0);
    const bool fills = length > room;
    const qsizetype take = room > 0 ? fitting(std::min(length, room)) : 0;
    if (take > 0)
        change(m_store.size(), 0, take, Cause::Received, [&] { return store(take); });
    if (fills) {
        m_full = true;
        tell([](Listener &listener) { listener.filled(); });
    }
}

void TextDocument::setText(const QString &text)
{
    const QString kept = text.first(TextBoundaries::wholePairs(text, m_capacity));
    // An insertion under way goes with everything else.
    if (std::exchange(m_longInsert, nullptr))
        tell([](Listener &listener) { listener.longEditEnded(); });
    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
    change(0, m_store.size(), kept.size(), Cause::Reset, [&] {
        m_store.clear();
        m_store.append(kept);
        m_paragraphs.reset(m_store);
        m_history.clear();
        m_caret = m_anchor = 0;
        m_full = false;
        return Paragraphs::Change{0, 0, 0};
    });
    caretPlaced(oldCaret, oldAnchor, true);
}

// ---- Caret and selection ----------------------------------------------------

QString TextDocument::selectedText() const
{
    return m_store.text(selectionStart(), selectionEnd() - selectionStart());
}

void TextDocument::setCaretPosition(qsizetype position, bool keepAnchor)
{
    setSelection(keepAnchor ? m_anchor : position, position);
}

void TextDocument::setSelection(qsizetype anchor, qsizetype caret)
{
    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
    m_anchor = std::clamp<qsizetype>(anchor, 0, m_store.size());
    m_caret = std::clamp<qsizetype>(caret, 0, m_store.size());
    m_history.closeStep();
    caretPlaced(oldCaret, oldAnchor);
}

void TextDocument::caretPlaced(qsizetype oldCaret, qsizetype oldAnchor, bool reset)
{
    tell([&](Listener &listener) { listener.caretPlaced(oldCaret, oldAnchor, reset); });
}

// ---- Edits --------------------------------------------------------------------

void TextDocument::replace(qsizetype position, qsizetype removed, const EditText &text, Cause cause,
                           std::function<void()> finished)
{
    if (text.size() <= kLongEditCharacters) {
        change(position, removed, text.size(), cause, [&] {
            if (removed > 0)
                m_store.remove(position, removed);
            storeText(position, text, 0, text.size());
            return m_paragraphs.textReplaced(m_store, position, removed, text.size());
        });
        if (finished)
            finished();
        return;
    }
    // Long: the removal now, the text a slice at a time; the caret waits where
    // the text goes in, and the document takes no other edit meanwhile.
    change(position, removed, 0, cause, [&] {
        if (removed > 0)
            m_store.remove(position, removed);
        return m_paragraphs.textReplaced(m_store, position, removed, 0);
    });
    m_caret = m_anchor = position;
    m_longInsert = std::make_unique<LongInsert>(LongInsert{position, text, EditText(), 0, std::move(finished)});
    tell([&](Listener &listener) { listener.longEditStarted(text.size()); });
    m_sliceTimer.start();
}

void TextDocument::storeText(qsizetype position, const EditText &text, qsizetype from, qsizetype length)
{
    if (const TextStore::Snapshot *snapshot = text.snapshot())
        m_store.insert(position, *snapshot, snapshot->from() + from, length);
    else
        m_store.insert(position, QStringView(text.string()).mid(from, length));
}

void TextDocument::insertNextSlice()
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
        // The caret stays at the paste's start; the text after it moves on.
        change(at, 0, length, Cause::Slice, [&] {
            storeText(at, job.text, job.done, length);
            return m_paragraphs.textReplaced(m_store, at, 0, length);
        });
        job.done += length;
        longestPiece = std::max(longestPiece, slice.nsecsElapsed() - pieceStart);
        // Another piece only if it too would end within the slice.
    } while (job.done < job.text.size() && slice.nsecsElapsed() + longestPiece < kSliceNs);
    tell([&](Listener &listener) { listener.longEditProgress(job.done, job.text.size()); });
    if (job.done < job.text.size()) {
        m_sliceTimer.start();
        return;
    }
    const std::function<void()> finished = std::move(job.finished);
    m_longInsert.reset();
    tell([](Listener &listener) { listener.longEditEnded(); });
    if (finished)
        finished();
}

void TextDocument::cancelLongEdit()
{
    if (!m_longInsert)
        return;
    // What went in so far comes out again, and what it replaced goes back.
    const std::unique_ptr<LongInsert> job = std::move(m_longInsert);
    tell([](Listener &listener) { listener.longEditEnded(); });
    change(job->position, job->done, job->replaced.size(), Cause::Cancel, [&] {
        m_store.remove(job->position, job->done);
        storeText(job->position, job->replaced, 0, job->replaced.size());
        return m_paragraphs.textReplaced(m_store, job->position, job->done, job->replaced.size());
    });
    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
    m_caret = m_anchor = job->position;
    caretPlaced(oldCaret, oldAnchor);
}

bool TextDocument::edit(qsizetype position, qsizetype removed, const EditText &text, EditHistory::Kind kind)
{
    position = std::clamp<qsizetype>(position, 0, m_store.size());
    removed = std::clamp<qsizetype>(removed, 0, m_store.size() - position);
    if ((removed == 0 && text.isEmpty()) || m_readOnly)
        return false;
    if (isBusy() || (text.size() > removed && text.size() - removed > m_capacity - m_store.size())) {
        tell([](Listener &listener) { listener.editRefused(); });
        return false;
    }
    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
    const EditText removedText = removed > kSnapshotCharacters
                                     ? EditText(m_store.snapshot(position, position + removed))
                                     : EditText(m_store.text(position, removed));
    EditHistory::Edit step{position, removedText, text, m_caret, m_anchor};
    replace(position, removed, text, Cause::Edit, [this, step = std::move(step), kind, oldCaret, oldAnchor]() mutable {
        const qsizetype at = step.position;
        const qsizetype inserted = step.inserted.size();
        const Step done{at, told(step.removed), told(step.inserted), Cause::Edit};
        keepAsStored(step.inserted, m_store, at);
        m_history.record(std::move(step), kind);
        tell([&](Listener &listener) { listener.stepDone(done); });
        m_caret = m_anchor = at + inserted;
        caretPlaced(oldCaret, oldAnchor);
    });
    if (m_longInsert)
        m_longInsert->replaced = removedText;
    return true;
}

void TextDocument::insertText(const EditText &text)
{
    const bool typing = text.size() <= kKeystrokeUnits && !hasSelection();
    edit(selectionStart(), selectionEnd() - selectionStart(), text,
         typing ? EditHistory::Kind::Typing : EditHistory::Kind::Other);
}

void TextDocument::replaceRange(qsizetype from, qsizetype to, const QString &text)
{
    from = std::clamp<qsizetype>(from, 0, m_store.size());
    to = std::clamp<qsizetype>(to, from, m_store.size());
    edit(from, to - from, EditText(text), EditHistory::Kind::Other);
}

void TextDocument::deleteSelection()
{
    if (hasSelection())
        edit(selectionStart(), selectionEnd() - selectionStart(), EditText(), EditHistory::Kind::Other);
}

void TextDocument::undo()
{
    if (isBusy() || m_readOnly)
        return;
    if (EditHistory::Edit *step = m_history.undo())
        takeStep(*step, true);
}

void TextDocument::redo()
{
    if (isBusy() || m_readOnly)
        return;
    if (EditHistory::Edit *step = m_history.redo())
        takeStep(*step, false);
}

void TextDocument::takeStep(EditHistory::Edit &step, bool undoing)
{
    // Undoing puts back what the step removed; redoing, what it inserted.
    EditText &goesIn = undoing ? step.removed : step.inserted;
    const EditText &goesOut = undoing ? step.inserted : step.removed;
    const Cause cause = undoing ? Cause::Undo : Cause::Redo;
    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
    replace(step.position, goesOut.size(), goesIn, cause,
            [this, &step, &goesIn, &goesOut, cause, undoing, oldCaret, oldAnchor] {
                keepAsStored(goesIn, m_store, step.position);
                const Step done{step.position, told(goesOut), told(goesIn), cause};
                tell([&](Listener &listener) { listener.stepDone(done); });
                if (undoing) {
                    m_caret = std::min(step.caretBefore, m_store.size());
                    m_anchor = std::min(step.anchorBefore, m_store.size());
                } else {
                    m_caret = m_anchor = step.position + step.inserted.size();
                }
                caretPlaced(oldCaret, oldAnchor);
            });
    if (m_longInsert)
        m_longInsert->replaced = goesOut;
}
