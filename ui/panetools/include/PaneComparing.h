#pragma once

#include <QObject>
#include <QPointer>

class CompareWindow;
class QAction;
class QFileDialog;
class TextPane;

// "Compare with file…" for a pane: asks for a file with the platform's open
// dialog, then opens a compare window with the pane's whole text on the left
// and the file's on the right.
class PaneComparing : public QObject {
    Q_OBJECT

public:
    explicit PaneComparing(TextPane &pane, QObject *parent = nullptr);

    // Opens the dialog (or raises the one already open); it runs no event
    // loop of its own: the choice comes back as a signal.
    void ask();
    // Compares the pane as it is now with the file at `path`.
    CompareWindow *compareWith(const QString &path);
    // The dialog while it is open, for tests.
    QFileDialog *dialog() const;

    // The pane's "Compare with file…" tool, listed in its context menu.
    QAction *compareWithFileAction() const { return m_compareWithFile; }

private:
    TextPane &m_pane;
    QPointer<QFileDialog> m_dialog;
    QAction *m_compareWithFile; // a child
};
