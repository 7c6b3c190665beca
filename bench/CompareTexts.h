#pragma once

// The texts the comparison benchmarks compare: CHARACTERS characters of reply
// on each side, lines of 100 characters each its own, or one line of tagged
// items each its own, alike but for the units `changed` names. Written to two
// files as well, for cmp and diff to read from the page cache.

#include "TextStore.h"

#include <QByteArray>
#include <QFile>

#include <cstdio>

namespace CompareTexts {

constexpr qsizetype kLine = 100;
constexpr qsizetype kItem = 33; // <Item id="0000000001">x y</Item> and a blank
constexpr qsizetype kPiece = qsizetype(1) << 20;

// The text, generated a piece at a time into both stores and files; unit n
// (a line, or an item of the one line) of the right text is changed when
// `changed(n)` says so.
template <typename Changed>
bool fill(bool oneLine, qsizetype characters, Changed &&changed, TextStore &left, TextStore &right, QFile &leftFile,
          QFile &rightFile)
{
    QByteArray leftPiece, rightPiece;
    qsizetype unit = 0;
    char buffer[160];
    for (qsizetype written = 0; written < characters;) {
        leftPiece.clear();
        rightPiece.clear();
        while (leftPiece.size() < kPiece && written + leftPiece.size() < characters) {
            int length;
            if (oneLine)
                length = std::snprintf(buffer, sizeof buffer, "<Item id=\"%010lld\">x y</Item> ",
                                       static_cast<long long>(unit));
            else
                length = std::snprintf(buffer, sizeof buffer, "<Row n=\"%010lld\">%*s</Row>\n",
                                       static_cast<long long>(unit), int(kLine - 27), "values of the row");
            QByteArray text(buffer, length);
            leftPiece += text;
            if (changed(unit))
                text[length / 2] = 'X';
            rightPiece += text;
            ++unit;
        }
        const qsizetype room = characters - written;
        leftPiece.truncate(room);
        rightPiece.truncate(room);
        left.append(QLatin1StringView(leftPiece));
        right.append(QLatin1StringView(rightPiece));
        if (leftFile.write(leftPiece) != leftPiece.size() || rightFile.write(rightPiece) != rightPiece.size())
            return false;
        written += leftPiece.size();
    }
    return true;
}

// The units changed in each case: none; one near the end; ten spread through
// the text; one in ten or so, a million of a gigabyte of lines. False, with
// nothing filled, for a case that is none of these.
template <typename Fill> bool fillCase(const QString &kind, bool oneLine, qsizetype characters, Fill &&fillWith)
{
    const qsizetype units = characters / (oneLine ? kItem : kLine);
    if (kind == QStringLiteral("identical"))
        return fillWith([](qsizetype) { return false; });
    if (kind == QStringLiteral("end"))
        return fillWith([units](qsizetype n) { return n == units - 20; });
    if (kind == QStringLiteral("ten"))
        return fillWith([units](qsizetype n) { return n > 0 && n % (units / 11) == 0 && n / (units / 11) <= 10; });
    if (kind == QStringLiteral("million"))
        return fillWith([step = std::max<qsizetype>(units / 1000000, 1)](qsizetype n) {
            return n % step == std::min<qsizetype>(3, step - 1);
        });
    return false;
}

} // namespace CompareTexts
