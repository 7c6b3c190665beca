#pragma once

#include "TextStore.h"

#include <QPointer>
#include <QString>

class TextPane;

// One side of a comparison: what its view is headed with, and where its text
// comes from: a text already taken (a reply kept), a pane (its whole text,
// taken again when the pane changes while the comparison runs), or a file (a
// reply saved earlier, read beside the window as the pane would have shown it).
struct CompareSide {
    QString heading;
    TextStore::Snapshot text; // for a text given
    QPointer<TextPane> pane;  // for a pane
    QString filePath;         // for a file

    static CompareSide ofText(QString heading, TextStore::Snapshot text);
    static CompareSide ofPane(QString heading, TextPane &pane);
    static CompareSide ofFile(const QString &path);
};
