// A reply no longer in the pane as it came, in a window of its own: a view of
// the pane's kind holding the reply's text as received, titled with its
// number, request and time, with the element asked for selected.
#pragma once

#include "TextStore.h"

#include <QTimer>
#include <QWidget>

#include <vector>

class TextPane;

class ReplyViewer : public QWidget {
    Q_OBJECT

public:
    ReplyViewer(const QString &title, const TextStore::Snapshot &text, QWidget *parent = nullptr);

    // Shows a viewer of its own, which goes when it is closed, with [begin,
    // end) of the reply selected once the view holds it.
    static ReplyViewer *open(const QString &title, const TextStore::Snapshot &text, qint64 begin, qint64 end,
                             QWidget *parent);

    TextPane &view() const { return *m_view; }
    // Selects [begin, end) of the reply, as soon as the view holds it all.
    void select(qint64 begin, qint64 end);
    bool isFilling() const { return m_fill.isActive(); }

private:
    void fillSlice();

    TextPane *m_view; // child of this
    // The reply goes into the view a slice at a time, so that a gigabyte goes
    // in while the window goes on.
    TextStore::Snapshot m_text;
    std::vector<TextStore::Run> m_runs;
    std::size_t m_run = 0;
    qsizetype m_offset = 0; // within m_runs[m_run]
    QTimer m_fill;
    qint64 m_selectBegin = -1;
    qint64 m_selectEnd = -1;
};
