#include "ReplyListTool.h"

#include "CompareSide.h"
#include "CompareWindow.h"
#include "ReplyList.h"
#include "TextPane.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QSplitter>
#include <QTreeView>

// Puts the pane and a hidden reply list side by side in a splitter that takes the pane's place and
// stretch in the panel. It also adds a checkable Replies action on the page that shows or hides
// the list. A compare the list asks for opens a compare window over the page's window.
ReplyList *addReplyList(TextPane &pane, QBoxLayout &panel, QWidget &page, history::ReplyHistory &history,
                        ReplyTexts &texts)
{
    // Index and stretch are read before the pane moves, since adding it to the splitter takes it
    // out of the layout.
    const int at = panel.indexOf(&pane);
    const int stretch = panel.stretch(at);
    auto *splitter = new QSplitter(Qt::Horizontal, panel.parentWidget());
    splitter->setObjectName(QStringLiteral("replySplitter"));
    splitter->setChildrenCollapsible(false);
    panel.insertWidget(at, splitter, stretch);
    // The pane stays in the window's focus chain where it was; the list follows it.
    splitter->addWidget(&pane);
    auto *list = new ReplyList(history, texts, pane, splitter);
    splitter->addWidget(list);
    // Extra width splits 3 to 2 between the pane and the list.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    list->hide();
    // Tab from the pane reaches the list's view.
    QWidget::setTabOrder(&pane, &list->view());
    QObject::connect(list, &ReplyList::compareRequested, list,
                     [&page](const QString &leftHeading, const TextStore::Snapshot &left, const QString &rightHeading,
                             const TextStore::Snapshot &right) {
                         CompareWindow::open(CompareSide::ofText(leftHeading, left),
                                             CompareSide::ofText(rightHeading, right), page.window());
                     });

    auto *toggle = new QAction(QObject::tr("Replies"), &page);
    toggle->setObjectName(QStringLiteral("page-replies"));
    toggle->setCheckable(true);
    toggle->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    toggle->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(toggle, &QAction::triggered, list, [list, &pane](bool shown) {
        if (shown) {
            list->show();
            list->view().setFocus(Qt::ShortcutFocusReason);
            return;
        }
        // Focus inside a list about to hide goes back to the pane rather than being lost with it.
        const bool hadFocus = list->isAncestorOf(QApplication::focusWidget());
        list->hide();
        if (hadFocus)
            pane.setFocus(Qt::ShortcutFocusReason);
    });
    page.addAction(toggle);
    // Listed in the pane's context menu, among the pane's tools.
    pane.addTool(toggle);
    return list;
}
