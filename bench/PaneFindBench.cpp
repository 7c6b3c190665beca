// Measures the find bar and Save As on a full pane, as a tester uses them:
//
//   pane-find-bench SHAPE STORE CHARACTERS [GREP_FILE [SAVE_FILE]]
//
// Fills a pane with CHARACTERS characters of received text (lines of 100
// characters, or one line) in which a six-character needle stands 10,000
// times (once a piece at most), spread evenly. STORE is latin1, or utf16: the
// same text with one character beyond Latin-1 in each piece, so that every
// chunk of the store is UTF-16 (a chunk stays Latin-1 while all it holds is
// Latin-1, so one such character at the start would widen one chunk). Then types
// the needle into the find bar with Match case ticked, and again, lower case,
// with it cleared (the bar's default), each time measuring until the first
// match is selected and until the count is final. With GREP_FILE it first
// writes the same text there as UTF-8, for grep to read from the page cache;
// with SAVE_FILE it then saves the pane there through its Save As. Prints one
// line of key=value results, with the longest time the event loop went
// without running a 1 ms timer during each.

#include "FindBar.h"
#include "PaneSaving.h"
#include "PaneTools.h"
#include "TextPane.h"

#include "FillPiece.h"
#include "StallMeter.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr qsizetype kOccurrences = 10000;
const QByteArray kNeedle = "Sku471";

void runUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

int usage()
{
    std::fprintf(stderr, "usage: pane-find-bench line|lines latin1|utf16 CHARACTERS [GREP_FILE [SAVE_FILE]]\n");
    return 2;
}

struct FindFigures {
    qint64 firstMs = -1;
    qint64 countMs = 0;
    qint64 blockMs = 0;
    qsizetype matches = 0;
};

FindFigures measureFind(FindBar &bar, const TextPane &pane, const QString &pattern, bool matchCase)
{
    auto *field = bar.findChild<QLineEdit *>(QStringLiteral("findField"));
    field->clear();
    bar.findChild<QCheckBox *>(QStringLiteral("findMatchCase"))->setChecked(matchCase);
    QCoreApplication::processEvents();
    FindFigures figures;
    StallMeter gaps;
    QElapsedTimer clock;
    clock.start();
    field->setText(pattern);
    runUntil([&] {
        if (figures.firstMs < 0 && pane.hasSelection())
            figures.firstMs = clock.elapsed();
        return figures.firstMs >= 0 && !bar.search().isCounting();
    });
    figures.countMs = clock.elapsed();
    figures.blockMs = gaps.longestMs();
    figures.matches = bar.search().total();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3)
        return usage();
    const QByteArray shape = args.value(0).toLatin1();
    const bool wide = args.value(1) == QStringLiteral("utf16");
    const qsizetype characters = args.value(2).toLongLong();
    const QString grepFile = args.value(3);
    const QString saveFile = args.value(4);

    QWidget window;
    auto *panel = new QVBoxLayout(&window);
    auto *pane = new TextPane(&window);
    pane->setCapacity(characters + 1);
    panel->addWidget(pane);
    const PaneTools tools = addPaneTools(*pane, *panel);
    window.resize(800, 600);
    window.show();

    // The text, a piece at a time; the grep file gets the same, as UTF-8.
    QFile copy(grepFile);
    if (!grepFile.isEmpty() && !copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return usage();
    const QByteArray piece = FillPiece::of(shape);
    const qsizetype pieces = characters / piece.size();
    qsizetype placed = 0;
    for (qsizetype n = 0; n < pieces; ++n) {
        QByteArray text = piece;
        if ((n + 1) * kOccurrences / pieces > n * kOccurrences / pieces) {
            text.replace((n * 7919) % (piece.size() - 200) + 100, kNeedle.size(), kNeedle);
            ++placed;
        }
        if (wide) {
            QString widened = QString::fromLatin1(text);
            widened[50] = u'\u20ac';
            pane->appendText(widened);
            if (copy.isOpen())
                copy.write(widened.toUtf8());
        } else {
            pane->appendText(QLatin1StringView(text));
            if (copy.isOpen())
                copy.write(text);
        }
    }
    copy.close();
    QCoreApplication::processEvents();

    FindBar &bar = *tools.findBar;
    pane->setCaretPosition(0);
    bar.open();
    const FindFigures exact = measureFind(bar, *pane, QString::fromLatin1(kNeedle), true);
    pane->setCaretPosition(0);
    const FindFigures folded = measureFind(bar, *pane, QString::fromLatin1(kNeedle).toLower(), false);
    std::printf("match_first_ms=%lld match_count_ms=%lld match_block_ms=%lld match_matches=%lld "
                "ignore_first_ms=%lld ignore_count_ms=%lld ignore_block_ms=%lld ignore_matches=%lld placed=%lld",
                static_cast<long long>(exact.firstMs), static_cast<long long>(exact.countMs),
                static_cast<long long>(exact.blockMs), static_cast<long long>(exact.matches),
                static_cast<long long>(folded.firstMs), static_cast<long long>(folded.countMs),
                static_cast<long long>(folded.blockMs), static_cast<long long>(folded.matches),
                static_cast<long long>(placed));

    if (!saveFile.isEmpty()) {
        QSignalSpy saved(tools.saving, &PaneSaving::saved);
        QSignalSpy failed(tools.saving, &PaneSaving::failed);
        StallMeter gaps;
        QElapsedTimer clock;
        clock.start();
        tools.saving->saveTo(saveFile);
        runUntil([&] { return !saved.isEmpty() || !failed.isEmpty(); });
        std::printf(" save_ms=%lld save_block_ms=%lld saved=%d save_bytes=%lld",
                    static_cast<long long>(clock.elapsed()), static_cast<long long>(gaps.longestMs()),
                    saved.isEmpty() ? 0 : 1, static_cast<long long>(QFileInfo(saveFile).size()));
    }
    std::printf("\n");
    return 0;
}
