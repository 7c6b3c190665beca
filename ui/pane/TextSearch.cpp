/*
 * Counts and finds a pattern's matches on a worker thread while the window keeps its own tally.
 * The window's thread posts jobs under m_lock and wakes m_wake. The worker pushes reports back to
 * m_reports, and ThreadWakeUp makes takeReports run on the window's thread. Every restart raises
 * m_generation, so jobs and reports made for an older pattern or text are dropped at each end.
 * Counts are kept per block of kBlock positions in m_blocks, which lets numberOf add whole blocks
 * and scan only a part of one.
 */
#include "TextSearch.h"

#include "ThreadWakeUp.h"

#include <chrono>

namespace {

// How often a running count tells the window how far it has come.
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

} // namespace

TextSearch::TextSearch(const TextStore &store, QObject *parent)
    : QObject(parent), m_store(store), m_wakeUp(new ThreadWakeUp(this)), m_worker([this] { work(); })
{
    connect(m_wakeUp, &ThreadWakeUp::woken, this, &TextSearch::takeReports);
}

TextSearch::~TextSearch()
{
    {
        const std::lock_guard guard(m_lock);
        // Both flags are set under the lock: m_stopping ends the wait in work(), and m_cancelled
        // cuts short a job that is running, so join does not wait out a long scan.
        m_stopping = true;
        m_cancelled = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

void TextSearch::setPattern(const QString &needle, Qt::CaseSensitivity sensitivity, qsizetype from)
{
    m_needle = needle;
    m_sensitivity = sensitivity;
    // This matcher belongs to the window's thread and serves numberOf and matchesIn; the worker
    // gets its own from restart.
    m_matcher = TextMatcher(needle, sensitivity);
    restart(from);
}

void TextSearch::clear()
{
    setPattern(QString(), m_sensitivity, -1);
}

void TextSearch::restart(qsizetype findFrom)
{
    // Anything still in flight for the old generation is now ignored by takeReports, takeCounted
    // and work.
    ++m_generation;
    m_blocks.clear();
    m_countedTo = 0;
    m_total = 0;
    m_countQueued = false;
    m_counting = isActive();
    {
        const std::lock_guard guard(m_lock);
        m_jobs.clear();
        m_cancelled = true; // whatever runs now is for the pattern or text before
        m_workerGeneration = m_generation;
        // The worker's matcher is swapped under the lock, so a job of the new generation always
        // runs with it.
        m_workerMatcher = std::make_shared<TextMatcher>(m_needle, m_sensitivity);
    }
    if (isActive()) {
        // A negative findFrom, as clear passes, asks only for a count. The find is queued first,
        // so its match arrives before the count's reports.
        if (findFrom >= 0)
            post({Job::Kind::FindForward, m_store.snapshot(), findFrom, m_generation});
        post({Job::Kind::Count, m_store.snapshot(), 0, m_generation});
    }
    emit countChanged();
}

void TextSearch::post(Job job)
{
    {
        const std::lock_guard guard(m_lock);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

bool TextSearch::textReplaced(qsizetype position, qsizetype removed, qsizetype inserted)
{
    if (!isActive())
        return false;
    // Only an insertion at the very end keeps the count. For example, 10 units put in at 90 make a
    // size of 100, and 90 == 100 - 10. Any other change starts over and returns true.
    const bool appended = removed == 0 && position == m_store.size() - inserted;
    if (!appended) {
        restart(-1);
        return true;
    }
    // What arrived is counted from where the count stopped.
    if (m_counting)
        m_countQueued = true;
    else
        continueCount();
    return false;
}

void TextSearch::continueCount()
{
    m_countQueued = false;
    if (m_countedTo >= m_store.size())
        return;
    m_counting = true;
    // Only the part not yet counted is snapshotted; the count resumes from m_countedTo.
    post({Job::Kind::Count, m_store.snapshot(m_countedTo, m_store.size()), m_countedTo, m_generation});
    emit countChanged();
}

void TextSearch::findNext(qsizetype from)
{
    if (isActive())
        post({Job::Kind::FindForward, m_store.snapshot(), from, m_generation});
}

void TextSearch::findPrevious(qsizetype before)
{
    if (isActive())
        post({Job::Kind::FindBackward, m_store.snapshot(), before, m_generation});
}

qsizetype TextSearch::numberOf(qsizetype position) const
{
    // Returns a 1-based number: whole blocks before, then a scan of its own block from where
    // counting began. For example, blocks of 3 and 2 matches and 1 earlier in its block give 3 + 2
    // + 1 + 1 = 7. Zero means no pattern, or a position not counted yet.
    if (!isActive() || position < 0 || (position >= m_countedTo && m_counting))
        return 0;
    const qsizetype block = position / kBlock;
    qsizetype before = 0;
    for (qsizetype k = 0; k < std::min<qsizetype>(block, qsizetype(m_blocks.size())); ++k)
        before += m_blocks[std::size_t(k)].matches;
    if (block < qsizetype(m_blocks.size())) {
        // The matches of its own block before it, scanned now: a block at most.
        const qsizetype start = m_blocks[std::size_t(block)].firstStart;
        if (start < position) {
            const TextStore::Snapshot text = m_store.snapshot(start, std::min(m_store.size(), position + m_needle.size()));
            m_matcher.forEachMatch(text, start, position, [&before](qsizetype) {
                ++before;
                return true;
            });
        }
    }
    return before + 1;
}

std::vector<qsizetype> TextSearch::matchesIn(qsizetype from, qsizetype to) const
{
    std::vector<qsizetype> found;
    if (!isActive() || from >= to)
        return found;
    // The snapshot runs a needle's length minus one past `to`, so a match starting before `to` is
    // seen whole.
    const TextStore::Snapshot text = m_store.snapshot(from, std::min(m_store.size(), to + m_needle.size() - 1));
    m_matcher.forEachMatch(text, from, to, [&found](qsizetype at) {
        found.push_back(at);
        return true;
    });
    return found;
}

void TextSearch::takeCounted(quint64 generation, const std::vector<Counted> &counted, qsizetype resume, bool done)
{
    if (generation != m_generation)
        return;
    for (const Counted &block : counted) {
        if (block.block >= qsizetype(m_blocks.size()))
            m_blocks.resize(std::size_t(block.block) + 1, Block{0, block.firstStart});
        m_blocks[std::size_t(block.block)].matches += block.matches;
        m_total += block.matches;
    }
    m_countedTo = std::max(m_countedTo, resume);
    if (done) {
        m_counting = false;
        // An append that came in while counting is counted now.
        if (m_countQueued)
            continueCount();
    }
    emit countChanged();
}

void TextSearch::takeReports()
{
    std::deque<Report> reports;
    {
        const std::lock_guard guard(m_lock);
        // Reports are taken under the lock and handled outside it, so the worker never waits on
        // the signals' receivers.
        reports.swap(m_reports);
    }
    // In the order the worker made them: a find's match, then what the count
    // after it found.
    for (const Report &report : reports) {
        if (report.found) {
            if (report.generation == m_generation)
                emit found(*report.found);
        } else {
            takeCounted(report.generation, report.counted, report.resume, report.done);
        }
    }
}

// ---- The worker -------------------------------------------------------------

void TextSearch::work()
{
    for (;;) {
        Job job;
        std::shared_ptr<TextMatcher> matcher;
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // The job belongs to an older pattern or text; it is dropped unrun.
            if (job.generation != m_workerGeneration)
                continue;
            matcher = m_workerMatcher;
            // Cleared for this job only; a restart while it runs sets it again.
            m_cancelled = false;
        }
        if (job.kind == Job::Kind::Count) {
            countBlocks(job, *matcher);
            continue;
        }
        const qsizetype position =
            job.kind == Job::Kind::FindForward ? findForward(job, *matcher) : findBackward(job, *matcher);
        // A cancelled find reports nothing, not even that no match was found.
        if (m_cancelled)
            continue;
        {
            const std::lock_guard guard(m_lock);
            // A position of -1, meaning no match, is still reported and emitted.
            m_reports.push_back({job.generation, position, {}, 0, false});
        }
        m_wakeUp->wake();
    }
}

qsizetype TextSearch::findForward(const Job &job, const TextMatcher &matcher) const
{
    const TextStore::Snapshot &text = job.text;
    const qsizetype from = std::clamp(job.from, text.from(), text.to());
    qsizetype found = matcher.findFirst(text, from, text.to());
    if (found < 0 && !m_cancelled)
        found = matcher.findFirst(text, text.from(), from); // round from the start
    return found;
}

qsizetype TextSearch::findBackward(const Job &job, const TextMatcher &matcher) const
{
    // Block by block towards the start, then round from the end.
    const TextStore::Snapshot &text = job.text;
    const qsizetype before = std::clamp(job.from, text.from(), text.to());
    auto lastIn = [&](qsizetype from, qsizetype to) {
        qsizetype last = -1;
        matcher.forEachMatch(text, from, to, [&last](qsizetype at) {
            last = at;
            return true;
        }, &m_cancelled);
        return last;
    };
    // First, the nearest block before `before` and then the blocks further back, keeping the last
    // match of each; then from the end back down to `before`.
    for (qsizetype end = before; end > text.from() && !m_cancelled;) {
        const qsizetype start = std::max(text.from(), end - kBlock);
        const qsizetype found = lastIn(start, end);
        if (found >= 0)
            return found;
        end = start;
    }
    for (qsizetype end = text.to(); end > before && !m_cancelled;) {
        const qsizetype start = std::max(before, end - kBlock);
        const qsizetype found = lastIn(start, end);
        if (found >= 0)
            return found;
        end = start;
    }
    return -1;
}

void TextSearch::countBlocks(const Job &job, const TextMatcher &matcher)
{
    const TextStore::Snapshot &text = job.text;
    std::vector<Counted> counted;
    auto lastReport = std::chrono::steady_clock::now();
    qsizetype next = job.from;
    auto report = [&](bool done) {
        {
            const std::lock_guard guard(m_lock);
            m_reports.push_back({job.generation, std::nullopt, counted, next, done});
        }
        m_wakeUp->wake();
        counted.clear();
        lastReport = std::chrono::steady_clock::now();
    };
    while (next < text.to()) {
        const qsizetype block = next / kBlock;
        const qsizetype blockEnd = (block + 1) * kBlock;
        Counted here{block, 0, next};
        const qsizetype resume = matcher.forEachMatch(text, next, blockEnd, [&here](qsizetype) {
            ++here.matches;
            return true;
        }, &m_cancelled);
        // A negative resume means the count was cancelled. The job just stops, reporting nothing,
        // since the restart that cancelled it has posted a fresh count.
        if (resume < 0)
            return; // cancelled: a new count follows
        counted.push_back(here);
        const bool undecided = resume < blockEnd; // the end of the snapshot came first
        next = resume;
        if (undecided)
            break;
        // Progress goes out at most every kProgressInterval, with the blocks counted since the
        // last report.
        if (std::chrono::steady_clock::now() - lastReport >= kProgressInterval)
            report(false);
    }
    // The last report carries done and the resume point, which becomes m_countedTo.
    report(true);
}
