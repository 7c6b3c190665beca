/*
 * Builds a pane tool: a QAction owned by owner, named and keyed as given, whose trigger runs act,
 * registered on the pane under listing.
 */
#include "ToolAction.h"

#include <QAction>

QAction *addToolAction(TextPane &pane, QObject &owner, const char *name, const QString &text,
                       const QList<QKeySequence> &keys, TextPane::ToolListing listing, std::function<void()> act)
{
    auto *action = new QAction(text, &owner);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcuts(keys);
    QObject::connect(action, &QAction::triggered, &owner, std::move(act));
    pane.addTool(action, listing);
    return action;
}
