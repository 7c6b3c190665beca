/*
 * Polls `done` every 20 ms while QTest::qWait runs the event loop, with no time limit of its own,
 * and prints the elapsed seconds and `what` every 30 s.
 */
#include "Waiting.h"

#include <QElapsedTimer>
#include <QTest>

#include <cstdio>

namespace {

constexpr int kPollMs = 20;
constexpr qint64 kNoteEveryMs = 30000;

} // namespace

bool waitUntil(const QString &what, const std::function<bool()> &done, const std::function<bool()> &stillPossible)
{
    QElapsedTimer waited;
    waited.start();
    qint64 nextNote = kNoteEveryMs;
    while (!done()) {
        // Looked at after `done`, so what came just before the end still counts.
        if (stillPossible && !stillPossible())
            return done();
        QTest::qWait(kPollMs);
        if (waited.elapsed() >= nextNote) {
            std::fprintf(stderr, "still waiting after %lld s for %s\n", static_cast<long long>(waited.elapsed() / 1000),
                         qPrintable(what));
            std::fflush(stderr);
            // Moving the mark by a fixed step keeps the notes about 30 s apart, however long each
            // poll took.
            nextNote += kNoteEveryMs;
        }
    }
    return true;
}
