// Measures the tester's whole-text operations on a full pane: Clip (select all
// and copy), another program taking the copied text, select all and cut, and
// paste, each with the longest time the event loop waited meanwhile and the
// memory it took beyond the pane's own.
//
//   pane-whole-bench line|lines CHARACTERS
//
// Fills a pane with CHARACTERS characters of received text (lines of 100
// characters, or one line) and prints one line of key=value results for the
// benchmark script. On X11 the taker is another program (selection-taker)
// asking for the clipboard as UTF8_STRING, and take_exact says whether every
// byte it got was the pane's; elsewhere there is no other program, and the
// taking is this one asking its clipboard for the bytes.

#include "TextPane.h"

#include "FillPiece.h"
#include "PaintedWindow.h"
#include "StallMeter.h"
#include "TakenHash.h"

#include "ProcessFigures.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

struct Figures {
    qint64 ms = 0;
    qint64 longestMs = 0;
    qint64 extraMiB = 0;
    qint64 cpuMs = 0; // of the window's thread
};

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Runs `start`, then the event loop until `done` holds: the time, the longest
// block, the peak memory above what the process held before and the window
// thread's own time. The loop waits for events as a window's does, woken at
// least each millisecond by the meter's timer.
Figures measure(const std::function<void()> &start, const std::function<bool()> &done)
{
    const qint64 before = ProcessFigures::residentBytes();
    ProcessFigures::resetPeak();
    const qint64 cpuBefore = threadCpuNs();
    StallMeter gaps;
    QElapsedTimer clock;
    clock.start();
    start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Figures figures;
    figures.ms = clock.elapsed();
    figures.cpuMs = (threadCpuNs() - cpuBefore) / 1000000;
    QCoreApplication::processEvents();
    figures.longestMs = std::max(gaps.longestMs(), qint64(0));
    figures.extraMiB = std::max<qint64>(ProcessFigures::peakResidentBytes() - before, 0) >> 20;
    return figures;
}

// The value of `name` in a line of key=value results, as it was printed.
QString field(const QByteArray &line, const char *name)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("\\b%1=(\\d+)").arg(QLatin1String(name))).match(QString::fromLatin1(line));
    return match.captured(1);
}

void key(TextPane &pane, QKeySequence::StandardKey standard)
{
    const QKeyCombination combination = QKeySequence(standard)[0];
    QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
    QCoreApplication::sendEvent(&pane, &press);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s line|lines CHARACTERS\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    const QByteArray shape(argv[1]);
    const qsizetype characters = QByteArray(argv[2]).toLongLong();

    TextPane pane;
    pane.setCapacity(characters);
    pane.resize(537, 600);
    pane.show();
    waitUntilPainted(pane);
    const QByteArray piece = FillPiece::of(shape);
    while (pane.length() < characters)
        pane.appendText(QLatin1StringView(piece.first(std::min<qsizetype>(piece.size(), characters - pane.length()))));
    pane.viewport()->repaint();
    const qint64 paneMiB = ProcessFigures::residentBytes() >> 20;
    QClipboard *clipboard = QGuiApplication::clipboard();

    // Clip: the whole text selected and on the clipboard.
    const Figures clip =
        measure([&] { pane.selectAllAndCopy(); },
                [&] { return !pane.isBusy() && clipboard->mimeData() && clipboard->mimeData()->hasText(); });
    // What another program gets: the clipboard's text, as UTF-8.
    qsizetype clipBytes = 0;
    int takeExact = -1;
    Figures take;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        QProcess taker;
        taker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        take = measure(
            [&] {
                taker.start(QCoreApplication::applicationDirPath() + QStringLiteral("/selection-taker"),
                            {QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING")});
            },
            [&] { return taker.state() == QProcess::NotRunning; });
        const QByteArray taken = taker.readAllStandardOutput();
        // What it should have got: the fill, which is ASCII, so its UTF-8 is itself.
        TakenHash expected;
        for (qsizetype at = 0; at < characters; at += piece.size())
            expected.add(piece.constData(), std::size_t(std::min<qsizetype>(piece.size(), characters - at)));
        clipBytes = field(taken, "bytes").toLongLong();
        takeExact = field(taken, "bytes") == QString::number(expected.bytes()) &&
                    field(taken, "hash") == QString::number(expected.value());
        if (!takeExact)
            std::fprintf(stderr, "pane-whole-bench: the taker said: %s\n", taken.constData());
    } else {
        take = measure([&] { clipBytes = clipboard->mimeData()->data(QStringLiteral("text/plain")).size(); },
                       [] { return true; });
    }
    // The baseline of the taking's block: the same event loop as long again
    // with nothing to do, which is what the machine's load alone costs it.
    QElapsedTimer idle;
    const Figures quiet = measure([&] { idle.start(); }, [&] { return idle.elapsed() >= take.ms; });
    // Select all and cut.
    const Figures cut = measure(
        [&] {
            pane.selectAll();
            key(pane, QKeySequence::Cut);
        },
        [&] { return !pane.isBusy() && pane.length() == 0; });
    // And back in.
    const Figures paste =
        measure([&] { key(pane, QKeySequence::Paste); }, [&] { return !pane.isBusy() && pane.length() == characters; });

    // And the pane cleared, as Clear clears it.
    const Figures clear = measure([&] { pane.setText(QString()); }, [] { return true; });

    std::printf(
        "shape=%s chars=%lld pane_mib=%lld clip_ms=%lld clip_block_ms=%lld clip_extra_mib=%lld "
        "take_ms=%lld take_block_ms=%lld take_extra_mib=%lld take_cpu_ms=%lld take_bytes=%lld "
        "take_exact=%d idle_block_ms=%lld cut_ms=%lld cut_block_ms=%lld cut_extra_mib=%lld paste_ms=%lld "
        "paste_block_ms=%lld paste_extra_mib=%lld clear_ms=%lld clear_block_ms=%lld\n",
        shape.constData(), static_cast<long long>(characters), static_cast<long long>(paneMiB),
        static_cast<long long>(clip.ms), static_cast<long long>(clip.longestMs), static_cast<long long>(clip.extraMiB),
        static_cast<long long>(take.ms), static_cast<long long>(take.longestMs), static_cast<long long>(take.extraMiB),
        static_cast<long long>(take.cpuMs), static_cast<long long>(clipBytes), takeExact,
        static_cast<long long>(quiet.longestMs), static_cast<long long>(cut.ms), static_cast<long long>(cut.longestMs),
        static_cast<long long>(cut.extraMiB), static_cast<long long>(paste.ms), static_cast<long long>(paste.longestMs),
        static_cast<long long>(paste.extraMiB), static_cast<long long>(clear.ms),
        static_cast<long long>(clear.longestMs));
    return 0;
}
