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
// whole text and finds the next or previous one, on a thread of its own over
// snapshots of the store, so that the window never waits for a gigabyte to be
// scanned. Results come back as signals on the thread the search lives in.
//
// The count is kept per block of the text, so that the number of any match
// among all of them, and the next or previous match, take a block's scan at
// most once the count has passed there. Text appended to the store is counted
// as it comes; any other change of the text starts the count again.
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
    // The number (from 1) of the match that starts at `position`, once the
    // count has passed it; 0 before.
    qsizetype numberOf(qsizetype position) const;

    // The matches that start in [from, to), for showing them; a short range
    // is scanned at once.
    std::vector<qsizetype> matchesIn(qsizetype from, qsizetype to) const;

    // Characters per block of the count.
    static constexpr qsizetype kBlock = qsizetype(1) << 20;

signals:
    // A match starts at `position`; -1 when the text holds none.
    void found(qsizetype position);
    // The count rose or became final.
    void countChanged();

private:
    struct Block {
        qsizetype matches = 0;
        qsizetype firstStart = 0; // where the first match of the block may start at the soonest
    };
    struct Job {
        enum class Kind { FindForward, FindBackward, Count } kind;
        TextStore::Snapshot text;
        qsizetype from = 0;
        quint64 generation = 0;
    };

    void restart(qsizetype findFrom);
    void post(Job job);
    void continueCount();
    void work();
    qsizetype findForward(const Job &job, const TextMatcher &matcher) const;
    qsizetype findBackward(const Job &job, const TextMatcher &matcher) const;
    void countBlocks(const Job &job, const TextMatcher &matcher);
    // A block's matches counted on the worker, for the GUI thread's index.
    struct Counted {
        qsizetype block;
        qsizetype matches;
        qsizetype firstStart;
    };
    void takeCounted(quint64 generation, const std::vector<Counted> &counted, qsizetype resume, bool done);
    // What the worker hands the GUI thread: a find's match (or -1), or a
    // count's progress.
    struct Report {
        quint64 generation;
        std::optional<qsizetype> found;
        std::vector<Counted> counted;
        qsizetype resume;
        bool done;
    };
    void takeReports();

    const TextStore &m_store;
    QString m_needle;
    Qt::CaseSensitivity m_sensitivity = Qt::CaseInsensitive;
    TextMatcher m_matcher; // the GUI thread's own, for matchesIn()
    quint64 m_generation = 0;

    // The count as far as it has come, on the GUI thread.
    std::vector<Block> m_blocks;
    qsizetype m_countedTo = 0; // where the next match may start at the soonest
    qsizetype m_total = 0;
    bool m_counting = false;
    bool m_countQueued = false;

    // Shared with the worker.
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::deque<Report> m_reports; // for the GUI thread, which m_wakeUp wakes
    ThreadWakeUp *m_wakeUp;       // a child; made before the worker starts
    std::shared_ptr<TextMatcher> m_workerMatcher;
    quint64 m_workerGeneration = 0;
    std::atomic<bool> m_cancelled{false};
    bool m_stopping = false;
    std::thread m_worker;
};
