#pragma once

#include <QString>

// A NUL would show as nothing at all, and no D-Bus string can carry one: the
// view paints, and assistive tools get, U+2400 SYMBOL FOR NULL in its place,
// one for one, so that every position stays that of the pane's own text.
inline constexpr char16_t kShownNul = 0x2400;

// `text` as the pane shows it.
inline QString shownText(QString text)
{
    if (text.contains(QChar(u'\0')))
        text.replace(QChar(u'\0'), QChar(kShownNul));
    return text;
}
