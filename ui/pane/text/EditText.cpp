/*
 * Reads an edit's text the same way whether it is held as a range [from, to) of a store snapshot
 * or as a string.
 */
#include "EditText.h"

#include <algorithm>

qsizetype EditText::size() const
{
    if (const auto *text = snapshot())
        return text->to() - text->from();
    return string().size();
}

QString EditText::mid(qsizetype position, qsizetype length) const
{
    // Clamped: with size 10, mid(8, 5) returns two characters.
    position = std::clamp<qsizetype>(position, 0, size());
    length = std::clamp<qsizetype>(length, 0, size() - position);
    if (const auto *text = snapshot()) {
        QString out;
        text->appendTo(out, text->from() + position, length);
        return out;
    }
    return string().mid(position, length);
}

bool EditText::endsWith(QChar c) const
{
    return !isEmpty() && mid(size() - 1, 1).front() == c;
}
