/*
 * Finds and counts a pattern's matches in a TextStore on one worker thread and hands the results
 * to the owner's thread. Calls on the owner's side queue Jobs under m_lock, each with a snapshot
 * of the store and the current m_generation. restart raises the generation, drops the queued jobs,
 * sets m_cancelled so that the running scan stops, and gives the worker the new matcher. The
 * worker takes jobs in nextJob, skips those of older generations, and keeps m_index, a per-block
 * count of matches that only worker code touches and that numbers each found match. Results return
 * as Reports through m_reports and a ThreadWakeUp, and takeReports applies only those of the
 * current generation.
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
    // Reports that the worker queued are applied here when the wake-up signals woken.
    connect(m_wakeUp, &ThreadWakeUp::woken, this, &TextSearch::takeReports);
}

TextSearch::~TextSearch()
{
    {
        const std::lock_guard guard(m_lock);
        // With m_stopping set, nextJob returns nothing, so work ends and the join below can
        // finish.
        m_stopping = true;
        m_cancelled = true; // the scan under way stops within milliseconds
    }
    m_wake.notify_all();
    m_worker.join();
}

void TextSearch::setPattern(const QString &needle, Qt::CaseSensitivity sensitivity, qsizetype from)
{
    m_needle = needle;
    m_sensitivity = sensitivity;
    restart(from);
}

void TextSearch::clear()
{
    // A from of -1 posts no find, only the reset count.
    setPattern(QString(), m_sensitivity, -1);
}

void TextSearch::restart(qsizetype findFrom)
{
    // From here on, reports and jobs of an older generation are ignored on both threads.
    ++m_generation;
    m_countedTo = 0;
    m_total = 0;
    m_countQueued = false;
    // Set when a count is posted below, so that text appended meanwhile waits in m_countQueued.
    m_counting = isActive();
    m_numbered = -1;
    m_number = 0;
    m_inRange.clear();
    auto matcher = std::make_shared<TextMatcher>(m_needle, m_sensitivity);
    {
        const std::lock_guard guard(m_lock);
        m_jobs.clear();
        m_rangeJob.reset();
        m_cancelled = true; // whatever runs now is for the pattern or text before
        m_workerGeneration = m_generation;
        // The generation and the matcher change together under the lock, so a job is never run
        // with another generation's pattern.
        m_workerMatcher = std::move(matcher);
    }
    if (isActive()) {
        // The find is posted ahead of the count, so the worker runs it first; if the count has not
        // reached the match yet, its number comes later in a Numbered report.
        if (findFrom >= 0)
            post({Job::Kind::FindForward, m_store.snapshot(), findFrom, 0, m_generation});
        post({Job::Kind::Count, m_store.snapshot(), 0, 0, m_generation});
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
    // The store already holds the insertion: with 1,000 units after 200 were inserted at 800, 800
    // == 1000 - 200, so this is an append. Any other edit can change matches that were already
    // counted, so the count restarts. The return value is true only then.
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
    // The snapshot begins at m_countedTo, the first start the count could not yet decide, so no
    // match is counted twice.
    post({Job::Kind::Count, m_store.snapshot(m_countedTo, m_store.size()), m_countedTo, 0, m_generation});
    emit countChanged();
}

void TextSearch::findNext(qsizetype from)
{
    if (isActive())
        post({Job::Kind::FindForward, m_store.snapshot(), from, 0, m_generation});
}

void TextSearch::findPrevious(qsizetype before)
{
    if (isActive())
        post({Job::Kind::FindBackward, m_store.snapshot(), before, 0, m_generation});
}

qsizetype TextSearch::numberOf(qsizetype position) const
{
    // Only the position last found or numbered has a number; any other position gives 0.
    return isActive() && position >= 0 && position == m_numbered ? m_number : 0;
}

void TextSearch::findMatchesIn(qsizetype from, qsizetype to)
{
    from = std::max<qsizetype>(from, 0);
    to = std::min(to, m_store.size());
    if (!isActive() || from >= to) {
        m_inRange.clear();
        emit matchesInFound();
        return;
    }
    // The snapshot reaches needle − 1 units past to, so matches that start just before to can
    // complete: with to = 5,000 and a 4-unit needle it ends at 5,003. The single slot keeps only
    // the latest request.
    Job job{Job::Kind::InRange, m_store.snapshot(from, std::min(m_store.size(), to + m_needle.size() - 1)), from, to,
            m_generation};
    {
        const std::lock_guard guard(m_lock);
        m_rangeJob = std::move(job);
    }
    m_wake.notify_one();
}

void TextSearch::takeCounted(const Report &report)
{
    for (const Counted &block : report.counted)
        m_total += block.matches;
    m_countedTo = std::max(m_countedTo, report.resume);
    // Done means the count reached its snapshot's end; text appended meanwhile is counted now.
    if (report.done) {
        m_counting = false;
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
        reports.swap(m_reports);
    }
    // In the order the worker made them: a find's match, then what the count
    // after it found.
    for (Report &report : reports) {
        if (report.generation != m_generation)
            continue;
        switch (report.kind) {
        case Report::Kind::Found:
            // A number of 0 means the count has not reached the match yet.
            if (report.number > 0) {
                m_numbered = report.position;
                m_number = report.number;
            }
            emit found(report.position);
            break;
        case Report::Kind::Numbered:
            m_numbered = report.position;
            m_number = report.number;
            emit countChanged();
            break;
        case Report::Kind::Counted:
            takeCounted(report);
            break;
        case Report::Kind::InRange:
            m_inRange = std::move(report.inRange);
            emit matchesInFound();
            break;
        }
    }
}

// ---- The worker -------------------------------------------------------------

std::optional<TextSearch::Job> TextSearch::nextJob(std::shared_ptr<TextMatcher> &matcher)
{
    std::unique_lock guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [this] { return m_stopping || m_rangeJob || !m_jobs.empty(); });
        if (m_stopping)
            return std::nullopt;
        Job job;
        // The view's range job goes ahead of any queued find or count.
        if (m_rangeJob) {
            job = std::move(*m_rangeJob);
            m_rangeJob.reset();
        } else {
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (job.generation != m_workerGeneration)
            continue;
        // This is cleared under the lock, so a cancel from restart either comes later and stops
        // this job, or it came with a new generation, and only that generation's jobs pass the
        // check above.
        m_cancelled = false;
        matcher = m_workerMatcher; // the pattern of the job's generation
        return job;
    }
}

void TextSearch::report(Report report)
{
    {
        const std::lock_guard guard(m_lock);
        m_reports.push_back(std::move(report));
    }
    m_wakeUp->wake();
}

bool TextSearch::othersWaiting()
{
    const std::lock_guard guard(m_lock);
    return m_rangeJob || !m_jobs.empty();
}

void TextSearch::work()
{
    std::shared_ptr<TextMatcher> matcher;
    while (std::optional<Job> job = nextJob(matcher)) {
        // m_index describes one generation's text, so it starts empty when a job of a new
        // generation arrives.
        if (m_index.generation != job->generation)
            m_index = Index{job->generation, {}, 0, 0, -1};
        switch (job->kind) {
        case Job::Kind::Count:
            countBlocks(*job, *matcher);
            break;
        case Job::Kind::InRange: {
            std::vector<qsizetype> inRange;
            const qsizetype reached = matcher->forEachMatch(
                job->text, job->from, job->to,
                [&inRange](qsizetype at) {
                    inRange.push_back(at);
                    return true;
                },
                &m_cancelled);
            // A negative result means cancelled: nothing is reported, because a newer request
            // replaces this one.
            if (reached >= 0)
                report({Report::Kind::InRange, job->generation, -1, 0, {}, 0, false, std::move(inRange)});
            break;
        }
        case Job::Kind::FindForward:
        case Job::Kind::FindBackward: {
            const qsizetype position =
                job->kind == Job::Kind::FindForward ? findForward(*job, *matcher) : findBackward(*job, *matcher);
            // Numbering uses m_index, which the counts on this same thread have built.
            const qsizetype number = position >= 0 && !m_cancelled ? numberOnWorker(*job, *matcher, position) : 0;
            if (!m_cancelled)
                report({Report::Kind::Found, job->generation, position, number, {}, 0, false, {}});
            break;
        }
        }
    }
}

qsizetype TextSearch::findForward(const Job &job, const TextMatcher &matcher) const
{
    const TextStore::Snapshot &text = job.text;
    const qsizetype from = std::clamp(job.from, text.from(), text.to());
    qsizetype found = matcher.findFirst(text, from, text.to(), &m_cancelled);
    if (found < 0 && !m_cancelled)
        found = matcher.findFirst(text, text.from(), from, &m_cancelled); // round from the start
    return found;
}

qsizetype TextSearch::findBackward(const Job &job, const TextMatcher &matcher) const
{
    // Block by block towards the start, then round from the end.
    const TextStore::Snapshot &text = job.text;
    const qsizetype before = std::clamp(job.from, text.from(), text.to());
    auto lastIn = [&](qsizetype from, qsizetype to) {
        qsizetype last = -1;
        matcher.forEachMatch(
            text, from, to,
            [&last](qsizetype at) {
                last = at;
                return true;
            },
            &m_cancelled);
        return last;
    };
    // Blocks of kBlock units are taken nearest first, and lastIn gives the last start in each, so
    // the first hit is the match closest before the given position.
    for (qsizetype end = before; end > text.from() && !m_cancelled;) {
        const qsizetype start = std::max(text.from(), end - kBlock);
        const qsizetype found = lastIn(start, end);
        if (found >= 0)
            return found;
        end = start;
    }
    // The wrap goes from the end back down to before, so the match nearest the end comes first.
    for (qsizetype end = text.to(); end > before && !m_cancelled;) {
        const qsizetype start = std::max(before, end - kBlock);
        const qsizetype found = lastIn(start, end);
        if (found >= 0)
            return found;
        end = start;
    }
    return -1;
}

qsizetype TextSearch::numberOnWorker(const Job &job, const TextMatcher &matcher, qsizetype position)
{
    // The count has not reached this position yet, so countBlocks numbers it when it does.
    if (position >= m_index.countedTo) {
        m_index.awaitingNumber = position; // the count numbers it when it gets there
        return 0;
    }
    m_index.awaitingNumber = -1;
    // For example, with a match in block 3 and 10, 4 and 7 matches in blocks 0 to 2, plus 2 found
    // in block 3 between its firstStart and the match, the result is 10 + 4 + 7 + 2 + 1 = 24.
    const qsizetype block = position / kBlock;
    qsizetype before = 0;
    for (qsizetype k = 0; k < std::min<qsizetype>(block, qsizetype(m_index.blocks.size())); ++k)
        before += m_index.blocks[std::size_t(k)].matches;
    if (block < qsizetype(m_index.blocks.size())) {
        // The matches of its own block before it: a block's scan at most.
        const qsizetype start = m_index.blocks[std::size_t(block)].firstStart;
        if (start < position) {
            matcher.forEachMatch(
                job.text, start, position,
                [&before](qsizetype) {
                    ++before;
                    return true;
                },
                &m_cancelled);
        }
    }
    return before + 1;
}

void TextSearch::countBlocks(const Job &job, const TextMatcher &matcher)
{
    const TextStore::Snapshot &text = job.text;
    std::vector<Counted> counted;
    auto lastReport = std::chrono::steady_clock::now();
    // A resumed count, after appended text or a yield to other jobs, begins in the middle of a
    // block.
    qsizetype next = job.from;
    auto tell = [&](bool done) {
        report({Report::Kind::Counted, job.generation, -1, 0, std::move(counted), next, done, {}});
        counted.clear();
        lastReport = std::chrono::steady_clock::now();
    };
    while (next < text.to()) {
        const qsizetype block = next / kBlock;
        const qsizetype blockEnd = (block + 1) * kBlock;
        // firstStart is where this pass enters the block; numberOnWorker scans from there.
        Counted here{block, 0, next};
        // A match found before the count came here is numbered on the way.
        const qsizetype awaiting = m_index.awaitingNumber;
        qsizetype number = 0;
        const qsizetype resume = matcher.forEachMatch(
            text, next, blockEnd,
            [&](qsizetype at) {
                // m_index.total does not yet hold this block's matches: with 40 counted before the
                // block and the awaited match third in it, its number is 40 + 2 + 1 = 43.
                if (awaiting >= 0 && number == 0 && at >= awaiting)
                    number = m_index.total + here.matches + 1;
                ++here.matches;
                return true;
            },
            &m_cancelled);
        if (resume < 0)
            return; // cancelled: a new count follows
        if (awaiting >= 0 && number == 0 && resume > awaiting)
            number = m_index.total + here.matches + 1;
        if (block >= qsizetype(m_index.blocks.size()))
            m_index.blocks.resize(std::size_t(block) + 1, Counted{block, 0, here.firstStart});
        // This adds to the block's count, because a block is counted in parts when a count resumes
        // in the middle of it.
        m_index.blocks[std::size_t(block)].matches += here.matches;
        m_index.total += here.matches;
        m_index.countedTo = resume;
        counted.push_back(here);
        next = resume;
        if (number > 0) {
            m_index.awaitingNumber = -1;
            report({Report::Kind::Numbered, job.generation, awaiting, number, {}, 0, false, {}});
        }
        if (resume < blockEnd)
            break; // the end of the snapshot came first: undecided
        if (next < text.to() && othersWaiting()) {
            // A find or the view waits a block at most: the count goes on after it.
            tell(false);
            // The rest of the count goes behind the waiting jobs; done stays false, so the owner
            // still sees a count running.
            post({Job::Kind::Count, text, next, 0, job.generation});
            return;
        }
        // Progress reaches the owner at most every 50 ms.
        if (std::chrono::steady_clock::now() - lastReport >= kProgressInterval)
            tell(false);
    }
    // done lets the owner clear m_counting and start any count that was waiting for appended text.
    tell(true);
}
