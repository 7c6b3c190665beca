// Measures what typing costs at the start of a pane that holds a lot of text:
// each keystroke with the paint and a lookup at the far end of the text after
// it, the work an edit before everything else sets off in the paragraphs' and
// the store's indexes.
//
//   pane-edit-bench line|lines CHARACTERS KEYSTROKES
//
// Fills a pane with CHARACTERS characters (lines of 100 characters, or one
// line), leaving room for exactly the keystrokes, scrolls to the top and types
// there. Prints one line of key=value results for the benchmark script; the
// script runs it on a small pane too, as the baseline.

#include "TextPane.h"

#include "FillPiece.h"
#include "PaintedWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s line|lines CHARACTERS KEYSTROKES\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    const QByteArray shape(argv[1]);
    const qsizetype keystrokes = std::max<qsizetype>(QByteArray(argv[3]).toLongLong(), 1);
    const qsizetype characters = QByteArray(argv[2]).toLongLong();

    TextPane pane;
    pane.setCapacity(characters);
    const qsizetype fill = pane.capacity() - keystrokes;
    pane.resize(537, 600);
    pane.show();
    waitUntilPainted(pane);

    const QByteArray piece = FillPiece::of(shape);
    QElapsedTimer fillClock;
    fillClock.start();
    while (pane.length() < fill)
        pane.appendText(QLatin1StringView(piece.first(std::min<qsizetype>(piece.size(), fill - pane.length()))));
    pane.viewport()->repaint();
    const qint64 fillMs = fillClock.elapsed();

    pane.setCaretPosition(0);
    pane.viewport()->repaint();

    std::vector<qint64> keyUs;
    std::vector<qint64> paintUs;
    std::vector<qint64> totalUs;
    qsizetype farEnd = 0;
    for (qsizetype i = 0; i < keystrokes; ++i) {
        QElapsedTimer clock;
        clock.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QCoreApplication::sendEvent(&pane, &press);
        QCoreApplication::sendEvent(&pane, &release);
        const qint64 keyNs = clock.nsecsElapsed();
        pane.viewport()->repaint();
        // A lookup past everything the edit moved: the paragraph that holds
        // the end, and the end's visual line.
        farEnd += pane.paragraphs().indexAt(pane.length()) + pane.navigation().lineOf(pane.length()).line;
        const qint64 totalNs = clock.nsecsElapsed();
        keyUs.push_back(keyNs / 1000);
        paintUs.push_back((totalNs - keyNs) / 1000);
        totalUs.push_back(totalNs / 1000);
    }
    if (pane.length() != fill + keystrokes || pane.caretPosition() != keystrokes)
        qFatal("the keystrokes did not all go in at the start");

    std::printf(
        "shape=%s chars=%lld paragraphs=%lld fill_ms=%lld key_us=%lld paint_us=%lld total_us=%lld "
        "longest_us=%lld lookup=%lld\n",
        shape.constData(), static_cast<long long>(pane.length()), static_cast<long long>(pane.paragraphs().count()),
        static_cast<long long>(fillMs), static_cast<long long>(median(keyUs)), static_cast<long long>(median(paintUs)),
        static_cast<long long>(median(totalUs)),
        static_cast<long long>(*std::max_element(totalUs.begin(), totalUs.end())), static_cast<long long>(farEnd));
    return 0;
}
