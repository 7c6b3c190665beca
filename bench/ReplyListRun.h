// What the benchmarks of the pages do with the pages' "Replies" lists: show
// one when the run asks for it (QUILLET_BENCH_REPLY_LIST=shown), as Ctrl+R
// does, and wait for a page's history to have every row final.
#pragma once

#include "ReplyHistory.h"

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QWidget>

inline bool replyListAsked()
{
    return qgetenv("QUILLET_BENCH_REPLY_LIST") == "shown";
}

// Shows the list of the page `pageName` (TabSheet1, TabSheet2) when asked for.
inline void showReplyListIfAsked(QWidget &window, const char *pageName)
{
    if (!replyListAsked())
        return;
    auto *page = window.findChild<QWidget *>(QString::fromLatin1(pageName));
    QAction *toggle = page ? page->findChild<QAction *>(QStringLiteral("page-replies")) : nullptr;
    if (!toggle)
        qFatal("no Replies list on %s", pageName);
    toggle->trigger();
}

// Runs the event loop until `replies` replies are listed, every one final;
// each row is looked at until it is final, and then no more.
inline void waitForFinalRows(const history::ReplyHistory &history, qsizetype replies)
{
    qsizetype looked = 0;
    qsizetype final = 0;
    for (;;) {
        for (; looked < history.rowCount(); ++looked) {
            const history::ReplyRecord &record = history.row(looked);
            if (record.kind != history::RowKind::Reply)
                continue;
            if (record.verdict.state == replies::ReplyState::Arriving)
                break;
            ++final;
        }
        if (final >= replies)
            return;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}
