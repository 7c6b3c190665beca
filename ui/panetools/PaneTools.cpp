#include "PaneTools.h"

#include "FindBar.h"
#include "PaneSaving.h"
#include "SaveNotice.h"
#include "TextPane.h"

#include <QAction>
#include <QBoxLayout>

#include <functional>

namespace {

// A key of the page's, acting on its pane. The pane, while it has the focus,
// takes the key before the page does.
void addPageKey(QWidget &page, QKeySequence::StandardKey key, const char *name, std::function<void()> act)
{
    auto *action = new QAction(&page);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcuts(key);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(action, &QAction::triggered, &page, std::move(act));
    page.addAction(action);
}

} // namespace

PaneTools addPaneTools(TextPane &pane, QBoxLayout &panel, QWidget *page)
{
    QWidget *owner = panel.parentWidget();
    PaneTools tools{new FindBar(pane, owner), new PaneSaving(pane, owner)};
    auto *notice = new SaveNotice(owner);
    const int at = panel.indexOf(&pane) + 1;
    panel.insertWidget(at, tools.findBar);
    panel.insertWidget(at + 1, tools.saving);
    panel.insertWidget(at + 2, notice);
    // A save says where it went; what it said stands until the next is asked
    // for or the pane is emptied.
    QObject::connect(tools.saving, &PaneSaving::saved, notice, &SaveNotice::saved);
    QObject::connect(&pane, &TextPane::saveRequested, notice, &QWidget::hide);
    QObject::connect(&pane, &TextPane::textChanged, notice, [notice, &pane] {
        if (pane.length() == 0)
            notice->hide();
    });
    QWidget &keysOn = page ? *page : *owner;
    addPageKey(keysOn, QKeySequence::Find, "page-find", [bar = tools.findBar] { bar->open(); });
    addPageKey(keysOn, QKeySequence::Save, "page-save-as", [saving = tools.saving, notice] {
        notice->hide();
        saving->ask();
    });
    return tools;
}
