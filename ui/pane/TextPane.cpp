/*
 * A scroll-area widget for long text that owns a document holding the text, caret, selection and
 * undo. Around it, the pane builds paragraph layouts, navigation, an announcer for assistive
 * tools, a viewport that scrolls and paints, and an input part that takes keys, mouse, drags and
 * input methods. Public edit, selection and clipboard calls go to the document, and the pane
 * reacts when the document reports back. A change comes in as documentChanging, then
 * documentChanged, which brings layouts, input and view up to date, announces and emits
 * textChanged; caretPlaced follows when the caret is set. Events go to the input, and painting,
 * scrolling and sizing go to the view.
 */
#include "TextPane.h"

#include "LongEditProgress.h"
#include "PaneClipboard.h"
#include "SelectionMimeData.h"
#include "TextPaneAccessible.h"
#include "TextPaneAnnouncer.h"
#include "TextPaneInput.h"
#include "TextViewport.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMenu>

#include <algorithm>

// Checked at compile time, so a change to one count fails the build until the other matches.
static_assert(TextDocument::kToldCharacters == TextPaneAccessible::kAnnouncedCharacters,
              "a step carries as much of its texts as an announcement tells");

TextPane::TextPane(QWidget *parent)
    : QAbstractScrollArea(parent), m_layouts(m_document.store(), m_document.paragraphsToMeasure()),
      m_navigation(m_document.store(), m_document.paragraphs(), m_layouts),
      m_announcer(std::make_unique<TextPaneAnnouncer>(this, m_document.store())),
      m_view(std::make_unique<TextViewport>(*this, m_document, m_layouts, m_navigation)),
      m_input(std::make_unique<TextPaneInput>(*this, m_document, *m_view, m_layouts, m_navigation, m_tools))
{
    // installFactory does its work once; attach records this pane's parts so the factory can build
    // an interface for it.
    TextPaneAccessible::installFactory();
    TextPaneAccessible::attach(this, {&m_document, &m_navigation, m_view.get()});
    // The pane hears of each change first: its parts are in step before
    // any other listener looks.
    m_document.addListener(&m_follower);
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
    m_progress = new LongEditProgress(this, m_document);
}

TextPane::~TextPane()
{
    // Undone before the members are destroyed, so neither the document nor the accessibility
    // factory reaches a pane that is going away.
    m_document.removeListener(&m_follower);
    TextPaneAccessible::detach(this);
}

// ---- The text ---------------------------------------------------------------

qsizetype TextPane::defaultCapacity()
{
    return TextDocument::defaultCapacity();
}

void TextPane::setCapacity(qsizetype characters)
{
    m_document.setCapacity(characters);
}

QString TextPane::textRange(qsizetype from, qsizetype to) const
{
    return m_document.textRange(from, to);
}

// ---- What follows each change of the document ---------------------------------

void TextPane::documentChanging(const TextDocument::Change &change)
{
    switch (change.cause) {
    case TextDocument::Cause::Reset:
        // The old length is kept for the textChanged that caretPlaced emits after a reset; the
        // return skips noting the top character, which the reset path does not use.
        m_lengthBeforeReset = change.removed;
        m_announcer->clearing();
        return;
    case TextDocument::Cause::Edit:
    case TextDocument::Cause::Undo:
    case TextDocument::Cause::Redo:
        // What was appended before this edit is told first, so tools see the order.
        m_announcer->flush();
        break;
    case TextDocument::Cause::Received:
    case TextDocument::Cause::Slice:
    case TextDocument::Cause::Cancel:
        break;
    }
    // The first character in view before the change, handed to the view's textReplaced once the
    // change is done.
    m_topBeforeChange = m_view->topCharacter();
}

void TextPane::documentChanged(const TextDocument::Change &change)
{
    if (change.cause == TextDocument::Cause::Reset) {
        // A reset drops the composition and every layout and sets the view anew before the
        // composition is placed again. The opening characters go to the announcer, one more than
        // are announced, as announced() reads from a store.
        m_layouts.clearPreedit();
        m_layouts.clear();
        m_view->textReset();
        m_input->placeComposition();
        if (change.inserted > 0)
            m_announcer->inserted(0, m_document.textRange(0, TextPaneAccessible::kAnnouncedCharacters + 1));
        return; // the rest once the caret is placed
    }
    // Layouts first: the input and the view were built over them and read them when placing the
    // composition and replacing text.
    m_layouts.paragraphsChanged(change.paragraphs);
    m_input->placeComposition();
    m_view->textReplaced(change.paragraphs, change.position, change.removed, change.inserted, m_topBeforeChange);
    // An edit is shown at once; received text at the pace of the screen.
    const bool paced = change.cause == TextDocument::Cause::Received || change.cause == TextDocument::Cause::Slice;
    if (paced)
        m_view->paceRepaint();
    else
        m_view->refresh();
    // Emitted after the view has caught up, so a listener that asks the pane sees the new text
    // laid out.
    emit textChanged(change.position, change.removed, change.inserted);
    if (change.cause == TextDocument::Cause::Received)
        m_announcer->appended(change.position);
}

void TextPane::stepDone(const TextDocument::Step &step)
{
    // A step carries only the heads of its removed and inserted text; an edit is told as an edit,
    // any other cause as a step taken.
    if (step.cause == TextDocument::Cause::Edit)
        m_announcer->edited(step.position, step.removedHead, step.insertedHead);
    else
        m_announcer->stepTaken(step.position, step.removedHead, step.insertedHead);
}

void TextPane::caretPlaced(qsizetype oldCaret, qsizetype oldAnchor, bool reset)
{
    if (reset) {
        // Finishes the reset documentChanged left off. textChanged spans the whole old and new
        // text, so 100 characters reset to 40 emit (0, 100, 40).
        const bool caretMoved = noteSelectionChanged(oldCaret, oldAnchor);
        m_view->refresh();
        if (caretMoved)
            updateInputMethod();
        emit textChanged(0, m_lengthBeforeReset, m_document.length());
        return;
    }
    // Any caret placement drops the input's goal column.
    m_input->forgetGoalColumn();
    m_view->restartCaretBlink();
    // Told before the view scrolls to it: a screen reader judges a caret's
    // move by the last key it has seen, and the scroll bar's change, heard
    // first, would keep it busy until it has seen the keys let go.
    const bool changed = noteSelectionChanged(oldCaret, oldAnchor);
    ensureVisible(m_document.caretPosition());
    if (changed)
        updateInputMethod();
    viewport()->update();
}

void TextPane::DocumentFollower::editRefused()
{
    QApplication::beep();
}

void TextPane::longEditStarted(qsizetype total)
{
    // A long edit reports to the progress child in three phases: start with a total, advance as
    // work is done, then finish.
    m_progress->start(total);
}

void TextPane::longEditProgress(qsizetype done)
{
    m_progress->advance(done);
}

void TextPane::longEditEnded()
{
    m_progress->finish();
}

// ---- Caret and selection ----------------------------------------------------

QString TextPane::selectedText() const
{
    return m_document.selectedText();
}

void TextPane::setCaretPosition(qsizetype position, bool keepAnchor)
{
    m_document.setCaretPosition(position, keepAnchor);
}

void TextPane::setSelection(qsizetype anchor, qsizetype caret)
{
    m_document.setSelection(anchor, caret);
}

void TextPane::selectAll()
{
    m_document.setSelection(0, m_document.length());
}

void TextPane::selectAllAndCopy()
{
    selectAll();
    copy();
}

bool TextPane::noteSelectionChanged(qsizetype oldCaret, qsizetype oldAnchor)
{
    // Returns whether the caret or the selection changed. Selections are compared as sorted pairs,
    // so swapping the ends of one span is a caret move only. Caret 5 and anchor 2 becoming caret 2
    // and anchor 5 gives (2, 5) both times, so only caretMoved is announced.
    const qsizetype caret = m_document.caretPosition();
    const bool caretMovedNow = oldCaret != caret;
    const bool selectionChangedNow =
        std::minmax(oldCaret, oldAnchor) != std::minmax(caret, m_document.anchorPosition());
    if (caretMovedNow)
        m_announcer->caretMoved(caret);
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
    // With no selection the primary selection is left as it was.
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setMimeData(new SelectionMimeData(&m_document), QClipboard::Selection);
}

// ---- Edits --------------------------------------------------------------------

void TextPane::insertText(const QString &text)
{
    m_document.insertText(EditText(text));
}

void TextPane::insertText(const EditText &text)
{
    m_document.insertText(text);
}

void TextPane::replaceRange(qsizetype from, qsizetype to, const QString &text)
{
    m_document.replaceRange(from, to, text);
}

void TextPane::deleteSelection()
{
    m_document.deleteSelection();
}

void TextPane::undo()
{
    m_document.undo();
}

void TextPane::redo()
{
    m_document.redo();
}

void TextPane::cancelLongEdit()
{
    m_document.cancelLongEdit();
}

void TextPane::copy() const
{
    PaneClipboard::copy(m_document);
}

void TextPane::copyToClipboard(const TextStore::Snapshot &text)
{
    PaneClipboard::copyText(text);
}

void TextPane::cut()
{
    PaneClipboard::cut(m_document);
}

void TextPane::paste()
{
    PaneClipboard::paste(m_document);
}

void TextPane::addTool(QAction *action, ToolListing listing)
{
    // Entries whose action has since been deleted are dropped first, so the list does not keep
    // dead tools.
    std::erase_if(m_tools, [](const Tool &tool) { return tool.action.isNull(); });
    m_tools.push_back(Tool{action, listing});
}

QMenu *TextPane::createStandardContextMenu()
{
    return m_input->createContextMenu();
}

void TextPane::setReadOnly(bool readOnly)
{
    // A read-only pane also refuses input methods and drops; drops are switched on the viewport
    // too, the widget under the mouse.
    m_document.setReadOnly(readOnly);
    setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
    setAcceptDrops(!readOnly);
    viewport()->setAcceptDrops(!readOnly);
}

QVariant TextPane::inputMethodQuery(Qt::InputMethodQuery query) const
{
    return m_input->inputMethodQuery(query);
}

// ---- Events, forwarded to the input and the view ------------------------------------

bool TextPane::event(QEvent *event)
{
    // The input sees each event first; the base class gets only those the input does not take.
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
    // A timer is offered to the view, then the input; only one neither claims reaches the base
    // class.
    if (!m_view->timerEvent(event) && !m_input->timerEvent(event))
        QAbstractScrollArea::timerEvent(event);
}

void TextPane::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    // The new font is read after the base class has taken the change.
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

void TextPane::setExtraHighlights(std::vector<TextNavigation::Range> ranges, const QColor &background, int layer)
{
    m_view->setExtraHighlights(std::move(ranges), background, layer);
}

void TextPane::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    m_view->resized();
    // The progress is placed after the view has taken the new size.
    m_progress->place();
}

void TextPane::scrollContentsBy(int, int)
{
    // The offsets are not used; the view is told only that the bar moved.
    m_view->scrollBarMoved();
}

void TextPane::paintEvent(QPaintEvent *event)
{
    m_view->paint(event);
}
