#include "PaneTools.h"

#include "FindBar.h"
#include "PaneSaving.h"
#include "TextPane.h"

#include <QBoxLayout>

PaneTools addPaneTools(TextPane &pane, QBoxLayout &panel)
{
    QWidget *owner = panel.parentWidget();
    PaneTools tools{new FindBar(pane, owner), new PaneSaving(pane, owner)};
    const int at = panel.indexOf(&pane) + 1;
    panel.insertWidget(at, tools.findBar);
    panel.insertWidget(at + 1, tools.saving);
    return tools;
}
