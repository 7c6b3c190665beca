// Measures Select All, Delete and Ctrl+Z on a pane of many characters: the
// time and the longest block of each, what the process holds after the delete
// against what it held with the text, and whether the undo gave the text back
// exactly. The baseline is the fill: the same characters arriving as replies.
//
//   pane-undo-bench line|lines CHARACTERS
//
// Prints one line of key=value results for the benchmark script.

#include "TextPane.h"

#include "FillPiece.h"
#include "PaintedWindow.h"
#include "StallMeter.h"

#include "ProcessFigures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

struct Figures {
    qint64 ms = 0;
    qint64 longestMs = 0;
    qint64 peakExtraMiB = 0;
};

// Runs `start`, then the event loop until `done` holds.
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
    figures.peakExtraMiB = std::max<qint64>(ProcessFigures::peakResidentBytes() - before, 0) >> 20;
    return figures;
}

void key(TextPane &pane, QKeySequence::StandardKey standard)
{
    const QKeyCombination combination = QKeySequence(standard)[0];
    QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
    QCoreApplication::sendEvent(&pane, &press);
}

// Whether the pane holds exactly `characters` characters of the fill.
bool holdsTheFill(const TextPane &pane, const QByteArray &piece, qsizetype characters)
{
    if (pane.length() != characters)
        return false;
    const QString expected = QString::fromLatin1(piece);
    for (qsizetype at = 0; at < characters; at += piece.size()) {
        const qsizetype length = std::min(piece.size(), characters - at);
        if (pane.textRange(at, at + length) != QStringView(expected).first(length))
            return false;
    }
    return true;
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
    QElapsedTimer fillClock;
    fillClock.start();
    while (pane.length() < characters)
        pane.appendText(QLatin1StringView(piece.first(std::min<qsizetype>(piece.size(), characters - pane.length()))));
    pane.viewport()->repaint();
    QCoreApplication::processEvents();
    const qint64 fillMs = fillClock.elapsed();
    const qint64 paneMiB = ProcessFigures::residentBytes() >> 20;

    const Figures erase = measure(
        [&] {
            pane.selectAll();
            key(pane, QKeySequence::Delete);
        },
        [&] { return !pane.isBusy() && pane.length() == 0; });
    const qint64 afterDeleteMiB = ProcessFigures::residentBytes() >> 20;
    const bool undoable = pane.isUndoAvailable();

    // Ctrl+Z gives the text back, or does nothing at all.
    const Figures undo = measure([&] { key(pane, QKeySequence::Undo); }, [&] { return !pane.isBusy(); });
    const bool restored = holdsTheFill(pane, piece, characters);
    const qint64 afterUndoMiB = ProcessFigures::residentBytes() >> 20;

    std::printf(
        "shape=%s chars=%lld fill_ms=%lld pane_mib=%lld delete_ms=%lld delete_block_ms=%lld after_delete_mib=%lld "
        "undoable=%d undo_ms=%lld undo_block_ms=%lld undo_peak_extra_mib=%lld after_undo_mib=%lld "
        "restored=%d\n",
        shape.constData(), static_cast<long long>(characters), static_cast<long long>(fillMs),
        static_cast<long long>(paneMiB), static_cast<long long>(erase.ms), static_cast<long long>(erase.longestMs),
        static_cast<long long>(afterDeleteMiB), int(undoable), static_cast<long long>(undo.ms),
        static_cast<long long>(undo.longestMs), static_cast<long long>(undo.peakExtraMiB),
        static_cast<long long>(afterUndoMiB), int(restored));
    return 0;
}
