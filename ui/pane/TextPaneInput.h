#pragma once

#include "PaneTool.h"

#include <QBasicTimer>
#include <QPoint>
#include <QString>
#include <QVariant>

#include <vector>

class ParagraphLayouts;
class QAbstractScrollArea;
class QContextMenuEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QTimerEvent;
class TextDocument;
class TextNavigation;
class TextViewport;

// What the tester does to a pane with the keyboard, an input method, the mouse,
// drag and drop and the context menu, turned into the pane's moves and edits.
// Every change of the text goes through the document; the pane's tools take
// their keys here before the window does.
class TextPaneInput {
public:
    TextPaneInput(QAbstractScrollArea &pane, TextDocument &document, TextViewport &view, ParagraphLayouts &layouts,
                  TextNavigation &navigation, const std::vector<PaneTool> &tools);

    // The keys the pane takes before the window's shortcuts do; whether the
    // event was one and has been handled.
    bool event(QEvent *event);
    void keyPress(QKeyEvent *event);

    void inputMethod(QInputMethodEvent *event);
    // The answer to the input method's query, or what the widget answers by default.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const;
    // The text changed under a composition in progress: it is shown at the caret again.
    void placeComposition();

    void mousePress(QMouseEvent *event);
    void mouseMove(QMouseEvent *event);
    void mouseRelease(QMouseEvent *event);
    void mouseDoubleClick(QMouseEvent *event);

    void dragEnter(QDragEnterEvent *event);
    void dragMove(QDragMoveEvent *event);
    void dragLeave(QDragLeaveEvent *event);
    void drop(QDropEvent *event);

    // The menu a right click opens; the caller owns it.
    QMenu *createContextMenu();
    void contextMenu(QContextMenuEvent *event);

    // The caret was placed anew: vertical moves aim from where it is now.
    void forgetGoalColumn() { m_goalX = -1; }
    // Whether the event was one of the input's timers; it has been handled then.
    bool timerEvent(QTimerEvent *event);

private:
    bool handleToolKey(QKeyEvent *event);
    bool handleMove(QKeyEvent *event);
    bool handleEditKey(QKeyEvent *event);
    void eraseBackward(bool word);
    void eraseForward(bool word);
    void autoScrollStep();
    void startDrag();
    // The selection [from, to) moved to `at`, in one edit, and selected there.
    void moveText(qsizetype from, qsizetype to, qsizetype at);

    QAbstractScrollArea &m_pane;
    TextDocument &m_document;
    TextViewport &m_view;
    ParagraphLayouts &m_layouts;
    TextNavigation &m_navigation;
    const std::vector<PaneTool> &m_tools;

    qreal m_goalX = -1; // where vertical moves aim, kept while they repeat
    QString m_preedit;  // the input method's composition in progress

    bool m_selectingWithMouse = false;
    bool m_selectingWords = false;
    qsizetype m_wordAnchorStart = 0;
    qsizetype m_wordAnchorEnd = 0;
    QPoint m_lastMousePoint;
    // A press inside the selection may start a drag of it, once the mouse moves
    // far enough; a release before that places the caret.
    bool m_mayDrag = false;
    QPoint m_dragStartPoint;
    bool m_dragFromHere = false; // a drag of this pane's selection is under way
    bool m_droppedHere = false;  // and it was dropped into this pane
    QBasicTimer m_autoScroll;
    QBasicTimer m_tripleClick; // runs from a double click until a third would count
};
