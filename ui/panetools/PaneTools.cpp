#include "PaneTools.h"

#include "FindBar.h"
#include "PaneComparing.h"
#include "PaneSaving.h"
#include "SaveNotice.h"
#include "TextPane.h"

#include <QAction>
#include <QBoxLayout>

void clearPane(TextPane &pane)
{
    pane.setText(QString());
}

void addLineToPane(TextPane &pane)
{
    pane.appendText(QStringLiteral("\n\n"));
}

void clipPane(TextPane &pane)
{
    pane.selectAllAndCopy();
}

PaneTools addPaneTools(TextPane &pane, QBoxLayout &panel, QWidget *page)
{
    QWidget *owner = panel.parentWidget();
    PaneTools tools{new FindBar(pane, owner), new PaneSaving(pane, owner), new PaneComparing(pane, owner)};
    auto *notice = new SaveNotice(owner);
    // Under the pane, or under what holds it in the panel (a splitter with the replies list).
    QWidget *item = &pane;
    while (item->parentWidget() && item->parentWidget() != owner)
        item = item->parentWidget();
    const int at = panel.indexOf(item) + 1;
    panel.insertWidget(at, tools.findBar);
    panel.insertWidget(at + 1, tools.saving);
    panel.insertWidget(at + 2, notice);
    // A save says where it went; what it said stands until the next is asked
    // for or the pane is emptied.
    QObject::connect(tools.saving, &PaneSaving::saved, notice, &SaveNotice::saved);
    QObject::connect(tools.saving->saveAsAction(), &QAction::triggered, notice, &QWidget::hide);
    QObject::connect(&pane, &TextPane::textChanged, notice, [notice, &pane] {
        if (pane.length() == 0)
            notice->hide();
    });
    // The tools the pane's menu lists take their keys anywhere on the page;
    // the pane, while it has the focus, takes them before the page does.
    QWidget &keysOn = page ? *page : *owner;
    for (const TextPane::Tool &tool : pane.tools()) {
        if (tool.action && tool.listing == TextPane::ToolListing::InContextMenu) {
            tool.action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            keysOn.addAction(tool.action);
        }
    }
    return tools;
}
