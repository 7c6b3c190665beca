// Measures the comparison of two texts as a compare window will run it:
//
//   compare-bench SHAPE CASE CHARACTERS LEFT_FILE RIGHT_FILE
//
// Fills two text stores with CHARACTERS characters of reply each (SHAPE:
// lines of 100 characters, every line its own, or one line of tagged items,
// every item its own), alike but for CASE: identical; once near the end; ten
// lines (or items) changed, spread through them; a million lines changed
// (one in ten or so). Writes both texts to the files too, for cmp and diff to
// read from the page cache. Then compares the stores and prints one line of
// key=value results: until the first answer and until every difference is
// found (ms), what was found, and the memory the comparison took beyond the
// two texts (its peak resident memory above what the texts held).

#include "CompareTexts.h"
#include "TextComparison.h"
#include "TextStore.h"

#include "ProcessFigures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: compare-bench lines|line identical|end|ten|million CHARACTERS LEFT_FILE RIGHT_FILE\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 5)
        return usage();
    const bool oneLine = args[0] == QStringLiteral("line");
    const QString kind = args[1];
    const qsizetype characters = args[2].toLongLong();
    QFile leftFile(args[3]), rightFile(args[4]);
    if (!leftFile.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !rightFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return usage();

    TextStore left, right;
    const bool written = CompareTexts::fillCase(kind, oneLine, characters, [&](auto &&changed) {
        return CompareTexts::fill(oneLine, characters, changed, left, right, leftFile, rightFile);
    });
    leftFile.close();
    rightFile.close();
    if (!written)
        return usage();

    const qint64 textsBytes = ProcessFigures::residentBytes();
    ProcessFigures::resetPeak();
    std::mutex lock;
    std::condition_variable answered;
    QElapsedTimer clock;
    qint64 firstMs = -1;
    clock.start();
    TextComparison *self = nullptr;
    TextComparison comparison(left.snapshot(), right.snapshot(), [&] {
        const std::lock_guard guard(lock);
        if (self && firstMs < 0 && self->state().answered())
            firstMs = clock.elapsed();
        answered.notify_all();
    });
    {
        const std::lock_guard guard(lock);
        self = &comparison;
        if (firstMs < 0 && comparison.state().answered())
            firstMs = clock.elapsed();
    }
    comparison.wait();
    const qint64 doneMs = clock.elapsed();
    const qint64 peak = ProcessFigures::peakResidentBytes();
    const TextComparison::State state = comparison.state();
    {
        const std::lock_guard guard(lock);
        if (firstMs < 0)
            firstMs = doneMs;
    }
    std::printf("first_ms=%lld done_ms=%lld identical=%d differences=%lld over=%d extra_mib=%lld first_line=%lld "
                "first_column=%lld texts_mib=%lld\n",
                static_cast<long long>(firstMs), static_cast<long long>(doneMs), state.identical ? 1 : 0,
                static_cast<long long>(state.differences), state.over ? 1 : 0,
                static_cast<long long>(std::max<qint64>(peak - textsBytes, 0) >> 20),
                static_cast<long long>(state.first.line + 1), static_cast<long long>(state.first.column + 1),
                static_cast<long long>(textsBytes >> 20));
    return 0;
}
