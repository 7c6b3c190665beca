// Measures the compare window as a tester meets it:
//
//   compare-window-bench SHAPE CASE CHARACTERS
//
// Two texts as the comparison benchmark makes them (CompareTexts.h), opened in
// a compare window as the replies list opens two replies. Prints one line of
// key=value results: until the label gives its first answer, until both views
// show where the texts first differ, until the first difference is selected
// in both, until every difference is
// found, until both views hold their whole texts (ms), the differences found,
// and the longest the window's event loop was blocked (ms): while the new
// window is put on the screen and first painted, and from then on.

#include "CompareTexts.h"
#include "CompareWindow.h"
#include "PaintedWindow.h"
#include "StallMeter.h"
#include "TextPane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <optional>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: compare-window-bench lines|line identical|end|ten|million CHARACTERS\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3)
        return usage();
    const bool oneLine = args[0] == QStringLiteral("line");
    const QString kind = args[1];
    const qsizetype characters = args[2].toLongLong();
    QFile leftFile(QStringLiteral("/dev/null")), rightFile(QStringLiteral("/dev/null"));
    if (!leftFile.open(QIODevice::WriteOnly) || !rightFile.open(QIODevice::WriteOnly))
        return usage();
    TextStore left, right;
    const bool written = CompareTexts::fillCase(kind, oneLine, characters, [&](auto &&changed) {
        return CompareTexts::fill(oneLine, characters, changed, left, right, leftFile, rightFile);
    });
    if (!written)
        return usage();

    QWidget owner; // the main window the compare window belongs to
    owner.show();
    waitUntilPainted(owner);

    QElapsedTimer clock;
    qint64 openingMs = -1;
    qint64 answerMs = -1, shownMs = -1, selectedMs = -1, doneMs = -1, filledMs = -1;
    StallMeter opening;
    std::optional<StallMeter> after; // from the first paint of the compare window on
    clock.start();
    CompareWindow *window =
        CompareWindow::open(CompareSide::ofText(QStringLiteral("Reply 1"), left.snapshot()),
                            CompareSide::ofText(QStringLiteral("Reply 2"), right.snapshot()), &owner);
    TextComparison::State final;
    const qint64 openMs = clock.elapsed();
    window->setAttribute(Qt::WA_DeleteOnClose, false); // closed by quitting, deleted below
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const TextComparison::State state = window->state();
        const qint64 now = clock.elapsed();
        if (!after && window->windowHandle() && window->windowHandle()->isExposed()) {
            QCoreApplication::sendPostedEvents(); // its first paint, asked for as it showed
            after.emplace();
            openingMs = opening.longestMs();
        }
        if (answerMs < 0 && state.answered())
            answerMs = now;
        // Shown: both views hold where the texts first differ and have it
        // selected, as the caret or within the first difference.
        auto showsFirst = [&](int side) {
            const TextPane &view = window->view(side);
            return view.length() >= std::max(state.first.position, view.selectionEnd()) &&
                   view.selectionStart() <= state.first.position && view.selectionEnd() >= state.first.position;
        };
        if (shownMs < 0 && (state.identical || (state.answered() && showsFirst(0) && showsFirst(1))))
            shownMs = now;
        if (selectedMs < 0 && (state.identical || window->currentDifference() >= 0))
            selectedMs = now;
        if (doneMs < 0 && state.done())
            doneMs = now;
        if (filledMs < 0 && window->view(0).length() == left.size() && window->view(1).length() == right.size())
            filledMs = now;
        if (doneMs >= 0 && filledMs >= 0 && shownMs >= 0 && selectedMs >= 0) {
            final = state;
            watch.stop();
            app.quit();
        }
    });
    watch.start(1);
    app.exec();
    // Closing the window, which lets go of both texts.
    QElapsedTimer closing;
    closing.start();
    delete window;
    const qint64 closeMs = closing.elapsed();

    const TextComparison::State &state = final;
    std::printf("open_ms=%lld answer_ms=%lld shown_ms=%lld selected_ms=%lld done_ms=%lld filled_ms=%lld identical=%d "
                "differences=%lld over=%d "
                "opening_block_ms=%lld longest_ms=%lld close_ms=%lld\n",
                static_cast<long long>(openMs), static_cast<long long>(answerMs), static_cast<long long>(shownMs),
                static_cast<long long>(selectedMs), static_cast<long long>(doneMs), static_cast<long long>(filledMs),
                state.identical ? 1 : 0, static_cast<long long>(state.differences), state.over ? 1 : 0,
                static_cast<long long>(openingMs), static_cast<long long>(after ? after->longestMs() : -1),
                static_cast<long long>(closeMs));
    return 0;
}
