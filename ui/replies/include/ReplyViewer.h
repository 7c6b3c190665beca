// A reply no longer in the pane as it came, in a window of its own: a view of
// the pane's kind holding the reply's text as received, titled with its
// number, request and time, with the element asked for selected.
#pragma once

#include "TextStore.h"

#include <QWidget>

class TextPane;

class ReplyViewer : public QWidget {
    Q_OBJECT

public:
    ReplyViewer(const QString &title, const TextStore::Snapshot &text, QWidget *parent = nullptr);

    // Shows a viewer of its own, which goes when it is closed, with [begin,
    // end) of the reply selected.
    static ReplyViewer *open(const QString &title, const TextStore::Snapshot &text, qint64 begin, qint64 end,
                             QWidget *parent);

    TextPane &view() const { return *m_view; }
    void select(qint64 begin, qint64 end);

private:
    TextPane *m_view; // child of this
};
