#pragma once

#include <QtGlobal>

#include <functional>

// Runs task(i) for each i in [0, count) on up to `threads` threads, the
// caller's among them, handing the tasks out lowest first; returns once all
// have run. An exception a task throws is thrown again here, after the others
// have stopped taking tasks.
void runParallel(qsizetype count, int threads, const std::function<void(qsizetype)> &task);

// The threads a comparison's bulk work uses: the machine's cores, at most eight.
int comparisonThreads();
