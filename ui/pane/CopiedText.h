#pragma once

#include "TextStore.h"

#include <QMimeData>

// A long selection on the clipboard: a snapshot of the pane's chunks, so that
// Clip of a gigabyte copies nothing on the window's thread. Another program
// on X11 takes it through SelectionAnswers, made into UTF-8 (or Latin-1) a
// piece at a time beside the window; a paste into a pane takes the snapshot
// itself.
class CopiedText : public QMimeData {
    Q_OBJECT

public:
    // A selection longer than this goes on the clipboard as a snapshot, and is
    // handed to another program beside the window.
    static constexpr qsizetype kLeastCharacters = qsizetype(1) << 20;

    explicit CopiedText(TextStore::Snapshot text);
    ~CopiedText() override;

    const TextStore::Snapshot &text() const { return m_text; }

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    // Only this program's own asking (and Qt's on a platform without
    // SelectionAnswers) comes here: it gets the whole text at once.
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    TextStore::Snapshot m_text;
};
