#pragma once

#include <QLabel>

// One line under a pane after a save went well: where the file went and how
// much was written, with nothing to dismiss. Assistive tools get it as a
// notification, which a screen reader speaks when it shows.
class SaveNotice : public QLabel {
    Q_OBJECT

public:
    explicit SaveNotice(QWidget *parent = nullptr);

    // Shows what the save of `path` wrote.
    void saved(const QString &path);
    // What a save says, from the file's path and its size in bytes.
    static QString text(const QString &path, qint64 bytes);
};
