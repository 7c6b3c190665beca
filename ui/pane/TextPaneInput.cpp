/*
 * Turns the key, input-method, mouse, drag-and-drop and context-menu events of a scroll-area pane
 * into edits and selections on a TextDocument, with TextNavigation finding positions and
 * TextViewport scrolling and mapping points to positions. The pane forwards its events here,
 * including timer events, which timerEvent claims only for its own two timers: auto-scroll and the
 * triple-click window. Mouse handling keeps state from press through move to release: whether a
 * drag may start, whether a selection is growing by characters or by words, and the word first
 * double-clicked. The input method's composition is kept in m_preedit and drawn through
 * ParagraphLayouts rather than stored in the document.
 */
#include "TextPaneInput.h"

#include "PaneClipboard.h"
#include "ParagraphLayouts.h"
#include "TextDocument.h"
#include "TextNavigation.h"
#include "TextViewport.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextCharFormat>

#include <algorithm>
#include <climits>

namespace {

// While a mouse selection is dragged above or below the viewport, the view scrolls one line per
// tick at this interval.
constexpr int kAutoScrollIntervalMs = 50;

// Qt's input-method queries take int; out-of-range sizes are clamped into 0 to INT_MAX.
int asInt(qsizetype value)
{
    return int(std::clamp<qsizetype>(value, 0, INT_MAX));
}

// Text a key press types, as Qt's own text boxes accept it.
bool isTypedText(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const QChar c = text.front();
    // Format characters such as a zero-width joiner count as typed text even with Ctrl held, so
    // this test comes before the modifier check.
    if (c.category() == QChar::Other_Format)
        return true;
    // The keypad flag is stripped so that Ctrl with a keypad key counts the same as Ctrl with the
    // main key.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Ctrl or Ctrl+Shift presses that carry text are shortcuts, not typing.
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    if (c.isPrint() || c.category() == QChar::Other_PrivateUse)
        return true;
    // A character beyond the Basic Multilingual Plane arrives as a UTF-16 surrogate pair, so the
    // first unit alone is not printable; the pair is accepted only when it is complete.
    return c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate();
}

bool isEditingShortcut(const QKeyEvent *event)
{
    // The keys that event() claims at shortcut override, so that they reach keyPress instead of
    // firing a window shortcut with the same keys.
    static const QKeySequence::StandardKey keys[] = {
        QKeySequence::Undo,
        QKeySequence::Redo,
        QKeySequence::Cut,
        QKeySequence::Copy,
        QKeySequence::Paste,
        QKeySequence::SelectAll,
        QKeySequence::Delete,
        QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfWord,
        QKeySequence::MoveToNextChar,
        QKeySequence::MoveToPreviousChar,
        QKeySequence::MoveToNextWord,
        QKeySequence::MoveToPreviousWord,
        QKeySequence::MoveToNextLine,
        QKeySequence::MoveToPreviousLine,
        QKeySequence::MoveToStartOfLine,
        QKeySequence::MoveToEndOfLine,
        QKeySequence::MoveToStartOfDocument,
        QKeySequence::MoveToEndOfDocument,
        QKeySequence::SelectNextChar,
        QKeySequence::SelectPreviousChar,
        QKeySequence::SelectNextWord,
        QKeySequence::SelectPreviousWord,
        QKeySequence::SelectNextLine,
        QKeySequence::SelectPreviousLine,
        QKeySequence::SelectStartOfLine,
        QKeySequence::SelectEndOfLine,
        QKeySequence::SelectStartOfDocument,
        QKeySequence::SelectEndOfDocument,
    };
    for (const QKeySequence::StandardKey key : keys) {
        if (event->matches(key))
            return true;
    }
    return false;
}

// The pane's tool whose shortcut the key is, if that tool is enabled.
QAction *toolFor(const std::vector<PaneTool> &tools, const QKeyEvent *event)
{
    // Builds the sequence of this one press; only an exact match counts, so the first chord of a
    // multi-chord shortcut does not trigger its tool. Disabled tools are skipped, so their keys
    // fall through to moves and edits.
    const QKeySequence pressed(QKeyCombination(event->modifiers() & ~Qt::KeypadModifier, Qt::Key(event->key())));
    for (const PaneTool &tool : tools) {
        if (!tool.action || !tool.action->isEnabled())
            continue;
        for (const QKeySequence &shortcut : tool.action->shortcuts()) {
            if (shortcut.matches(pressed) == QKeySequence::ExactMatch)
                return tool.action;
        }
    }
    return nullptr;
}

} // namespace

namespace {

// The pane's own words, as its menu shows them.
QString tr(const char *text)
{
    // Translated under the context "TextPane".
    return QCoreApplication::translate("TextPane", text);
}

} // namespace

TextPaneInput::TextPaneInput(QAbstractScrollArea &pane, TextDocument &document, TextViewport &view,
                             ParagraphLayouts &layouts, TextNavigation &navigation, const std::vector<PaneTool> &tools)
    : m_pane(pane), m_document(document), m_view(view), m_layouts(layouts), m_navigation(navigation), m_tools(tools)
{
}

bool TextPaneInput::timerEvent(QTimerEvent *event)
{
    // Returns false for timers that are not this object's, so the caller can handle them itself.
    if (event->timerId() == m_autoScroll.timerId())
        autoScrollStep();
    else if (event->timerId() == m_tripleClick.timerId())
        m_tripleClick.stop();
    else
        return false;
    return true;
}

// ---- Keys -----------------------------------------------------------------------

bool TextPaneInput::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the pane acts on are the pane's, not the window's shortcuts'.
        auto *key = static_cast<QKeyEvent *>(event);
        // Accepting the override makes Qt deliver the key as a KeyPress to the pane. Backspace is
        // listed on its own because isTypedText rejects its control character.
        if (isEditingShortcut(key) || toolFor(m_tools, key) || isTypedText(key) || key->key() == Qt::Key_Backspace) {
            event->accept();
            return true;
        }
    }
    // Tab and Shift+Tab are left to the widget: they move the focus on, as in
    // any text box of a form, so that the keyboard never gets caught here.
    return false;
}

void TextPaneInput::keyPress(QKeyEvent *event)
{
    // Tool shortcuts are tried first, so a tool bound to the same key as a move or an edit wins,
    // then moves, then edits.
    if (handleToolKey(event) || handleMove(event) || handleEditKey(event)) {
        event->accept();
        return;
    }
    // Ctrl+Tab and the like belong to the window.
    event->ignore();
}

bool TextPaneInput::handleToolKey(QKeyEvent *event)
{
    QAction *tool = toolFor(m_tools, event);
    if (!tool)
        return false;
    tool->trigger();
    return true;
}

bool TextPaneInput::handleMove(QKeyEvent *event)
{
    struct Move {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
    };
    // Each movement is paired with its selecting form so that one lookup handles both, such as
    // Right and Shift+Right.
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
    const TextNavigation &navigation = m_navigation;
    const qsizetype caret = m_document.caretPosition();
    for (const Move &candidate : moves) {
        // The selecting form passes select through to setCaretPosition, which extends the
        // selection instead of dropping it.
        const bool select = event->matches(candidate.select);
        if (!select && !event->matches(candidate.move))
            continue;
        // A page's move scrolls before it moves the caret: the scroll bar
        // follows once the caret's move has been told.
        const TextViewport::ScrollBarHold hold = m_view.holdScrollBar();
        const QKeySequence::StandardKey key = candidate.move;
        auto moveTo = [&](qsizetype position) { m_document.setCaretPosition(position, select); };
        auto vertical = [&](qsizetype lines) {
            // The first vertical move records the caret's x; later ones reuse m_goalX while it is
            // non-negative, so passing through a short line does not lose the column.
            const qreal goal = m_goalX >= 0 ? m_goalX : navigation.xOf(caret);
            const TextNavigation::VisualLine from = navigation.lineOf(caret);
            const TextNavigation::VisualLine to = navigation.step(from, lines);
            // When step cannot leave the current line, there is no line in that direction: Down
            // then goes to the end of the document and Up to its start.
            const qsizetype target =
                to == from ? (lines > 0 ? m_document.length() : 0) : navigation.positionOnLine(to, goal);
            // Only page moves scroll the view here; single-line moves do not.
            if (lines > 1 || lines < -1)
                m_view.scrollByLines(lines);
            moveTo(target);
            m_goalX = goal;
        };
        if (key == QKeySequence::MoveToNextChar)
            moveTo(m_document.hasSelection() && !select ? m_document.selectionEnd() : navigation.nextCharacter(caret));
        else if (key == QKeySequence::MoveToPreviousChar)
            moveTo(m_document.hasSelection() && !select ? m_document.selectionStart()
                                                        : navigation.previousCharacter(caret));
        else if (key == QKeySequence::MoveToNextWord)
            moveTo(navigation.nextWord(caret));
        else if (key == QKeySequence::MoveToPreviousWord)
            moveTo(navigation.previousWord(caret));
        else if (key == QKeySequence::MoveToNextLine)
            vertical(1);
        else if (key == QKeySequence::MoveToPreviousLine)
            vertical(-1);
        else if (key == QKeySequence::MoveToNextPage)
            vertical(m_view.visibleLines());
        else if (key == QKeySequence::MoveToPreviousPage)
            vertical(-m_view.visibleLines());
        else if (key == QKeySequence::MoveToStartOfLine)
            moveTo(navigation.lineStart(caret));
        else if (key == QKeySequence::MoveToEndOfLine)
            moveTo(navigation.lineEnd(caret));
        else if (key == QKeySequence::MoveToStartOfDocument)
            moveTo(0);
        else if (key == QKeySequence::MoveToEndOfDocument)
            moveTo(m_document.length());
        // Only the first matching entry acts.
        return true;
    }
    return false;
}

bool TextPaneInput::handleEditKey(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Undo))
        m_document.undo();
    else if (event->matches(QKeySequence::Redo))
        m_document.redo();
    else if (event->matches(QKeySequence::Cut))
        PaneClipboard::cut(m_document);
    else if (event->matches(QKeySequence::Copy))
        PaneClipboard::copy(m_document);
    else if (event->matches(QKeySequence::Paste))
        PaneClipboard::paste(m_document);
    else if (event->matches(QKeySequence::SelectAll))
        m_document.setSelection(0, m_document.length());
    else if (event->matches(QKeySequence::DeleteStartOfWord))
        eraseBackward(true);
    else if (event->matches(QKeySequence::DeleteEndOfWord))
        eraseForward(true);
    else if (event->matches(QKeySequence::Delete))
        eraseForward(false);
    else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)))
        eraseBackward(false);
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        m_document.insertText(EditText(QStringLiteral("\n")));
    else if (isTypedText(event))
        m_document.insertText(EditText(event->text()));
    else
        return false;
    return true;
}

void TextPaneInput::eraseBackward(bool word)
{
    // A selection is deleted whole, whether a word or a character was asked for.
    if (m_document.hasSelection()) {
        m_document.deleteSelection();
        return;
    }
    const qsizetype caret = m_document.caretPosition();
    const TextNavigation &navigation = m_navigation;
    // Backward erasing steps with previousCodePoint, while eraseForward steps with nextCharacter.
    // Single-unit erasing is recorded as Erasing in the history and word deletion as Other.
    const qsizetype from = word ? navigation.previousWord(caret) : navigation.previousCodePoint(caret);
    m_document.edit(from, caret - from, QString(), word ? EditHistory::Kind::Other : EditHistory::Kind::Erasing);
}

void TextPaneInput::eraseForward(bool word)
{
    if (m_document.hasSelection()) {
        m_document.deleteSelection();
        return;
    }
    const qsizetype caret = m_document.caretPosition();
    const qsizetype to = word ? m_navigation.nextWord(caret) : m_navigation.nextCharacter(caret);
    m_document.edit(caret, to - caret, QString(), word ? EditHistory::Kind::Other : EditHistory::Kind::Erasing);
}

// ---- Input methods ----------------------------------------------------------------

void TextPaneInput::inputMethod(QInputMethodEvent *event)
{
    // Text is changed only when the input method commits text or asks for a replacement; a bare
    // preedit update skips this block.
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        // By default the committed text replaces the selection, or is inserted at the caret when
        // there is none.
        qsizetype from = m_document.selectionStart();
        qsizetype to = m_document.selectionEnd();
        // With no selection, the replacement is relative to the caret and clamped to the document:
        // caret 10, start -2 and length 2 replace 8 to 10.
        if (!m_document.hasSelection() && (event->replacementLength() > 0 || event->replacementStart() != 0)) {
            from =
                std::clamp<qsizetype>(m_document.caretPosition() + event->replacementStart(), 0, m_document.length());
            to = std::clamp<qsizetype>(from + event->replacementLength(), from, m_document.length());
        }
        // The old composition is cleared before the edit, so it is not drawn over the committed
        // text.
        m_preedit.clear();
        m_layouts.clearPreedit();
        m_document.edit(from, to - from, event->commitString(), EditHistory::Kind::Typing);
    }

    const Paragraphs &paragraphs = m_document.paragraphs();
    const qsizetype caret = m_document.caretPosition();
    const qsizetype paragraph = paragraphs.indexAt(caret);
    const qsizetype paragraphStart = paragraphs.start(paragraph);
    QList<QTextLayout::FormatRange> formats;
    // The preedit cursor defaults to the end of the preedit string; a Cursor attribute moves it,
    // and a length of 0 hides it.
    int preeditCursor = int(event->preeditString().size());
    bool preeditCursorVisible = true;
    for (const QInputMethodEvent::Attribute &attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = qvariant_cast<QTextFormat>(attribute.value).toCharFormat();
            if (format.isValid())
                formats.append(
                    {int(m_document.caretPosition() - paragraphStart) + attribute.start, attribute.length, format});
        } else if (attribute.type == QInputMethodEvent::Cursor) {
            preeditCursor = attribute.start;
            preeditCursorVisible = attribute.length != 0;
        } else if (attribute.type == QInputMethodEvent::Selection) {
            // A Selection attribute counts from the paragraph start: start 100, attribute start 3
            // and length 4 select 103 to 107.
            const qsizetype anchor = paragraphStart + attribute.start;
            m_document.setSelection(anchor, anchor + attribute.length);
        }
    }
    m_view.setPreeditCursor(preeditCursor, preeditCursorVisible);
    m_preedit = event->preeditString();
    if (m_preedit.isEmpty()) {
        m_layouts.clearPreedit();
    } else {
        // A selection the input method asked for may have moved the caret.
        const qsizetype at = m_document.caretPosition();
        // An input method that sends no formats still gets its whole preedit underlined.
        if (formats.isEmpty()) {
            QTextCharFormat underline;
            underline.setFontUnderline(true);
            formats.append({int(at - paragraphStart), int(m_preedit.size()), underline});
        }
        // The preedit goes into the paragraph that holds the caret after any selection change, at
        // the caret's offset within it.
        m_layouts.setPreedit(paragraphs.indexAt(at), at - paragraphs.start(paragraphs.indexAt(at)), m_preedit, formats);
    }
    m_view.ensureVisible(m_document.caretPosition());
    m_view.refresh();
    event->accept();
}

void TextPaneInput::placeComposition()
{
    // Places the current composition again at the caret, without the formats from the last
    // input-method event; with no composition it does nothing.
    if (m_preedit.isEmpty())
        return;
    const qsizetype caret = m_document.caretPosition();
    const qsizetype paragraph = m_document.paragraphs().indexAt(caret);
    m_layouts.setPreedit(paragraph, caret - m_document.paragraphs().start(paragraph), m_preedit, {});
}

QVariant TextPaneInput::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The input method sees only the caret's paragraph; every position it is given is an offset
    // from that paragraph's start, bounded by its shown length.
    const Paragraphs &paragraphs = m_document.paragraphs();
    const TextStore &store = m_document.store();
    const qsizetype caret = m_document.caretPosition();
    const qsizetype paragraph = paragraphs.indexAt(caret);
    const qsizetype start = paragraphs.start(paragraph);
    const qsizetype shown = paragraphs.shownLength(paragraph);
    // Character rectangles are in viewport coordinates, and the input method expects the pane's,
    // so each one is shifted by the viewport's offset.
    const QPoint offset = m_pane.viewport()->geometry().topLeft();
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle: {
        const QRect character = m_view.characterRect(caret);
        // The right edge is moved so the rectangle is exactly kCaretWidth wide: a character 8 wide
        // with a caret width of 2 loses 6.
        return character.translated(offset).adjusted(0, 0, TextViewport::kCaretWidth - character.width(), 0);
    }
    case Qt::ImAnchorRectangle:
        return m_view.characterRect(m_document.anchorPosition()).translated(offset);
    case Qt::ImFont:
        return m_pane.font();
    case Qt::ImCursorPosition:
        return int(caret - start);
    case Qt::ImAnchorPosition:
        // The anchor may lie in another paragraph, so it is clamped into 0 to shown; the caret
        // needs no clamp, since it chose the paragraph.
        return int(std::clamp<qsizetype>(m_document.anchorPosition() - start, 0, shown));
    case Qt::ImSurroundingText:
        return store.text(start, shown);
    case Qt::ImCurrentSelection: {
        // Bounded to the caret's paragraph, like the surrounding text.
        const qsizetype from = std::clamp<qsizetype>(m_document.selectionStart(), start, start + shown);
        const qsizetype to = std::clamp<qsizetype>(m_document.selectionEnd(), start, start + shown);
        return store.text(from, to - from);
    }
    case Qt::ImMaximumTextLength:
        return asInt(m_document.capacity());
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    case Qt::ImAbsolutePosition:
        return asInt(caret);
    case Qt::ImTextBeforeCursor:
        return store.text(start, caret - start);
    case Qt::ImTextAfterCursor:
        return store.text(caret, start + shown - caret);
    case Qt::ImReadOnly:
        return m_document.isReadOnly();
    default:
        // Other queries go to the base class by a qualified call, which does not dispatch back
        // into the pane's own override.
        return m_pane.QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ---- Mouse --------------------------------------------------------------------------

void TextPaneInput::mousePress(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        const qsizetype position = m_view.positionAt(point, false);
        // A press counts as near the last click when the Manhattan distance between them is below
        // the drag distance.
        const bool nearLastClick = (point - m_lastMousePoint).manhattanLength() < QApplication::startDragDistance();
        if (m_tripleClick.isActive() && nearLastClick) {
            const TextNavigation::Range line = m_navigation.logicalLineAt(position);
            m_document.setSelection(line.start, std::min(line.end + 1, m_document.length()));
            m_selectingWithMouse = false;
            m_tripleClick.stop();
            return;
        }
        const qsizetype hit = m_view.positionAt(point, true);
        // A press inside the selection without Shift may begin a drag, so the caret stays put
        // until the release or the drag decides.
        if (m_document.hasSelection() && !(event->modifiers() & Qt::ShiftModifier) &&
            hit >= m_document.selectionStart() && hit < m_document.selectionEnd()) {
            m_mayDrag = true;
            m_dragStartPoint = point;
            return;
        }
        m_document.setCaretPosition(position, event->modifiers() & Qt::ShiftModifier);
        m_selectingWithMouse = true;
        m_selectingWords = false;
        m_lastMousePoint = point;
    } else if (event->button() == Qt::MiddleButton) {
        // A middle click pastes the primary selection, only where the platform has one; the caret
        // moves to the click even when that text is empty.
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection()) {
            const QString text = PaneClipboard::withLineFeeds(clipboard->text(QClipboard::Selection));
            m_document.setCaretPosition(m_view.positionAt(point, false));
            if (!text.isEmpty())
                m_document.insertText(EditText(text));
        }
    }
}

void TextPaneInput::mouseMove(QMouseEvent *event)
{
    if (m_mayDrag && (event->buttons() & Qt::LeftButton)) {
        // The drag begins only once the pointer has moved the drag distance from the press.
        if ((event->position().toPoint() - m_dragStartPoint).manhattanLength() >= QApplication::startDragDistance()) {
            m_mayDrag = false;
            startDrag();
        }
        return;
    }
    if (!m_selectingWithMouse || !(event->buttons() & Qt::LeftButton))
        return;
    m_lastMousePoint = event->position().toPoint();
    // Above or below the viewport, the auto-scroll timer starts, with the pane as its target; the
    // pane passes its timer events back to timerEvent.
    const bool outside = m_lastMousePoint.y() < 0 || m_lastMousePoint.y() >= m_pane.viewport()->height();
    if (outside && !m_autoScroll.isActive())
        m_autoScroll.start(kAutoScrollIntervalMs, &m_pane);
    else if (!outside)
        m_autoScroll.stop();
    // One step runs at once as well, so the selection follows the pointer without waiting for the
    // timer.
    autoScrollStep();
}

void TextPaneInput::autoScrollStep()
{
    const int height = m_pane.viewport()->height();
    if (m_lastMousePoint.y() < 0)
        m_view.scrollByLines(-1);
    else if (m_lastMousePoint.y() >= height)
        m_view.scrollByLines(1);
    // The y is clamped into the viewport's rows, so the position is taken on a visible line while
    // the view scrolls.
    const QPoint inside(m_lastMousePoint.x(), std::clamp(m_lastMousePoint.y(), 0, height - 1));
    const qsizetype position = m_view.positionAt(inside, false);
    if (m_selectingWords) {
        // A double click's drag selects whole words on either side of the first one.
        const TextNavigation::Range word = m_navigation.wordAt(m_view.positionAt(inside, true));
        // Before the first word, the selection is anchored at that word's end; from it onward, at
        // its start, reaching at least its end. With the first word at 10 to 15 and the pointer
        // over a word at 3 to 7, the selection runs from 15 to 3.
        if (position < m_wordAnchorStart)
            m_document.setSelection(m_wordAnchorEnd, word.start);
        else
            m_document.setSelection(m_wordAnchorStart, std::max(word.end, m_wordAnchorEnd));
    } else {
        m_document.setCaretPosition(position, true);
    }
}

void TextPaneInput::mouseRelease(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The press was inside the selection and no drag came of it, so the caret now goes where the
    // button was released.
    if (m_mayDrag) {
        // A click into the selection that did not become a drag.
        m_mayDrag = false;
        m_document.setCaretPosition(m_view.positionAt(event->position().toPoint(), false));
    }
    m_selectingWithMouse = false;
    m_autoScroll.stop();
}

void TextPaneInput::mouseDoubleClick(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        // Double clicks of other buttons are treated as ordinary presses.
        mousePress(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    const TextNavigation::Range word = m_navigation.wordAt(m_view.positionAt(point, true));
    m_wordAnchorStart = word.start;
    m_wordAnchorEnd = word.end;
    m_document.setSelection(word.start, word.end);
    m_selectingWithMouse = true;
    m_selectingWords = true;
    m_lastMousePoint = point;
    // Opens the triple-click window for one double-click interval; timerEvent closes it when it
    // expires.
    m_tripleClick.start(QApplication::doubleClickInterval(), &m_pane);
}

// ---- Drag and drop ----------------------------------------------------------------

void TextPaneInput::startDrag()
{
    const qsizetype from = m_document.selectionStart();
    const qsizetype to = m_document.selectionEnd();
    auto *data = new QMimeData;
    data->setText(m_document.selectedText());
    auto *drag = new QDrag(&m_pane); // owns the data; Qt deletes it after exec()
    drag->setMimeData(data);
    m_dragFromHere = true;
    m_droppedHere = false;
    // exec runs until the drop ends, with moving the default; meanwhile drop() may set
    // m_droppedHere.
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    m_dragFromHere = false;
    // Moved into another program: the text leaves this pane. A drop into this
    // pane has moved it already. Nothing but received text, which goes at the
    // end, can have changed the pane meanwhile.
    if (action == Qt::MoveAction && !m_droppedHere && to <= m_document.length())
        m_document.edit(from, to - from, QString(), EditHistory::Kind::Other);
}

// The move is made as one edit spanning both places. With from 10, to 15 and at 3, the range 3 to
// 15 becomes the moved text followed by the text from 3 to 10, and 3 to 8 is selected; with at 20,
// the range 10 to 20 becomes the text from 15 to 20 followed by the moved text, and 15 to 20 is
// selected.
void TextPaneInput::moveText(qsizetype from, qsizetype to, qsizetype at)
{
    const TextStore &store = m_document.store();
    const QString moved = store.text(from, to - from);
    if (at < from) {
        m_document.edit(at, to - at, moved + store.text(at, from - at), EditHistory::Kind::Other);
        m_document.setSelection(at, at + moved.size());
    } else {
        m_document.edit(from, at - from, store.text(to, at - to) + moved, EditHistory::Kind::Other);
        m_document.setSelection(at - moved.size(), at);
    }
}

void TextPaneInput::dragEnter(QDragEnterEvent *event)
{
    // Only text is accepted, and nothing is accepted while the document is read-only.
    if (!event->mimeData()->hasText() || m_document.isReadOnly())
        return event->ignore();
    event->acceptProposedAction();
}

void TextPaneInput::dragMove(QDragMoveEvent *event)
{
    if (!event->mimeData()->hasText() || m_document.isReadOnly())
        return event->ignore();
    // Shows a drop caret where the text would land; -1 hides it, on leaving and on dropping.
    m_view.setDropCaret(m_view.positionAt(event->position().toPoint(), false));
    event->acceptProposedAction();
}

void TextPaneInput::dragLeave(QDragLeaveEvent *)
{
    m_view.setDropCaret(-1);
}

void TextPaneInput::drop(QDropEvent *event)
{
    m_view.setDropCaret(-1);
    if (!event->mimeData()->hasText() || m_document.isReadOnly())
        return event->ignore();
    const qsizetype at = m_view.positionAt(event->position().toPoint(), false);
    if (m_dragFromHere && event->source() == &m_pane && event->dropAction() == Qt::MoveAction) {
        // Tells startDrag that the move is done here, so it does not also delete the source text.
        m_droppedHere = true;
        // Dropped onto itself: nothing moves.
        if (at < m_document.selectionStart() || at > m_document.selectionEnd())
            moveText(m_document.selectionStart(), m_document.selectionEnd(), at);
        event->acceptProposedAction();
        return;
    }
    // Text from elsewhere, or copied rather than moved, gets its line endings turned to line feeds
    // and goes in at the drop point; the pane then takes focus.
    const QString text = PaneClipboard::withLineFeeds(event->mimeData()->text());
    m_document.setCaretPosition(at);
    if (!text.isEmpty())
        m_document.insertText(EditText(text));
    m_pane.setFocus(Qt::MouseFocusReason);
    event->acceptProposedAction();
}

// ---- The context menu -------------------------------------------------------------

QMenu *TextPaneInput::createContextMenu()
{
    auto *menu = new QMenu(&m_pane);
    // The lambdas hold the document by pointer, so they stay valid for the life of the menu, which
    // is a child of the pane.
    TextDocument *document = &m_document;
    // Each entry shows its native shortcut after a tab; its enabled state is taken once, when the
    // menu is built.
    auto add = [&](const QString &text, QKeySequence::StandardKey key, bool enabled, const char *name, auto &&act) {
        const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
        QAction *action = menu->addAction(shortcut.isEmpty() ? text : text + u'\t' + shortcut);
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, &m_pane, act);
    };
    // A read-only pane offers what only reads: Copy, Select All and its tools.
    const bool editable = !document->isReadOnly();
    if (editable) {
        add(tr("&Undo"), QKeySequence::Undo, document->isUndoAvailable(), "edit-undo",
            [document] { document->undo(); });
        add(tr("&Redo"), QKeySequence::Redo, document->isRedoAvailable(), "edit-redo",
            [document] { document->redo(); });
        menu->addSeparator();
        add(tr("Cu&t"), QKeySequence::Cut, document->hasSelection(), "edit-cut",
            [document] { PaneClipboard::cut(*document); });
    }
    add(tr("&Copy"), QKeySequence::Copy, document->hasSelection(), "edit-copy",
        [document] { PaneClipboard::copy(*document); });
    if (editable) {
        const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
        add(tr("&Paste"), QKeySequence::Paste, clipboard && clipboard->hasText(), "edit-paste",
            [document] { PaneClipboard::paste(*document); });
        // UnknownKey gives no shortcut text, so Delete is shown without one.
        add(tr("Delete"), QKeySequence::UnknownKey, document->hasSelection(), "edit-delete",
            [document] { document->deleteSelection(); });
        menu->addSeparator();
    }
    add(tr("Select All"), QKeySequence::SelectAll, document->length() > 0, "select-all",
        [document] { document->setSelection(0, document->length()); });
    bool separated = false;
    // Tools listed for the context menu follow one separator; each entry copies its tool's label,
    // shortcut, name and enabled state and triggers the tool's own action.
    for (const PaneTool &tool : m_tools) {
        if (!tool.action || tool.listing != PaneToolListing::InContextMenu)
            continue;
        if (!separated)
            menu->addSeparator();
        separated = true;
        const QString shortcut = tool.action->shortcut().toString(QKeySequence::NativeText);
        const QString text = tool.action->text();
        QAction *entry = menu->addAction(shortcut.isEmpty() ? text : text + u'\t' + shortcut);
        entry->setObjectName(tool.action->objectName());
        entry->setEnabled(tool.action->isEnabled());
        QObject::connect(entry, &QAction::triggered, tool.action, &QAction::trigger);
    }
    return menu;
}

void TextPaneInput::contextMenu(QContextMenuEvent *event)
{
    QMenu *menu = createContextMenu();
    // popup does not block; the menu deletes itself once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
