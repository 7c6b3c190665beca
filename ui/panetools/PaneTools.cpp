#include "PaneTools.h"

#include "FindBar.h"
#include "PaneSaving.h"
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
    const int at = panel.indexOf(&pane) + 1;
    panel.insertWidget(at, tools.findBar);
    panel.insertWidget(at + 1, tools.saving);
    QWidget &keysOn = page ? *page : *owner;
    addPageKey(keysOn, QKeySequence::Find, "page-find", [bar = tools.findBar] { bar->open(); });
    addPageKey(keysOn, QKeySequence::Save, "page-save-as", [saving = tools.saving] { saving->ask(); });
    return tools;
}
