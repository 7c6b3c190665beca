#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// What the pane benchmarks fill a pane with, and how they watch the event loop.
namespace FillPiece {

constexpr qsizetype kCharacters = 64 * 1024;
constexpr qsizetype kLineCharacters = 100;

// A piece of received text that a fill repeats: whole lines of 100 characters
// with their LF ("lines"), or a stretch of one line with tags and blanks where
// a wrap may go ("line").
inline QByteArray of(const QByteArray &shape)
{
    QByteArray piece;
    if (shape == "lines") {
        QByteArray line(kLineCharacters - 1, 'x');
        line.replace(0, 6, "<Line>");
        line.replace(line.size() - 7, 7, "</Line>");
        line += '\n';
        while (piece.size() + line.size() <= kCharacters)
            piece += line;
    } else {
        const QByteArray item = "<Item id=\"4711\">x y</Item> ";
        while (piece.size() + item.size() <= kCharacters)
            piece += item;
    }
    return piece;
}

} // namespace FillPiece

// The longest the event loop went without running a timer of 1 ms.
class EventLoopGaps {
public:
    EventLoopGaps()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start(1);
        m_clock.start();
    }
    qint64 longestMs() const { return m_longest / 1000000; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};
