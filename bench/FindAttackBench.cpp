// Measures the find bar against needles made to cost a naive search its
// text's length times its own, as a tester could paste them:
//
//   find-attack-bench CASE CHARACTERS [LIMIT_S]
//
// The pane holds CHARACTERS characters of 'a' (Latin-1); the needle is 'a's
// with one 'b' in the middle, so that both of its ends agree everywhere, and
// the bar ignores case, as it does unless Match case is ticked. CASE is one of
//   pattern  a 101-character needle, then, while it is being searched for, a
//            new pattern ("b"): ms until the new one's count is final, and
//            the same for "b" typed into a bar at rest (fresh_ms);
//   close    a 101-character needle, then the window closed while it is being
//            searched for: ms until the window and its search are gone;
//   close-idle  the same, the bar's search done with "b": the baseline;
//   number   an 8,001-character needle with one match near the end of the
//            first block of the count: ms until the bar shows "1 of 1", and
//            the same for the match's one 'b' (fresh_ms);
//   arrival  one character arriving every 50 ms, the pane following the end:
//            five seconds with the bar closed, then ten with a 32,767-character
//            needle in it, the last five with the gap meters running.
// Whatever does not end within LIMIT_S seconds (120) is reported as -1, and the
// process leaves at once. Prints one line of key=value results with the
// longest time the event loop went without running a 1 ms timer (block_ms, the
// block in progress included when the limit comes),
// the median of those gaps while characters arrive (answer_ms), and the share
// of that time the window could not run the timer (blocked_pct); for arrival,
// also the share of the time the window's thread spent on its processor with
// the meters off, the bar open (cpu_pct) and closed (cpu_closed_pct).

#include "FindBar.h"
#include "PaneTools.h"
#include "TextPane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr qsizetype kPiece = 64 * 1024;
// Long enough for the worker to be deep in the first needle's scan.
constexpr int kSettleMs = 300;

int usage()
{
    std::fprintf(stderr, "usage: find-attack-bench pattern|close|close-idle|number|arrival CHARACTERS [LIMIT_S]\n");
    return 2;
}

QString needleOf(qsizetype length)
{
    QString needle(length, u'a');
    needle[length / 2] = u'b';
    return needle;
}

void runUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

void runFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    runUntil([&] { return clock.elapsed() >= ms; });
}

// The share of `ms` the calling thread spent on a processor while its events ran.
qint64 cpuPercentOver(int ms)
{
    auto cpuNs = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    };
    const qint64 before = cpuNs();
    QElapsedTimer clock;
    clock.start();
    runFor(ms);
    return (cpuNs() - before) / 10000 / std::max<qint64>(clock.elapsed(), 1);
}

// Ends the process with what has been measured when a case runs past its
// limit: a search that cannot be stopped would hold the exit as well.
class Limit {
public:
    explicit Limit(int seconds)
        : m_watch([this, seconds] {
              std::unique_lock guard(m_lock);
              if (!m_done.wait_for(guard, std::chrono::seconds(seconds), [this] { return m_finished; })) {
                  std::printf("%s limit_s=%d\n", m_partial ? m_partial().c_str() : "", seconds);
                  std::fflush(stdout);
                  std::_Exit(0);
              }
          })
    {
    }
    ~Limit()
    {
        {
            const std::lock_guard guard(m_lock);
            m_finished = true;
        }
        m_done.notify_all();
        m_watch.join();
    }
    // What to print if the limit comes first, worked out then.
    void setPartial(std::function<std::string()> partial)
    {
        const std::lock_guard guard(m_lock);
        m_partial = std::move(partial);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    std::function<std::string()> m_partial;
    std::thread m_watch;
};

// The longest time the event loop went without running a 1 ms timer, as
// StallMeter measures it, readable from another thread with the block in
// progress counted: the limit may come while the window is blocked.
class BlockMeter {
public:
    BlockMeter()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = nowNs();
            m_longest = std::max(m_longest.load(), now - m_last.load());
            m_last = now;
        });
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.start(1);
    }
    qint64 longestMs() const
    {
        const qint64 current = m_running ? nowNs() - m_last.load() : 0;
        return std::max(m_longest.load(), current) / 1000000;
    }
    void stop()
    {
        m_timer.stop();
        m_running = false;
    }
    void start()
    {
        m_last = nowNs();
        m_running = true;
        m_timer.start(1);
    }

private:
    static qint64 nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    QTimer m_timer;
    std::atomic<qint64> m_last{nowNs()};
    std::atomic<qint64> m_longest{0};
    std::atomic<bool> m_running{true};
};

// The gaps between runs of a 1 ms timer, all of them.
class GapRecorder {
public:
    GapRecorder()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_gaps.push_back(now - m_last);
            m_last = now;
        });
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.start(1);
        m_clock.start();
    }
    // The share of the time the loop could not run the timer: the gaps beyond
    // two periods, less the period each.
    qint64 blockedPercent(qint64 wallMs) const
    {
        qint64 blocked = 0;
        for (const qint64 gap : m_gaps) {
            if (gap > 2000000)
                blocked += gap - 1000000;
        }
        return blocked / 10000 / std::max<qint64>(wallMs, 1);
    }
    qint64 medianMs()
    {
        if (m_gaps.empty())
            return -1;
        std::nth_element(m_gaps.begin(), m_gaps.begin() + qsizetype(m_gaps.size() / 2), m_gaps.end());
        return m_gaps[m_gaps.size() / 2] / 1000000;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    std::vector<qint64> m_gaps;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        return usage();
    const QString kind = args.value(0);
    const qsizetype characters = args.value(1).toLongLong();
    const int limitS = args.size() > 2 ? args.value(2).toInt() : 120;
    if (characters <= 0 || limitS <= 0)
        return usage();

    auto window = std::make_unique<QWidget>();
    auto *panel = new QVBoxLayout(window.get());
    auto *pane = new TextPane(window.get());
    pane->setCapacity(characters + kPiece);
    panel->addWidget(pane);
    const PaneTools tools = addPaneTools(*pane, *panel);
    window->resize(800, 600);
    window->show();

    // The "number" case's one match, wholly inside one piece near the end of the first block.
    const QString numbered = needleOf(8001);
    const qsizetype placedAt = kind == QStringLiteral("number") ? TextSearch::kBlock - 2 * numbered.size() : -1;
    if (placedAt >= 0 &&
        (characters < TextSearch::kBlock || placedAt / kPiece != (placedAt + numbered.size()) / kPiece))
        return usage();
    const QString filler(kPiece, u'a');
    for (qsizetype at = 0; at < characters; at += kPiece) {
        QString piece = filler.left(std::min(kPiece, characters - at));
        if (placedAt >= at && placedAt < at + kPiece)
            piece.replace(placedAt - at, numbered.size(), numbered);
        pane->appendText(QLatin1StringView(piece.toLatin1()));
    }
    QCoreApplication::processEvents();

    FindBar &bar = *tools.findBar;
    auto *field = bar.findChild<QLineEdit *>(QStringLiteral("findField"));
    auto *result = bar.findChild<QLabel *>(QStringLiteral("findResult"));
    pane->setCaretPosition(0);
    bar.open();
    QCoreApplication::processEvents();

    Limit limit(limitS);
    BlockMeter gaps;
    QElapsedTimer clock;
    auto figures = [&](const char *name, qint64 ms) {
        return QStringLiteral("%1=%2 block_ms=%3")
            .arg(QLatin1StringView(name))
            .arg(ms)
            .arg(gaps.longestMs())
            .toStdString();
    };
    auto unfinished = [&](const char *name) { return [&figures, name] { return figures(name, -1); }; };

    // The time from typing `pattern` until the bar shows `done`.
    auto timeUntil = [&](const QString &pattern, const std::function<bool()> &done) {
        clock.start();
        field->setText(pattern);
        runUntil(done);
        return clock.elapsed();
    };
    auto counted = [&] { return !bar.search().isCounting(); };

    if (kind == QStringLiteral("pattern")) {
        // The baseline: the same new pattern typed into a bar at rest.
        const qint64 fresh = timeUntil(QStringLiteral("b"), counted);
        field->clear();
        field->setText(needleOf(101));
        runFor(kSettleMs);
        limit.setPartial(unfinished("take_ms"));
        const qint64 taken = timeUntil(QStringLiteral("b"), counted);
        std::printf("%s fresh_ms=%lld result=%s\n", figures("take_ms", taken).c_str(), static_cast<long long>(fresh),
                    qPrintable(result->text().replace(u' ', u'_')));
    } else if (kind == QStringLiteral("close") || kind == QStringLiteral("close-idle")) {
        // close-idle, the baseline: the search done with its pattern.
        if (kind == QStringLiteral("close")) {
            field->setText(needleOf(101));
            runFor(kSettleMs);
        } else {
            timeUntil(QStringLiteral("b"), counted);
        }
        limit.setPartial(unfinished("close_ms"));
        clock.start();
        window->close();
        window.reset();
        std::printf("%s\n", figures("close_ms", clock.elapsed()).c_str());
    } else if (kind == QStringLiteral("number")) {
        // The baseline: the one 'b' of the match found and numbered.
        auto numberShown = [&] { return result->text() == QStringLiteral("1 of 1"); };
        const qint64 fresh = timeUntil(QStringLiteral("b"), numberShown);
        field->clear();
        limit.setPartial(unfinished("number_ms"));
        const qint64 shown = timeUntil(numbered, numberShown);
        runFor(kSettleMs); // the bar's refreshes after the count
        std::printf("%s fresh_ms=%lld selected=%d\n", figures("number_ms", shown).c_str(),
                    static_cast<long long>(fresh), pane->selectionStart() == placedAt ? 1 : 0);
    } else if (kind == QStringLiteral("arrival")) {
        constexpr int kArrivalMs = 50;
        constexpr int kPhaseMs = 5000;
        int arrived = 0;
        QTimer arrival;
        QObject::connect(&arrival, &QTimer::timeout, [&] {
            pane->appendText(QLatin1StringView("a"));
            ++arrived;
        });
        pane->setCaretPosition(pane->length()); // the view follows the end
        arrival.start(kArrivalMs);
        limit.setPartial(unfinished("arrival_ms"));
        // The window's processor time for what arrives: without the bar, the
        // baseline, and with it; then its blocks and answers, with the meters on.
        gaps.stop();
        bar.close();
        const qint64 closedPercent = cpuPercentOver(kPhaseMs);
        bar.open();
        field->setText(needleOf(32767));
        pane->setCaretPosition(pane->length());
        const qint64 openPercent = cpuPercentOver(kPhaseMs);
        gaps.start();
        GapRecorder answers;
        clock.start();
        runFor(kPhaseMs);
        const qint64 wall = clock.elapsed();
        std::printf("%s answer_ms=%lld blocked_pct=%lld cpu_pct=%lld cpu_closed_pct=%lld arrived=%d\n",
                    figures("arrival_ms", wall).c_str(), static_cast<long long>(answers.medianMs()),
                    static_cast<long long>(answers.blockedPercent(wall)), static_cast<long long>(openPercent),
                    static_cast<long long>(closedPercent), arrived);
    } else {
        return usage();
    }
    std::fflush(stdout);
    return 0;
}
