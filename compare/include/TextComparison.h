#pragma once

#include "TextDifference.h"
#include "TextStore.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Compares two texts beside the caller, on threads of its own: first whether
// they are identical or where they first differ, at memory speed, then every
// difference, in order from the start, each as ranges of both texts.
//
// Between the first difference and the common end, the texts are compared a
// line at a time (a long line a stretch at a time, as the pane cuts it), so a
// reply that is one long line compares tag by tag: from one difference to the
// next at memory speed while they are few, then, where they come thick, the
// rest cut into lines, hashed and compared whole. The work is bounded: past
// `Limits::differences` differences, or once the line comparison's budget is
// spent, it stops and says so (State::over), keeping the differences it found,
// which hold. Memory beyond the two texts: next to nothing for few
// differences; for the part compared whole, about twenty bytes a line at most.
//
// Any thread may read the state and the differences at any time, while it
// runs too; the worker holds the lock that guards them only to copy a few
// words in. `changed`, if given, is called on a worker thread whenever the
// state changed (the first answer, the count rising a few times a second,
// the end): it must not block, and may be called until the comparison is
// destroyed. Destroying it, or cancel(), stops the work within milliseconds.
class TextComparison {
public:
    struct Limits {
        qsizetype differences = 100000;
        // Steps of line comparison before it gives up: some seconds of work
        // (two 1 GiB texts whose halves changed places give up in about ten).
        qint64 budget = qint64(1) << 31;
        int threads = 0; // 0: the machine's cores, at most eight
    };

    enum class Stage {
        Comparing, // looking for the first difference
        Counting,  // the first answer is known; finding every difference
        Finished,
        Cancelled,
        Failed, // not enough memory for the line comparison; the first answer holds
    };

    struct State {
        Stage stage = Stage::Comparing;
        bool identical = false;    // known once the stage is past Comparing
        FirstDifference first;     // where they first differ, unless identical
        qsizetype differences = 0; // found so far
        bool over = false;         // there are more than `differences`, not listed
        // Up to where in each text the differences listed are all there are:
        // the texts' ends, unless `over`.
        qsizetype listedLeft = 0;
        qsizetype listedRight = 0;
        bool answered() const { return stage != Stage::Comparing; }
        bool done() const { return stage == Stage::Finished || stage == Stage::Cancelled || stage == Stage::Failed; }
    };

    TextComparison(TextStore::Snapshot left, TextStore::Snapshot right, std::function<void()> changed = {});
    TextComparison(TextStore::Snapshot left, TextStore::Snapshot right, const Limits &limits,
                   std::function<void()> changed = {});
    ~TextComparison();
    TextComparison(const TextComparison &) = delete;
    TextComparison &operator=(const TextComparison &) = delete;

    void cancel();

    State state() const;
    // The difference numbered `index` (from 0) among those found so far.
    TextDifference difference(qsizetype index) const;
    // The differences found so far, [from, from + count) of them.
    std::vector<TextDifference> differences(qsizetype from, qsizetype count) const;
    // The first difference found so far that ends after `position` in the
    // left (or the right) text, or starts there, or the number found when
    // none does: where F7 goes from the caret.
    qsizetype differenceAfter(qsizetype position, bool inRight = false) const;

    // Blocks until the work is done; for tests and benchmarks.
    void wait();

private:
    class Work;
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::thread m_worker;
};
