#pragma once

#include "TextStore.h"

#include <QObject>
#include <QTimer>

#include <vector>

class TextPane;

// Puts a snapshot's text into a view a slice at a time, each slice a few
// milliseconds of work, so a gigabyte goes in while the window goes on. The
// view starts at the top and stays there unless moved.
class ViewFill : public QObject {
    Q_OBJECT

public:
    explicit ViewFill(TextPane &view, QObject *parent = nullptr);

    // Empties the view and starts putting `text` in.
    void start(const TextStore::Snapshot &text);
    bool isFilling() const { return m_timer.isActive(); }

signals:
    // The view holds more of the text now: up to `filled` characters.
    void grew(qsizetype filled);

private:
    void nextSlice();

    TextPane &m_view;
    std::vector<TextStore::Run> m_runs;
    std::size_t m_run = 0;
    qsizetype m_offset = 0; // within m_runs[m_run]
    bool m_placed = false;  // the view was put at the top once it had text
    QTimer m_timer;
    TextStore::Snapshot m_text; // keeps the runs' storage
};
