/*
 * Exposes a pane to assistive tools through Qt's accessibility interfaces for text, editable text,
 * selection and caret. A pane registers its document, navigation and view with attach, and the
 * factory, installed once, builds an interface for a "TextPane" object only while it is
 * registered. Offsets arrive as int and are clamped to the text, with -2 standing for the caret;
 * text handed out is capped at textBound characters and passed through shownText. Units come from
 * TextNavigation, and lines and paragraphs are widened to take in the line feed that closes them,
 * so that stepping from unit to unit covers the text.
 */
#include "TextPaneAccessible.h"

#include "ShownText.h"
#include "TextBoundaries.h"
#include "TextDocument.h"
#include "TextNavigation.h"
#include "TextStore.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QWidget>

#include <algorithm>
#include <climits>

namespace {

// The panes there are, with their parts; on the window's thread only.
QHash<QObject *, TextPaneAccessible::Parts> &attachedPanes()
{
    // Built on first use; keyed by the pane's object, so attaching the same pane again replaces
    // its parts.
    static QHash<QObject *, TextPaneAccessible::Parts> panes;
    return panes;
}

QAccessibleInterface *paneFactory(const QString &className, QObject *object)
{
    // Other classes and unregistered panes get nullptr, which leaves them to Qt's other factories.
    if (className == QLatin1String("TextPane")) {
        const auto found = attachedPanes().constFind(object);
        if (found != attachedPanes().cend())
            return new TextPaneAccessible(static_cast<QAbstractScrollArea *>(object), *found);
    }
    return nullptr;
}

// Offset -2 stands for the caret in the assistive tools' protocol.
constexpr int kCaretOffset = -2;

// 16 << 20 is 16,777,216 characters.
constexpr qsizetype kDefaultTextBound = qsizetype(16) << 20;

} // namespace

TextPaneAccessible::TextPaneAccessible(QAbstractScrollArea *pane, const Parts &parts)
    : QAccessibleWidget(pane, QAccessible::EditableText), m_parts(parts)
{
}

void TextPaneAccessible::attach(QAbstractScrollArea *pane, const Parts &parts)
{
    attachedPanes().insert(pane, parts);
}

void TextPaneAccessible::detach(QAbstractScrollArea *pane)
{
    attachedPanes().remove(pane);
}

void TextPaneAccessible::installFactory()
{
    // The static runs the install once however many panes are built.
    static const bool installed = [] {
        QAccessible::installFactory(paneFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

qsizetype TextPaneAccessible::textBound()
{
    // QUILLET_ACCESSIBLE_TEXT_BOUND may lower the bound; it is meant for tests.
    static const qsizetype bound = [] {
        bool ok = false;
        // The variable can only lower the bound: 1000 gives 1000, while 0, a negative, an
        // unreadable value or anything above the default gives the default.
        const qsizetype set = qEnvironmentVariableIntValue("QUILLET_ACCESSIBLE_TEXT_BOUND", &ok);
        return ok && set > 0 ? std::min(set, kDefaultTextBound) : kDefaultTextBound;
    }();
    return bound;
}

QString TextPaneAccessible::announced(QStringView text)
{
    // Cut to the length wholePairs allows within kAnnouncedCharacters, then passed through
    // shownText.
    return shownText(text.first(TextBoundaries::wholePairs(text, kAnnouncedCharacters)).toString());
}

QString TextPaneAccessible::announced(const TextStore &store, qsizetype position, qsizetype length)
{
    // At most one character past the bound is read, so a long range is not copied whole only to be
    // cut.
    return announced(store.text(position, std::min(length, kAnnouncedCharacters + 1)));
}

QString TextPaneAccessible::boundedText(int from, int to) const
{
    // The same cut at textBound: no more than the bound plus one characters are read from from,
    // the sum taken in qsizetype so it cannot overflow int.
    const QString text = m_parts.document->textRange(from, std::min<qsizetype>(to, qsizetype(from) + textBound() + 1));
    return shownText(text.first(TextBoundaries::wholePairs(text, textBound())));
}

QWidget *TextPaneAccessible::viewport() const
{
    return static_cast<QAbstractScrollArea *>(widget())->viewport();
}

void *TextPaneAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The editable interface is withheld from a read-only pane, so tools are not offered edits.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface && !m_parts.document->isReadOnly())
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TextPaneAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = !m_parts.document->isReadOnly();
    state.readOnly = m_parts.document->isReadOnly();
    state.multiLine = true;
    state.selectableText = true;
    state.focusable = true;
    return state;
}

QString TextPaneAccessible::text(QAccessible::Text type) const
{
    if (type == QAccessible::Value)
        return boundedText(0, characterCount());
    return QAccessibleWidget::text(type);
}

int TextPaneAccessible::clamped(int offset) const
{
    // Any offset other than -2, -1 included, is clamped to the range 0 to the character count.
    if (offset == kCaretOffset)
        return cursorPosition();
    return std::clamp(offset, 0, characterCount());
}

void TextPaneAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    // At most one selection, index 0; with none both offsets are 0.
    if (selectionIndex == 0 && m_parts.document->hasSelection()) {
        *startOffset = int(m_parts.document->selectionStart());
        *endOffset = int(m_parts.document->selectionEnd());
    }
}

int TextPaneAccessible::selectionCount() const
{
    return m_parts.document->hasSelection() ? 1 : 0;
}

void TextPaneAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void TextPaneAccessible::removeSelection(int selectionIndex)
{
    // Handled by setting the caret at its own position.
    if (selectionIndex == 0)
        m_parts.document->setCaretPosition(m_parts.document->caretPosition());
}

void TextPaneAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        m_parts.document->setSelection(clamped(startOffset), clamped(endOffset));
}

int TextPaneAccessible::cursorPosition() const
{
    // Offsets are int, so the caret is capped at INT_MAX.
    return int(std::min<qsizetype>(m_parts.document->caretPosition(), INT_MAX));
}

void TextPaneAccessible::setCursorPosition(int position)
{
    m_parts.document->setCaretPosition(clamped(position));
}

QString TextPaneAccessible::text(int startOffset, int endOffset) const
{
    const int from = clamped(startOffset);
    // A negative end means the end of the text; an end before the start gives empty text rather
    // than a reversed range.
    const int to = endOffset < 0 ? characterCount() : clamped(endOffset);
    return boundedText(from, std::max(from, to));
}

int TextPaneAccessible::characterCount() const
{
    // The pane's bound keeps its length far below INT_MAX.
    return int(std::min<qsizetype>(m_parts.document->length(), INT_MAX));
}

TextPaneAccessible::Unit TextPaneAccessible::unitAt(int offset, QAccessible::TextBoundaryType boundaryType) const
{
    TextNavigation &navigation = *m_parts.navigation;
    const int count = characterCount();
    offset = clamped(offset);
    auto unit = [](const TextNavigation::Range &range) { return Unit{int(range.start), int(range.end)}; };
    switch (boundaryType) {
    case QAccessible::CharBoundary:
        // A character is one caret step, so a grapheme cluster is one unit; at the end the unit is
        // empty.
        if (offset >= count)
            return {count, count};
        return {offset, int(navigation.nextCharacter(offset))};
    case QAccessible::WordBoundary:
        return unit(navigation.wordAt(offset));
    case QAccessible::SentenceBoundary:
        return unit(navigation.sentenceAt(offset));
    case QAccessible::LineBoundary: {
        // A visual line, as the pane shows it, with the line break that ends
        // it, so that the lines laid end to end are the text, each once. The
        // layout shows a break inside a paragraph as a line separator on its
        // own line; the one that ends a paragraph lies outside the layout.
        TextNavigation::Range range = navigation.lineRange(navigation.lineOf(offset));
        // In "ab\ncd", offset 0 gives the line {0, 2}, and the feed at 2 is added to give {0, 3}.
        // A line that already ends in a feed, as a break inside a paragraph does, gets none.
        const bool endsWithBreak = range.end > range.start && m_parts.document->store().at(range.end - 1) == u'\n';
        if (!endsWithBreak && range.end < count && m_parts.document->store().at(range.end) == u'\n')
            ++range.end;
        return unit(range);
    }
    case QAccessible::ParagraphBoundary: {
        // The logical line plus the feed after it unless it runs to the end: in "ab\ncd", offset 1
        // gives {0, 3} and offset 4 gives {3, 5}.
        TextNavigation::Range range = navigation.logicalLineAt(offset);
        if (range.end < count)
            ++range.end;
        return unit(range);
    }
    case QAccessible::NoBoundary:
        break;
    }
    // NoBoundary gives the whole text.
    return {0, count};
}

QString TextPaneAccessible::textOf(const Unit &unit, int *startOffset, int *endOffset) const
{
    // The offsets are the unit's own, whatever its length, so that a tool
    // stepping by units never sees the same unit twice.
    *startOffset = unit.start;
    *endOffset = unit.end;
    return boundedText(unit.start, unit.end);
}

QString TextPaneAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                         int *endOffset) const
{
    return textOf(unitAt(offset, boundaryType), startOffset, endOffset);
}

QString TextPaneAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                             int *endOffset) const
{
    const Unit here = unitAt(offset, boundaryType);
    // The unit before is the one holding the character just before this unit's start; at the start
    // of the text it is empty at 0.
    if (boundaryType == QAccessible::NoBoundary || here.start <= 0)
        return textOf({0, 0}, startOffset, endOffset);
    return textOf(unitAt(here.start - 1, boundaryType), startOffset, endOffset);
}

QString TextPaneAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                            int *endOffset) const
{
    const int count = characterCount();
    const Unit here = unitAt(offset, boundaryType);
    // The unit after is the one starting where this one ends; at the end of the text it is empty
    // at the count.
    if (boundaryType == QAccessible::NoBoundary || here.end >= count)
        return textOf({count, count}, startOffset, endOffset);
    return textOf(unitAt(here.end, boundaryType), startOffset, endOffset);
}

QRect TextPaneAccessible::characterRect(int offset) const
{
    // The view gives viewport coordinates, moved here to screen ones.
    const QRect inViewport = m_parts.view->characterRect(clamped(offset));
    return inViewport.translated(viewport()->mapToGlobal(QPoint(0, 0)));
}

int TextPaneAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint local = viewport()->mapFromGlobal(point);
    // A point outside the viewport has no offset and gives -1.
    if (!viewport()->rect().contains(local))
        return -1;
    return int(m_parts.view->positionAt(local, false));
}

void TextPaneAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The end is asked for first and the start last, so the start has the final say on where the
    // view rests.
    m_parts.view->ensureVisible(clamped(endIndex));
    m_parts.view->ensureVisible(clamped(startIndex));
}

QString TextPaneAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // One font and one colour throughout: a single run with no attributes.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}

void TextPaneAccessible::deleteText(int startOffset, int endOffset)
{
    // All three edits go through replaceRange: an empty replacement deletes, and equal ends
    // insert.
    m_parts.document->replaceRange(clamped(startOffset), clamped(endOffset), QString());
}

void TextPaneAccessible::insertText(int offset, const QString &text)
{
    m_parts.document->replaceRange(clamped(offset), clamped(offset), text);
}

void TextPaneAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    m_parts.document->replaceRange(clamped(startOffset), clamped(endOffset), text);
}
