// Measures the tester's whole-text operations on a full pane: Clip (select all
// and copy), taking the copied text back from the clipboard, select all and
// cut, and paste, each with the longest time the event loop waited meanwhile
// and the memory it took beyond the pane's own.
//
//   pane-whole-bench line|lines CHARACTERS
//
// Fills a pane with CHARACTERS characters of received text (lines of 100
// characters, or one line) and prints one line of key=value results for the
// benchmark script.

#include "TextPane.h"

#include "FillPiece.h"
#include "PaintedWindow.h"
#include "StallMeter.h"

#include "ProcessFigures.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMimeData>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

struct Figures {
    qint64 ms = 0;
    qint64 longestMs = 0;
    qint64 extraMiB = 0;
};

// Runs `start`, then the event loop until `done` holds: the time, the longest
// block and the peak memory above what the process held before.
Figures measure(const std::function<void()> &start, const std::function<bool()> &done)
{
    const qint64 before = ProcessFigures::residentBytes();
    ProcessFigures::resetPeak();
    StallMeter gaps;
    QElapsedTimer clock;
    clock.start();
    start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    Figures figures;
    figures.ms = clock.elapsed();
    QCoreApplication::processEvents();
    figures.longestMs = std::max(gaps.longestMs(), qint64(0));
    figures.extraMiB = std::max<qint64>(ProcessFigures::peakResidentBytes() - before, 0) >> 20;
    return figures;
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
    const Figures clip = measure([&] { pane.selectAllAndCopy(); },
                                 [&] { return !pane.isBusy() && clipboard->mimeData() && clipboard->mimeData()->hasText(); });
    // What another program gets: the clipboard's text, as UTF-8.
    qsizetype clipBytes = 0;
    const Figures take = measure([&] { clipBytes = clipboard->mimeData()->data(QStringLiteral("text/plain")).size(); },
                                 [] { return true; });
    // Select all and cut.
    const Figures cut = measure(
        [&] {
            pane.selectAll();
            key(pane, QKeySequence::Cut);
        },
        [&] { return !pane.isBusy() && pane.length() == 0; });
    // And back in.
    const Figures paste = measure([&] { key(pane, QKeySequence::Paste); },
                                  [&] { return !pane.isBusy() && pane.length() == characters; });

    // And the pane cleared, as Clear clears it.
    const Figures clear = measure([&] { pane.setText(QString()); }, [] { return true; });

    std::printf("shape=%s chars=%lld pane_mib=%lld clip_ms=%lld clip_block_ms=%lld clip_extra_mib=%lld "
                "take_ms=%lld take_bytes=%lld cut_ms=%lld cut_block_ms=%lld cut_extra_mib=%lld paste_ms=%lld "
                "paste_block_ms=%lld paste_extra_mib=%lld clear_ms=%lld clear_block_ms=%lld\n",
                shape.constData(), static_cast<long long>(characters), static_cast<long long>(paneMiB),
                static_cast<long long>(clip.ms), static_cast<long long>(clip.longestMs),
                static_cast<long long>(clip.extraMiB), static_cast<long long>(take.ms),
                static_cast<long long>(clipBytes), static_cast<long long>(cut.ms),
                static_cast<long long>(cut.longestMs), static_cast<long long>(cut.extraMiB),
                static_cast<long long>(paste.ms), static_cast<long long>(paste.longestMs),
                static_cast<long long>(paste.extraMiB), static_cast<long long>(clear.ms),
                static_cast<long long>(clear.longestMs));
    return 0;
}
