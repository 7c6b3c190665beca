#pragma once

#include <QStringView>
#include <QTimer>
#include <QtGlobal>

class QObject;
class TextStore;

// What a pane tells assistive tools of its changes, as Qt's accessibility
// events. Edits, the caret and the selection are told at once; received text
// is told a moment later, with whatever arrived meanwhile, so that a flood
// becomes a few insertions a second instead of one per read.
class TextPaneAnnouncer {
public:
    TextPaneAnnouncer(QObject *pane, const TextStore &store);

    // Received text went in at `position`, the end of the text.
    void appended(qsizetype position);
    // Tells now of received text not yet told, so that an edit after it is
    // heard in the order it was made.
    void flush();
    // The whole text is about to go: tools hear of the removal of what they
    // were told of, and of nothing still waiting.
    void clearing();

    void inserted(qsizetype position, QStringView text);
    // `removed` gave way to `inserted` at `position`, as one event of the
    // kind that fits: an insertion, a removal or an update.
    void edited(qsizetype position, QStringView removed, QStringView inserted);
    // An undo or redo step, always told as an update.
    void stepTaken(qsizetype position, QStringView removed, QStringView inserted);

    void caretMoved(qsizetype caret);
    void selectionChanged(qsizetype start, qsizetype end);

private:
    QObject *m_pane;
    const TextStore &m_store;
    qsizetype m_pendingFrom = -1; // received text from here on is not yet told
    QTimer m_pendingTimer;
};
