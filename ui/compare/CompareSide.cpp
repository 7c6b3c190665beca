/*
 * Builds one side of a comparison from one source: a text snapshot, a pointer to a live pane, or a
 * file path whose native-separator form becomes the heading.
 */
#include "CompareSide.h"

#include "TextPane.h"

#include <QDir>

CompareSide CompareSide::ofText(QString heading, TextStore::Snapshot text)
{
    CompareSide side;
    side.heading = std::move(heading);
    side.text = std::move(text);
    return side;
}

CompareSide CompareSide::ofPane(QString heading, TextPane &pane)
{
    CompareSide side;
    side.heading = std::move(heading);
    side.pane = &pane;
    return side;
}

CompareSide CompareSide::ofFile(const QString &path)
{
    CompareSide side;
    side.heading = QDir::toNativeSeparators(path);
    side.filePath = path;
    return side;
}
