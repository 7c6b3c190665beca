/*
 * Keeps the find text within kLongest characters by catching each way text is pasted or dropped
 * and, when it would not fit, inserting only the part that does. Every path hands its text to
 * insertCut. Text that fits is left to the line edit's own handling. The textChanged connection
 * and m_cutting together keep m_cut: a change made while cutting marks the text cut, and any other
 * change clears the mark.
 */
#include "FindField.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

#include <limits>

FindField::FindField(QWidget *parent) : QLineEdit(parent)
{
    // No limit of the line edit's own: the one here is kept by cutting first.
    setMaxLength(std::numeric_limits<int>::max());
    // Any change clears the cut mark except one made inside insertCut, which sets it.
    connect(this, &QLineEdit::textChanged, this, [this] { m_cut = m_cutting; });
}

bool FindField::insertCut(const QString &text)
{
    // Room is the limit less the text that stays, the selection being replaced. With 1048570
    // characters and 10 selected, room is 16: a 16-character paste fits, and a 20-character one
    // goes in as its first 16. A text set longer than the limit makes room negative.
    const qsizetype room = kLongest - (this->text().size() - selectedText().size());
    if (text.size() <= room)
        return false;
    m_cutting = true;
    // Clamped at zero, so an over-long text takes nothing more.
    insert(text.left(std::max<qsizetype>(room, 0)));
    m_cutting = false;
    // When nothing was inserted, no textChanged came, so the mark and the signal are set here.
    if (!m_cut) {
        m_cut = true; // nothing went in: the text is as it was, but came in cut now
        emit cutChanged();
    }
    return true;
}

void FindField::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Paste) && !isReadOnly()) {
        // As the line edit takes it: Ctrl+Shift+Insert pastes the selection.
        const bool selection = event->key() == Qt::Key_Insert &&
                               event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier) &&
                               QGuiApplication::clipboard()->supportsSelection();
        if (insertCut(QGuiApplication::clipboard()->text(selection ? QClipboard::Selection : QClipboard::Clipboard))) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void FindField::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    // Its Paste, told by the line edit's own words for it, pastes through here.
    const QString paste = QCoreApplication::translate("QLineEdit", "&Paste");
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator() && action->text().section(u'\t', 0, 0) == paste) {
            // Drops the menu's connection to the line edit's own paste before linking this one, so
            // Paste does not run twice.
            disconnect(action, &QAction::triggered, this, nullptr);
            connect(action, &QAction::triggered, this, [this] {
                if (!insertCut(QGuiApplication::clipboard()->text()))
                    QLineEdit::paste();
            });
        }
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void FindField::mouseReleaseEvent(QMouseEvent *event)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (event->button() == Qt::MiddleButton && !isReadOnly() && clipboard->supportsSelection()) {
        // Deselected first, so the insert replaces nothing and the room counts the whole text.
        deselect();
        if (insertCut(clipboard->text(QClipboard::Selection))) {
            event->accept();
            return;
        }
    }
    QLineEdit::mouseReleaseEvent(event);
}

void FindField::dropEvent(QDropEvent *event)
{
    const QString text = event->mimeData()->text();
    // Drags within the field, and drops that fit, go to the line edit.
    if (event->source() != this && !isReadOnly() &&
        text.size() > kLongest - (this->text().size() - selectedText().size())) {
        setCursorPosition(cursorPositionAt(event->position().toPoint()));
        event->acceptProposedAction();
        insertCut(text);
        return;
    }
    QLineEdit::dropEvent(event);
}
