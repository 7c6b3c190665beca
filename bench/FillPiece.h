#pragma once

#include <QByteArray>

// What the pane benchmarks fill a pane with.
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
