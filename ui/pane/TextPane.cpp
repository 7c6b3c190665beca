#include "TextPane.h"

#include "SelectionMimeData.h"
#include "TextBoundaries.h"
#include "TextPaneAccessible.h"
#include "TextPaneAnnouncer.h"
#include "TextViewport.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextCharFormat>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <type_traits>

namespace {

constexpr int kAutoScrollIntervalMs = 50;

// No pane holds more: positions then fit the int that Qt's accessibility
// interface and text layouts count in, with room to spare for undo steps.
constexpr qsizetype kMaxCapacity = qsizetype(1) << 30;

int asInt(qsizetype value)
{
    return int(std::clamp<qsizetype>(value, 0, INT_MAX));
}

// Pasted text gets the pane's line breaks, as received text does.
QString withLineFeeds(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

// Text a key press types, as Qt's own text boxes accept it.
bool isTypedText(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const QChar c = text.front();
    if (c.category() == QChar::Other_Format)
        return true;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    if (c.isPrint() || c.category() == QChar::Other_PrivateUse)
        return true;
    return c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate();
}

bool isEditingShortcut(const QKeyEvent *event)
{
    static const QKeySequence::StandardKey keys[] = {
        QKeySequence::Undo,           QKeySequence::Redo,
        QKeySequence::Cut,            QKeySequence::Copy,
        QKeySequence::Paste,          QKeySequence::SelectAll,
        QKeySequence::Delete,         QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfWord, QKeySequence::MoveToNextChar,
        QKeySequence::MoveToPreviousChar, QKeySequence::MoveToNextWord,
        QKeySequence::MoveToPreviousWord, QKeySequence::MoveToNextLine,
        QKeySequence::MoveToPreviousLine, QKeySequence::MoveToStartOfLine,
        QKeySequence::MoveToEndOfLine, QKeySequence::MoveToStartOfDocument,
        QKeySequence::MoveToEndOfDocument, QKeySequence::SelectNextChar,
        QKeySequence::SelectPreviousChar, QKeySequence::SelectNextWord,
        QKeySequence::SelectPreviousWord, QKeySequence::SelectNextLine,
        QKeySequence::SelectPreviousLine, QKeySequence::SelectStartOfLine,
        QKeySequence::SelectEndOfLine, QKeySequence::SelectStartOfDocument,
        QKeySequence::SelectEndOfDocument,
    };
    for (const QKeySequence::StandardKey key : keys) {
        if (event->matches(key))
            return true;
    }
    return false;
}

} // namespace

TextPane::TextPane(QWidget *parent)
    : QAbstractScrollArea(parent), m_layouts(m_store, m_paragraphs), m_navigation(m_store, m_paragraphs, m_layouts),
      m_capacity(defaultCapacity()), m_announcer(std::make_unique<TextPaneAnnouncer>(this, m_store))
{
    TextPaneAccessible::installFactory();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    m_view = std::make_unique<TextViewport>(*this, m_store, m_paragraphs, m_layouts, m_navigation);
}

TextPane::~TextPane() = default;

// ---- The text ---------------------------------------------------------------

qsizetype TextPane::defaultCapacity()
{
    // A character costs the pane one or two bytes, and Clip copies the whole
    // text twice over in UTF-16 (the copy and the clipboard's): a sixteenth of
    // the machine's memory leaves room for that and for everything else.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const qsizetype memory = pages > 0 && pageSize > 0 ? qsizetype(pages) * pageSize : qsizetype(4) << 30;
    // QUILLET_PANE_CAPACITY sets the bound (a number of characters); it
    // is meant for tests, which fill a pane that way in a moment.
    bool set = false;
    const qsizetype asked = qEnvironmentVariableIntValue("QUILLET_PANE_CAPACITY", &set);
    if (set && asked > 0)
        return std::min<qsizetype>(asked, kMaxCapacity);
    return std::clamp<qsizetype>(memory / 16, qsizetype(64) << 20, kMaxCapacity);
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
    if (!m_preedit.isEmpty())
        m_layouts.setPreedit(0, 0, m_preedit, {});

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
    if (!m_preedit.isEmpty()) {
        const qsizetype k = m_paragraphs.indexAt(m_caret);
        m_layouts.setPreedit(k, m_caret - m_paragraphs.start(k), m_preedit, {});
    }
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
    moveCaret(position, keepAnchor);
}

void TextPane::setSelection(qsizetype anchor, qsizetype caret)
{
    const qsizetype oldCaret = m_caret;
    const qsizetype oldAnchor = m_anchor;
    m_anchor = std::clamp<qsizetype>(anchor, 0, m_store.size());
    m_caret = std::clamp<qsizetype>(caret, 0, m_store.size());
    m_history.closeStep();
    m_goalX = -1;
    m_view->restartCaretBlink();
    ensureVisible(m_caret);
    noteSelectionChanged(oldCaret, oldAnchor);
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

void TextPane::moveCaret(qsizetype position, bool keepAnchor)
{
    setSelection(keepAnchor ? m_anchor : position, position);
}

void TextPane::noteSelectionChanged(qsizetype oldCaret, qsizetype oldAnchor)
{
    const bool caretMovedNow = oldCaret != m_caret;
    const bool selectionChangedNow = std::minmax(oldCaret, oldAnchor) != std::minmax(m_caret, m_anchor);
    if (caretMovedNow) {
        m_announcer->caretMoved(m_caret);
        emit caretMoved();
    }
    if (selectionChangedNow) {
        m_announcer->selectionChanged(selectionStart(), selectionEnd());
        updatePrimarySelection();
        emit selectionChanged();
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

bool TextPane::edit(qsizetype position, qsizetype removed, const QString &text, EditKind kind)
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
    m_history.record(std::move(step), kind == EditKind::Typing    ? EditHistory::Kind::Typing
                                      : kind == EditKind::Erasing ? EditHistory::Kind::Erasing
                                                                  : EditHistory::Kind::Other);
    m_announcer->edited(position, removedText, text);

    m_caret = m_anchor = position + text.size();
    m_goalX = -1;
    m_view->restartCaretBlink();
    ensureVisible(m_caret);
    noteSelectionChanged(oldCaret, oldAnchor);
    return true;
}

void TextPane::insertText(const QString &text)
{
    const bool typing = text.size() <= 2 && !hasSelection();
    edit(selectionStart(), selectionEnd() - selectionStart(), text, typing ? EditKind::Typing : EditKind::Other);
}

void TextPane::replaceRange(qsizetype from, qsizetype to, const QString &text)
{
    from = std::clamp<qsizetype>(from, 0, m_store.size());
    to = std::clamp<qsizetype>(to, from, m_store.size());
    edit(from, to - from, text, EditKind::Other);
}

void TextPane::deleteSelection()
{
    if (hasSelection())
        edit(selectionStart(), selectionEnd() - selectionStart(), QString(), EditKind::Other);
}

void TextPane::eraseBackward(bool word)
{
    if (hasSelection()) {
        deleteSelection();
        return;
    }
    const qsizetype from = word ? m_navigation.previousWord(m_caret) : m_navigation.previousCodePoint(m_caret);
    edit(from, m_caret - from, QString(), word ? EditKind::Other : EditKind::Erasing);
}

void TextPane::eraseForward(bool word)
{
    if (hasSelection()) {
        deleteSelection();
        return;
    }
    const qsizetype to = word ? m_navigation.nextWord(m_caret) : m_navigation.nextCharacter(m_caret);
    edit(m_caret, to - m_caret, QString(), word ? EditKind::Other : EditKind::Erasing);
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
    m_goalX = -1;
    m_view->restartCaretBlink();
    ensureVisible(m_caret);
    noteSelectionChanged(oldCaret, oldAnchor);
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
    m_goalX = -1;
    m_view->restartCaretBlink();
    ensureVisible(m_caret);
    noteSelectionChanged(oldCaret, oldAnchor);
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
    const QString text = withLineFeeds(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
    if (!text.isEmpty())
        insertText(text);
}

QMenu *TextPane::createStandardContextMenu()
{
    auto *menu = new QMenu(this);
    auto add = [&](const QString &text, QKeySequence::StandardKey key, bool enabled, const char *name, auto &&act) {
        const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
        QAction *action = menu->addAction(shortcut.isEmpty() ? text : text + u'\t' + shortcut);
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, act);
    };
    add(tr("&Undo"), QKeySequence::Undo, isUndoAvailable(), "edit-undo", [this] { undo(); });
    add(tr("&Redo"), QKeySequence::Redo, isRedoAvailable(), "edit-redo", [this] { redo(); });
    menu->addSeparator();
    add(tr("Cu&t"), QKeySequence::Cut, hasSelection(), "edit-cut", [this] { cut(); });
    add(tr("&Copy"), QKeySequence::Copy, hasSelection(), "edit-copy", [this] { copy(); });
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    add(tr("&Paste"), QKeySequence::Paste, clipboard && clipboard->hasText(), "edit-paste", [this] { paste(); });
    add(tr("Delete"), QKeySequence::UnknownKey, hasSelection(), "edit-delete", [this] { deleteSelection(); });
    menu->addSeparator();
    add(tr("Select All"), QKeySequence::SelectAll, !m_store.isEmpty(), "select-all", [this] { selectAll(); });
    return menu;
}

// ---- Keys -----------------------------------------------------------------------

bool TextPane::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the pane acts on are the pane's, not the window's shortcuts'.
        auto *key = static_cast<QKeyEvent *>(event);
        if (isEditingShortcut(key) || isTypedText(key) || key->key() == Qt::Key_Backspace) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        // A plain Tab types a tab; Shift+Tab and Ctrl+Tab still move on.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            keyPressEvent(key);
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool TextPane::handleMove(QKeyEvent *event)
{
    struct Move {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
    };
    static const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument},
    };
    for (const Move &candidate : moves) {
        const bool select = event->matches(candidate.select);
        if (!select && !event->matches(candidate.move))
            continue;
        const QKeySequence::StandardKey key = candidate.move;
        auto vertical = [&](qsizetype lines) {
            const qreal goal = m_goalX >= 0 ? m_goalX : m_navigation.xOf(m_caret);
            const TextNavigation::VisualLine from = m_navigation.lineOf(m_caret);
            const TextNavigation::VisualLine to = m_navigation.step(from, lines);
            const qsizetype target = to == from ? (lines > 0 ? m_store.size() : 0) : m_navigation.positionOnLine(to, goal);
            if (lines > 1 || lines < -1)
                m_view->scrollByLines(lines);
            moveCaret(target, select);
            m_goalX = goal;
        };
        if (key == QKeySequence::MoveToNextChar)
            moveCaret(hasSelection() && !select ? selectionEnd() : m_navigation.nextCharacter(m_caret), select);
        else if (key == QKeySequence::MoveToPreviousChar)
            moveCaret(hasSelection() && !select ? selectionStart() : m_navigation.previousCharacter(m_caret), select);
        else if (key == QKeySequence::MoveToNextWord)
            moveCaret(m_navigation.nextWord(m_caret), select);
        else if (key == QKeySequence::MoveToPreviousWord)
            moveCaret(m_navigation.previousWord(m_caret), select);
        else if (key == QKeySequence::MoveToNextLine)
            vertical(1);
        else if (key == QKeySequence::MoveToPreviousLine)
            vertical(-1);
        else if (key == QKeySequence::MoveToNextPage)
            vertical(m_view->visibleLines());
        else if (key == QKeySequence::MoveToPreviousPage)
            vertical(-m_view->visibleLines());
        else if (key == QKeySequence::MoveToStartOfLine)
            moveCaret(m_navigation.lineStart(m_caret), select);
        else if (key == QKeySequence::MoveToEndOfLine)
            moveCaret(m_navigation.lineEnd(m_caret), select);
        else if (key == QKeySequence::MoveToStartOfDocument)
            moveCaret(0, select);
        else if (key == QKeySequence::MoveToEndOfDocument)
            moveCaret(m_store.size(), select);
        return true;
    }
    return false;
}

bool TextPane::handleEditKey(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Undo))
        undo();
    else if (event->matches(QKeySequence::Redo))
        redo();
    else if (event->matches(QKeySequence::Cut))
        cut();
    else if (event->matches(QKeySequence::Copy))
        copy();
    else if (event->matches(QKeySequence::Paste))
        paste();
    else if (event->matches(QKeySequence::SelectAll))
        selectAll();
    else if (event->matches(QKeySequence::DeleteStartOfWord))
        eraseBackward(true);
    else if (event->matches(QKeySequence::DeleteEndOfWord))
        eraseForward(true);
    else if (event->matches(QKeySequence::Delete))
        eraseForward(false);
    else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)))
        eraseBackward(false);
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        insertText(QStringLiteral("\n"));
    else if (event->key() == Qt::Key_Tab && !(event->modifiers() & ~Qt::KeypadModifier))
        insertText(QStringLiteral("\t"));
    else if (isTypedText(event))
        insertText(event->text());
    else
        return false;
    return true;
}

void TextPane::keyPressEvent(QKeyEvent *event)
{
    if (handleMove(event) || handleEditKey(event)) {
        event->accept();
        return;
    }
    // Ctrl+Tab and the like belong to the window.
    event->ignore();
}

// ---- Input methods ----------------------------------------------------------------

void TextPane::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        qsizetype from = selectionStart();
        qsizetype to = selectionEnd();
        if (!hasSelection() && (event->replacementLength() > 0 || event->replacementStart() != 0)) {
            from = std::clamp<qsizetype>(m_caret + event->replacementStart(), 0, m_store.size());
            to = std::clamp<qsizetype>(from + event->replacementLength(), from, m_store.size());
        }
        m_preedit.clear();
        m_layouts.clearPreedit();
        edit(from, to - from, event->commitString(), EditKind::Typing);
    }

    const qsizetype paragraph = m_paragraphs.indexAt(m_caret);
    const qsizetype paragraphStart = m_paragraphs.start(paragraph);
    QList<QTextLayout::FormatRange> formats;
    int preeditCursor = int(event->preeditString().size());
    bool preeditCursorVisible = true;
    for (const QInputMethodEvent::Attribute &attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = qvariant_cast<QTextFormat>(attribute.value).toCharFormat();
            if (format.isValid())
                formats.append({int(m_caret - paragraphStart) + attribute.start, attribute.length, format});
        } else if (attribute.type == QInputMethodEvent::Cursor) {
            preeditCursor = attribute.start;
            preeditCursorVisible = attribute.length != 0;
        } else if (attribute.type == QInputMethodEvent::Selection) {
            const qsizetype anchor = paragraphStart + attribute.start;
            setSelection(anchor, anchor + attribute.length);
        }
    }
    m_view->setPreeditCursor(preeditCursor, preeditCursorVisible);
    m_preedit = event->preeditString();
    if (m_preedit.isEmpty()) {
        m_layouts.clearPreedit();
    } else {
        if (formats.isEmpty()) {
            QTextCharFormat underline;
            underline.setFontUnderline(true);
            formats.append({int(m_caret - paragraphStart), int(m_preedit.size()), underline});
        }
        m_layouts.setPreedit(m_paragraphs.indexAt(m_caret), m_caret - m_paragraphs.start(m_paragraphs.indexAt(m_caret)),
                             m_preedit, formats);
    }
    ensureVisible(m_caret);
    m_view->refresh();
    event->accept();
}

QVariant TextPane::inputMethodQuery(Qt::InputMethodQuery query) const
{
    auto *self = const_cast<TextPane *>(this);
    const qsizetype paragraph = m_paragraphs.indexAt(m_caret);
    const qsizetype start = m_paragraphs.start(paragraph);
    const qsizetype shown = m_paragraphs.shownLength(paragraph);
    const QPoint offset = viewport()->geometry().topLeft();
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return self->characterRect(m_caret).translated(offset).adjusted(0, 0, 1 - self->characterRect(m_caret).width(), 0);
    case Qt::ImAnchorRectangle:
        return self->characterRect(m_anchor).translated(offset);
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return int(m_caret - start);
    case Qt::ImAnchorPosition:
        return int(std::clamp<qsizetype>(m_anchor - start, 0, shown));
    case Qt::ImSurroundingText:
        return m_store.text(start, shown);
    case Qt::ImCurrentSelection: {
        // Bounded to the caret's paragraph, like the surrounding text.
        const qsizetype from = std::clamp<qsizetype>(selectionStart(), start, start + shown);
        const qsizetype to = std::clamp<qsizetype>(selectionEnd(), start, start + shown);
        return m_store.text(from, to - from);
    }
    case Qt::ImMaximumTextLength:
        return asInt(m_capacity);
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    case Qt::ImAbsolutePosition:
        return asInt(m_caret);
    case Qt::ImTextBeforeCursor:
        return m_store.text(start, m_caret - start);
    case Qt::ImTextAfterCursor:
        return m_store.text(m_caret, start + shown - m_caret);
    case Qt::ImReadOnly:
        return false;
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ---- Mouse --------------------------------------------------------------------------

void TextPane::mousePressEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        const qsizetype position = positionAt(point);
        if (m_tripleClick.isActive() && (point - m_lastMousePoint).manhattanLength() < QApplication::startDragDistance()) {
            const TextNavigation::Range line = m_navigation.logicalLineAt(position);
            setSelection(line.start, std::min(line.end + 1, m_store.size()));
            m_selectingWithMouse = false;
            m_tripleClick.stop();
            return;
        }
        const qsizetype hit = positionAt(point, true);
        if (hasSelection() && !(event->modifiers() & Qt::ShiftModifier) && hit >= selectionStart() &&
            hit < selectionEnd()) {
            m_mayDrag = true;
            m_dragStartPoint = point;
            return;
        }
        moveCaret(position, event->modifiers() & Qt::ShiftModifier);
        m_selectingWithMouse = true;
        m_selectingWords = false;
        m_lastMousePoint = point;
    } else if (event->button() == Qt::MiddleButton) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection()) {
            const QString text = withLineFeeds(clipboard->text(QClipboard::Selection));
            moveCaret(positionAt(point), false);
            if (!text.isEmpty())
                insertText(text);
        }
    }
}

void TextPane::mouseMoveEvent(QMouseEvent *event)
{
    if (m_mayDrag && (event->buttons() & Qt::LeftButton)) {
        if ((event->position().toPoint() - m_dragStartPoint).manhattanLength() >= QApplication::startDragDistance()) {
            m_mayDrag = false;
            startDrag();
        }
        return;
    }
    if (!m_selectingWithMouse || !(event->buttons() & Qt::LeftButton))
        return;
    m_lastMousePoint = event->position().toPoint();
    const bool outside = m_lastMousePoint.y() < 0 || m_lastMousePoint.y() >= viewport()->height();
    if (outside && !m_autoScroll.isActive())
        m_autoScroll.start(kAutoScrollIntervalMs, this);
    else if (!outside)
        m_autoScroll.stop();
    autoScrollStep();
}

void TextPane::autoScrollStep()
{
    if (m_lastMousePoint.y() < 0)
        m_view->scrollByLines(-1);
    else if (m_lastMousePoint.y() >= viewport()->height())
        m_view->scrollByLines(1);
    const QPoint inside(m_lastMousePoint.x(), std::clamp(m_lastMousePoint.y(), 0, viewport()->height() - 1));
    const qsizetype position = positionAt(inside);
    if (m_selectingWords) {
        // A double click's drag selects whole words on either side of the first one.
        const TextNavigation::Range word = m_navigation.wordAt(positionAt(inside, true));
        if (position < m_wordAnchorStart)
            setSelection(m_wordAnchorEnd, word.start);
        else
            setSelection(m_wordAnchorStart, std::max(word.end, m_wordAnchorEnd));
    } else {
        moveCaret(position, true);
    }
}

void TextPane::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (m_mayDrag) {
        // A click into the selection that did not become a drag.
        m_mayDrag = false;
        moveCaret(positionAt(event->position().toPoint()), false);
    }
    m_selectingWithMouse = false;
    m_autoScroll.stop();
}

void TextPane::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    const TextNavigation::Range word = m_navigation.wordAt(positionAt(point, true));
    m_wordAnchorStart = word.start;
    m_wordAnchorEnd = word.end;
    setSelection(word.start, word.end);
    m_selectingWithMouse = true;
    m_selectingWords = true;
    m_lastMousePoint = point;
    m_tripleClick.start(QApplication::doubleClickInterval(), this);
}

// ---- Drag and drop ----------------------------------------------------------------

void TextPane::startDrag()
{
    const qsizetype from = selectionStart();
    const qsizetype to = selectionEnd();
    auto *data = new QMimeData;
    data->setText(selectedText());
    auto *drag = new QDrag(this); // owns the data; Qt deletes it after exec()
    drag->setMimeData(data);
    m_dragFromHere = true;
    m_droppedHere = false;
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    m_dragFromHere = false;
    // Moved into another program: the text leaves this pane. A drop into this
    // pane has moved it already. Nothing but received text, which goes at the
    // end, can have changed the pane meanwhile.
    if (action == Qt::MoveAction && !m_droppedHere && to <= m_store.size())
        edit(from, to - from, QString(), EditKind::Other);
}

void TextPane::moveText(qsizetype from, qsizetype to, qsizetype at)
{
    const QString moved = m_store.text(from, to - from);
    if (at < from) {
        edit(at, to - at, moved + m_store.text(at, from - at), EditKind::Other);
        setSelection(at, at + moved.size());
    } else {
        edit(from, at - from, m_store.text(to, at - to) + moved, EditKind::Other);
        setSelection(at - moved.size(), at);
    }
}

void TextPane::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasText())
        return event->ignore();
    event->acceptProposedAction();
}

void TextPane::dragMoveEvent(QDragMoveEvent *event)
{
    if (!event->mimeData()->hasText())
        return event->ignore();
    m_view->setDropCaret(positionAt(event->position().toPoint()));
    event->acceptProposedAction();
}

void TextPane::dragLeaveEvent(QDragLeaveEvent *)
{
    m_view->setDropCaret(-1);
}

void TextPane::dropEvent(QDropEvent *event)
{
    m_view->setDropCaret(-1);
    if (!event->mimeData()->hasText())
        return event->ignore();
    const qsizetype at = positionAt(event->position().toPoint());
    if (m_dragFromHere && event->source() == this && event->dropAction() == Qt::MoveAction) {
        m_droppedHere = true;
        // Dropped onto itself: nothing moves.
        if (at < selectionStart() || at > selectionEnd())
            moveText(selectionStart(), selectionEnd(), at);
        event->acceptProposedAction();
        return;
    }
    const QString text = withLineFeeds(event->mimeData()->text());
    moveCaret(at, false);
    if (!text.isEmpty())
        insertText(text);
    setFocus(Qt::MouseFocusReason);
    event->acceptProposedAction();
}

void TextPane::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- Focus, timers, changes -------------------------------------------------------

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
    if (m_view->timerEvent(event)) {
    } else if (event->timerId() == m_autoScroll.timerId()) {
        autoScrollStep();
    } else if (event->timerId() == m_tripleClick.timerId()) {
        m_tripleClick.stop();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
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
