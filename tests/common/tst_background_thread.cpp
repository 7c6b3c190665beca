/*
 * Exercises BackgroundThread from the outside. Each test posts jobs built by Recorded, whose job 0
 * sets firstStarted and then blocks on release. This holds the worker on a known job while the
 * test queues, cancels or stops the others. The job numbers each run records, read under
 * Recorded's mutex, are compared with the order each case expects. niceOfThisThread reads one
 * kernel thread's nice value, so the worker's niceness can be compared with the caller's.
 */
#include "BackgroundThread.h"

#include <QTest>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

// The one job queue on a thread of its own that the program's work beside the
// window runs on: order, cancellation, the three ways to stop, name and niceness.
class TestBackgroundThread : public QObject {
    Q_OBJECT

private slots:
    void jobsRunInTheOrderPosted();
    void cancellingDropsOnlyWhatHasNotStarted();
    void stopping_data();
    void stopping();
    void aStopThatWaitsForNothingLeavesTheJobToEndOnItsOwn();
    void theThreadHasItsNameAndYieldsWhenAsked_data();
    void theThreadHasItsNameAndYieldsWhenAsked();
};

namespace {

// Jobs that record themselves, the first of them held until released.
struct Recorded {
    std::mutex lock;
    std::vector<int> ran;
    std::promise<void> firstStarted;
    std::promise<void> release;
    // Only job 0 waits on release, and a promise can be set only once, so each Recorded runs job 0
    // and has release set at most once.
    std::shared_future<void> released{release.get_future().share()};

    // The job captures this, so the Recorded must outlive every job that runs; the detach test
    // keeps it in a shared_ptr for that reason.
    std::function<void()> job(int n)
    {
        return [this, n] {
            if (n == 0) {
                firstStarted.set_value();
                released.wait();
            }
            const std::lock_guard guard(lock);
            ran.push_back(n);
        };
    }
    std::vector<int> seen()
    {
        const std::lock_guard guard(lock);
        return ran;
    }
};

int niceOfThisThread()
{
    // errno is zeroed because -1 is a valid nice value as well as getpriority's error return. With
    // PRIO_PROCESS and a SYS_gettid id, getpriority reads this one thread, not the whole process.
    errno = 0;
    return ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
}

} // namespace

void TestBackgroundThread::jobsRunInTheOrderPosted()
{
    BackgroundThread thread("test-order");
    Recorded recorded;
    // Released before posting, so job 0 does not block and all 50 jobs run straight through.
    recorded.release.set_value();
    for (int n = 0; n < 50; ++n)
        thread.post(recorded.job(n));
    thread.waitUntilIdle();
    std::vector<int> expected(50);
    for (int n = 0; n < 50; ++n)
        expected[n] = n;
    QCOMPARE(recorded.seen(), expected);
}

void TestBackgroundThread::cancellingDropsOnlyWhatHasNotStarted()
{
    BackgroundThread thread("test-cancel");
    Recorded recorded;
    thread.post(recorded.job(0));
    // Waiting until job 0 runs guarantees that jobs 1 and 2 sit in the queue, unstarted, when
    // cancelQueued drops them. Job 3, posted after the cancel, is expected to run, which gives {0,
    // 3}.
    recorded.firstStarted.get_future().wait();
    thread.post(recorded.job(1));
    thread.post(recorded.job(2));
    thread.cancelQueued();
    thread.post(recorded.job(3));
    recorded.release.set_value();
    thread.waitUntilIdle();
    QCOMPARE(recorded.seen(), (std::vector<int>{0, 3}));
}

void TestBackgroundThread::stopping_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<std::vector<int>>("ran");
    QTest::newRow("running what is queued") << int(BackgroundThread::Stop::RunQueued) << std::vector<int>{0, 1, 2};
    QTest::newRow("dropping what is queued") << int(BackgroundThread::Stop::DropQueued) << std::vector<int>{0};
}

void TestBackgroundThread::stopping()
{
    QFETCH(int, how);
    QFETCH(std::vector<int>, ran);
    Recorded recorded;
    {
        BackgroundThread thread("test-stop");
        thread.post(recorded.job(0));
        recorded.firstStarted.get_future().wait();
        thread.post(recorded.job(1));
        thread.post(recorded.job(2));
        if (BackgroundThread::Stop(how) == BackgroundThread::Stop::RunQueued) {
            // The release comes before the stop, so jobs 1 and 2 can run while the stop waits for
            // the queue.
            recorded.release.set_value();
            thread.stop(BackgroundThread::Stop::RunQueued);
        } else {
            // The stop drops the queue at once and waits for the job under
            // way, which goes on once the queue is seen empty.
            auto stopped = std::async(std::launch::async, [&] { thread.stop(BackgroundThread::Stop::DropQueued); });
            // Releasing job 0 before the stop has emptied the queue could let jobs 1 and 2 start
            // before the drop.
            while (thread.queued() > 0)
                std::this_thread::yield();
            recorded.release.set_value();
            stopped.get();
        }
        // Stopped: the thread has ended, and takes no more.
        thread.post(recorded.job(3));
        QCOMPARE(recorded.seen(), ran);
    }
    QCOMPARE(recorded.seen(), ran);
}

void TestBackgroundThread::aStopThatWaitsForNothingLeavesTheJobToEndOnItsOwn()
{
    // A shared_ptr is used because the posted job, which holds a copy of it, may run after the
    // thread object is gone. ended stays alive in this frame until hasEnded.wait returns.
    auto recorded = std::make_shared<Recorded>();
    std::promise<void> ended;
    std::future<void> hasEnded = ended.get_future();
    {
        BackgroundThread thread("test-detach");
        // The job holds what it uses; it cannot end before the stop returns,
        // for it waits on a release that comes only after.
        thread.post([recorded, &ended] {
            recorded->job(0)();
            ended.set_value();
        });
        thread.post(recorded->job(1));
        recorded->firstStarted.get_future().wait();
        thread.stop(BackgroundThread::Stop::WaitForNothing);
    }
    // The stop returned while job 0 was still blocked, so nothing is recorded yet. The final {0}
    // shows that the queued job 1 never ran.
    QVERIFY(recorded->seen().empty());
    recorded->release.set_value();
    hasEnded.wait();
    QCOMPARE(recorded->seen(), std::vector<int>{0});
}

void TestBackgroundThread::theThreadHasItsNameAndYieldsWhenAsked_data()
{
    QTest::addColumn<int>("priority");
    QTest::addColumn<bool>("yields");
    QTest::newRow("normal") << int(BackgroundThread::Priority::Normal) << false;
    QTest::newRow("yielding") << int(BackgroundThread::Priority::YieldsToTheWindow) << true;
}

void TestBackgroundThread::theThreadHasItsNameAndYieldsWhenAsked()
{
    QFETCH(int, priority);
    QFETCH(bool, yields);
    const int callersNice = niceOfThisThread();
    BackgroundThread thread("quillet-a-long-name", BackgroundThread::Priority(priority));
    // Linux thread names hold 15 characters plus the terminator, so the 19-character name is
    // expected back cut to "quillet-a-long-".
    char name[16] = {};
    int nice = 0;
    // The name and the nice value are per thread, so both are read inside a job on the worker
    // itself.
    thread.post([&] {
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        nice = niceOfThisThread();
    });
    thread.waitUntilIdle();
    QCOMPARE(QByteArray(name), QByteArray("quillet-a-long-"));
    QCOMPARE(nice > callersNice, yields);
    // Starting a yielding thread must not change the calling thread's own nice value.
    QCOMPARE(niceOfThisThread(), callersNice);
}

QTEST_GUILESS_MAIN(TestBackgroundThread)
#include "tst_background_thread.moc"
