#pragma once

#include "TextMatcher.h"
#include "TextStore.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The find bar's search in one pane: counts every match of the pattern in the
// whole text, finds the next or previous one, numbers it among all, and finds
// the matches in a stretch of the text (the view), on a thread of its own over
// snapshots of the store: the window never scans, and never waits for a scan.
// Results come back as signals on the thread the search lives in. A change of
// pattern, or of the text other than an append, stops the scan under way
// within milliseconds; so does the search's end.
//
// The count is kept per block of the text, so that the number of a match
// takes a block's scan at most once the count has passed it, and a find or
// the view's matches wait a block of the count at most. Text appended to the
// store is counted as it comes; any other change of the text starts again.
class ThreadWakeUp;

class TextSearch : public QObject {
    Q_OBJECT

public:
    explicit TextSearch(const TextStore &store, QObject *parent = nullptr);
    ~TextSearch() override;

    // A new pattern: the count starts again, and the first match at or after
    // `from` (wrapping round at the end) is looked for first.
    void setPattern(const QString &needle, Qt::CaseSensitivity sensitivity, qsizetype from);
    void clear();
    const QString &pattern() const { return m_needle; }
    Qt::CaseSensitivity sensitivity() const { return m_sensitivity; }
    bool isActive() const { return !m_needle.isEmpty(); }

    // The store's text changed: [position, position + removed) became
    // `inserted` characters. True when that started the count again (anything
    // but an append), which drops the finds under way.
    bool textReplaced(qsizetype position, qsizetype removed, qsizetype inserted);

    // Looks for the first match at or after `from`, or the last one that
    // starts before `before`, wrapping round at the ends; found() tells where.
    void findNext(qsizetype from);
    void findPrevious(qsizetype before);

    // Matches counted so far, and whether that is all of them.
    qsizetype total() const { return m_total; }
    bool isCounting() const { return m_counting; }
    // The number (from 1) among all of the match found last, at `position`,
    // once the count has passed it (countChanged() tells); 0 before, and for
    // any other position.
    qsizetype numberOf(qsizetype position) const;

    // Looks for the matches that start in [from, to), for showing them;
    // matchesInFound() tells when matchesIn() has them. A new request
    // replaces one not yet served.
    void findMatchesIn(qsizetype from, qsizetype to);
    const std::vector<qsizetype> &matchesIn() const { return m_inRange; }

    // Characters per block of the count.
    static constexpr qsizetype kBlock = qsizetype(1) << 20;

signals:
    // A match starts at `position`; -1 when the text holds none.
    void found(qsizetype position);
    // The count rose or became final, or the match found last got its number.
    void countChanged();
    void matchesInFound();

private:
    struct Job {
        enum class Kind { FindForward, FindBackward, Count, InRange } kind;
        TextStore::Snapshot text;
        qsizetype from = 0;
        qsizetype to = 0; // of InRange
        quint64 generation = 0;
    };
    // A block's matches counted on the worker.
    struct Counted {
        qsizetype block;
        qsizetype matches;
        qsizetype firstStart; // where the first match of the block may start at the soonest
    };
    // What the worker hands the GUI thread.
    struct Report {
        enum class Kind { Found, Counted, Numbered, InRange } kind;
        quint64 generation;
        qsizetype position = -1; // Found, Numbered
        qsizetype number = 0;    // Found (0: not yet known), Numbered
        std::vector<Counted> counted;
        qsizetype resume = 0;
        bool done = false;
        std::vector<qsizetype> inRange;
    };
    // The count as far as the worker has come, for numbering; the worker's own.
    struct Index {
        quint64 generation = 0;
        std::vector<Counted> blocks; // by block
        qsizetype total = 0;
        qsizetype countedTo = 0;
        qsizetype awaitingNumber = -1; // a match found before the count passed it
    };

    void restart(qsizetype findFrom);
    void post(Job job);
    void continueCount();
    void takeReports();
    void takeCounted(const Report &report);

    void work();
    std::optional<Job> nextJob(std::shared_ptr<TextMatcher> &matcher);
    void report(Report report);
    qsizetype findForward(const Job &job, const TextMatcher &matcher) const;
    qsizetype findBackward(const Job &job, const TextMatcher &matcher) const;
    qsizetype numberOnWorker(const Job &job, const TextMatcher &matcher, qsizetype position);
    void countBlocks(const Job &job, const TextMatcher &matcher);
    bool othersWaiting();

    const TextStore &m_store;
    QString m_needle;
    Qt::CaseSensitivity m_sensitivity = Qt::CaseInsensitive;
    quint64 m_generation = 0;

    // What the GUI thread knows.
    qsizetype m_countedTo = 0; // where the next match may start at the soonest
    qsizetype m_total = 0;
    bool m_counting = false;
    bool m_countQueued = false;
    qsizetype m_numbered = -1; // the match found last, once numbered
    qsizetype m_number = 0;
    std::vector<qsizetype> m_inRange;

    // Shared with the worker.
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::optional<Job> m_rangeJob; // served before the others: it is short and the view waits for it
    std::deque<Report> m_reports;  // for the GUI thread, which m_wakeUp wakes
    ThreadWakeUp *m_wakeUp;        // a child; made before the worker starts
    std::shared_ptr<TextMatcher> m_workerMatcher;
    quint64 m_workerGeneration = 0;
    std::atomic<bool> m_cancelled{false};
    bool m_stopping = false;

    Index m_index; // the worker's
    std::thread m_worker;
};
