#pragma once

#include "TextSaver.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class QAction;
class QFileDialog;
class QLabel;
class QProgressBar;
class TextPane;

// Save As for a pane: asks for a file with the platform's save dialog, then
// writes the pane's whole text there as UTF-8 beside the window (TextSaver),
// showing a strip with progress and Cancel under the pane once that takes
// longer than a moment. The pane, its selection and its undo steps stay as
// they are; what the text was when the file was chosen is what is written.
class PaneSaving : public QWidget {
    Q_OBJECT

public:
    explicit PaneSaving(TextPane &pane, QWidget *parent = nullptr);

    // Opens the save dialog (or raises the one already open); it runs no
    // event loop of its own: the choice comes back as a signal.
    void ask();
    // The same for another text than the pane's: a reply of its history.
    void askFor(const TextStore::Snapshot &text, const QString &suggestedName);
    // Saves the pane as it is now to `path`.
    void saveTo(const QString &path);
    void cancel() { m_saver.cancel(); }
    bool isSaving() const { return m_saver.isSaving(); }
    // The dialog while it is open, for tests.
    QFileDialog *dialog() const;

    // The pane's Save As tool.
    QAction *saveAsAction() const { return m_saveAs; }

    // The name the dialog suggests.
    static QString suggestedName();

signals:
    void saved(const QString &path);
    // The file could not be written; `reason` is the system's.
    void failed(const QString &path, const QString &reason);

private:
    void finished();

    void openDialog(const QString &name);

    TextPane &m_pane;
    std::optional<TextStore::Snapshot> m_text; // what the open dialog saves, when not the pane's
    TextSaver m_saver;
    QPointer<QFileDialog> m_dialog;
    QLabel *m_label;
    QProgressBar *m_bar;
    QTimer m_showTimer;
    QAction *m_saveAs; // a child
};
