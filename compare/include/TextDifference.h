#pragma once

#include <QtGlobal>

// Where two compared texts differ. Positions count UTF-16 code units, as the
// pane does, from 0 at the start of the compared text; lines count line
// breaks (LF) before a position, from 0.
struct TextSpan {
    qsizetype from = 0; // [from, to); empty where the other text has something the first lacks
    qsizetype to = 0;
    qsizetype line = 0;    // the line that holds `from`
    qsizetype endLine = 0; // the line that holds `to`

    qsizetype length() const { return to - from; }
    bool operator==(const TextSpan &) const = default;
};

// One difference: what stands in the first text, and what stands in the
// second in its place. Between two differences the texts are alike.
struct TextDifference {
    TextSpan left;
    TextSpan right;

    bool operator==(const TextDifference &) const = default;
};

// Where the texts first differ: the first position at which their characters
// differ (or where the shorter one ends), with its line and its column (the
// characters before it on its line), all from 0.
struct FirstDifference {
    qsizetype position = 0;
    qsizetype line = 0;
    qsizetype column = 0;

    bool operator==(const FirstDifference &) const = default;
};
