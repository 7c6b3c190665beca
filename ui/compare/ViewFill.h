#pragma once

#include "TextStore.h"

#include <QObject>
#include <QTimer>

#include <vector>

class TextPane;

// Puts snapshots' texts into views a slice at a time, every view in turn, each
// slice a few milliseconds of work in all, so that gigabytes go in while the
// window goes on. A view starts at the top and stays there unless moved.
class ViewFill : public QObject {
    Q_OBJECT

public:
    explicit ViewFill(QObject *parent = nullptr);

    // Empties `view` and starts putting `text` in, in place of what it was given before.
    void start(TextPane &view, const TextStore::Snapshot &text);
    bool isFilling() const { return m_timer.isActive(); }
    // Stops filling, letting go of every snapshot.
    void stop();

signals:
    // `view` holds more of its text now.
    void grew(TextPane *view);

private:
    struct Job {
        TextPane *view;
        TextStore::Snapshot text; // keeps the runs' storage
        std::vector<TextStore::Run> runs;
        std::size_t run = 0;
        qsizetype offset = 0; // within runs[run]
        bool placed = false;  // the view was put at the top once it had text
        bool done() const { return run >= runs.size(); }
    };

    void nextSlice();
    // Puts the next piece of the job's text in; false once it is all in.
    bool putPiece(Job &job);

    std::vector<Job> m_jobs;
    QTimer m_timer;
};
