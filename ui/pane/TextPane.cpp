#include "TextPane.h"

#include "SelectionMimeData.h"
#include "TextBoundaries.h"
#include "TextPaneAccessible.h"
#include "TextPaneAnnouncer.h"
#include "TextPaneInput.h"
#include "TextViewport.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMenu>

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
}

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
    appendReceived(text.size(), [&](qsizetype take) {
        m_store.append(text.first(TextBoundaries::wholePairs(text, take)));
    });
}

void TextPane::appendText(QLatin1StringView text)
{
    appendReceived(text.size(), [&](qsizetype take) { m_store.append(text.first(take)); });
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

void TextPane::appendReceived(qsizetype length, const std::function<void(qsizetype)> &store)
{
    if (length == 0 || m_full)
        return;
    // What fits goes in, up to the bound.
    const qsizetype room = std::max<qsizetype>(m_capacity - m_store.size(), 0);
    const bool fills = length > room;
    const qsizetype at = m_store.size();
    const qsizetype top = m_view->topCharacter();
    store(std::min(length, room));
    const qsizetype stored = m_store.size() - at;
    if (stored > 0)
        textReplaced(at, 0, stored, Repaint::Paced, top);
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
    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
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
    noteSelectionChanged(oldCaret, oldAnchor);
    m_view->refresh();
}

void TextPane::replace(qsizetype position, qsizetype removed, QStringView text, Repaint repaint)
{
    const qsizetype top = m_view->topCharacter();
    if (removed > 0)
        m_store.remove(position, removed);
    if (!text.isEmpty())
        m_store.insert(position, text);
    textReplaced(position, removed, text.size(), repaint, top);
}

void TextPane::textReplaced(qsizetype position, qsizetype removed, qsizetype inserted, Repaint repaint,
                            qsizetype topCharacter)
{
    const Paragraphs::Change change = m_paragraphs.textReplaced(m_store, position, removed, inserted);
    m_layouts.paragraphsChanged(change);
    m_input->placeComposition();
    m_view->textReplaced(change, position, removed, inserted, topCharacter);
    if (repaint == Repaint::Now)
        m_view->refresh();
    else
        m_view->paceRepaint();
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
    ensureVisible(m_caret);
    noteSelectionChanged(oldCaret, oldAnchor);
}

void TextPane::noteSelectionChanged(qsizetype oldCaret, qsizetype oldAnchor)
{
    const bool caretMovedNow = oldCaret != m_caret;
    const bool selectionChangedNow = std::minmax(oldCaret, oldAnchor) != std::minmax(m_caret, m_anchor);
    if (caretMovedNow)
        m_announcer->caretMoved(m_caret);
    if (selectionChangedNow) {
        m_announcer->selectionChanged(selectionStart(), selectionEnd());
        updatePrimarySelection();
    }
    if ((caretMovedNow || selectionChangedNow) && hasFocus())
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

bool TextPane::edit(qsizetype position, qsizetype removed, const QString &text, EditHistory::Kind kind)
{
    position = std::clamp<qsizetype>(position, 0, m_store.size());
    removed = std::clamp<qsizetype>(removed, 0, m_store.size() - position);
    if (removed == 0 && text.isEmpty())
        return false;
    if (text.size() > removed && text.size() - removed > m_capacity - m_store.size()) {
        QApplication::beep();
        return false;
    }
    // What was appended before this edit is told first, so tools see the order.
    m_announcer->flush();

    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
    EditHistory::Edit step{position, m_store.text(position, removed), text, m_caret, m_anchor};
    const QString removedText = step.removed;
    replace(position, removed, text);
    m_history.record(std::move(step), kind);
    m_announcer->edited(position, removedText, text);

    m_caret = m_anchor = position + text.size();
    caretPlaced(oldCaret, oldAnchor);
    return true;
}

void TextPane::insertText(const QString &text)
{
    const bool typing = text.size() <= kKeystrokeUnits && !hasSelection();
    edit(selectionStart(), selectionEnd() - selectionStart(), text,
         typing ? EditHistory::Kind::Typing : EditHistory::Kind::Other);
}

void TextPane::replaceRange(qsizetype from, qsizetype to, const QString &text)
{
    from = std::clamp<qsizetype>(from, 0, m_store.size());
    to = std::clamp<qsizetype>(to, from, m_store.size());
    edit(from, to - from, text, EditHistory::Kind::Other);
}

void TextPane::deleteSelection()
{
    if (hasSelection())
        edit(selectionStart(), selectionEnd() - selectionStart(), QString(), EditHistory::Kind::Other);
}

void TextPane::undo()
{
    const EditHistory::Edit *step = m_history.undo();
    if (!step)
        return;
    m_announcer->flush();
    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
    replace(step->position, step->inserted.size(), step->removed);
    m_announcer->stepTaken(step->position, step->inserted, step->removed);
    m_caret = std::min(step->caretBefore, m_store.size());
    m_anchor = std::min(step->anchorBefore, m_store.size());
    caretPlaced(oldCaret, oldAnchor);
}

void TextPane::redo()
{
    const EditHistory::Edit *step = m_history.redo();
    if (!step)
        return;
    m_announcer->flush();
    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
    replace(step->position, step->removed.size(), step->inserted);
    m_announcer->stepTaken(step->position, step->removed, step->inserted);
    m_caret = m_anchor = step->position + step->inserted.size();
    caretPlaced(oldCaret, oldAnchor);
}

void TextPane::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Clipboard);
}

void TextPane::cut()
{
    copy();
    deleteSelection();
}

void TextPane::paste()
{
    const QString text = TextPaneInput::withLineFeeds(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
    if (!text.isEmpty())
        insertText(text);
}

QMenu *TextPane::createStandardContextMenu()
{
    return m_input->createContextMenu();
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
}

void TextPane::scrollContentsBy(int, int)
{
    m_view->scrollBarMoved();
}

void TextPane::paintEvent(QPaintEvent *event)
{
    m_view->paint(event);
}
