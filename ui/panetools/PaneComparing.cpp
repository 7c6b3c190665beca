/*
 * Adds a "Compare with file" tool to a pane. It asks for an existing file in a window-modal dialog
 * and, once one is chosen, opens a compare window of the pane's text as it is then against that
 * file. At most one dialog is open at a time: m_dialog is a guarded pointer that empties when the
 * dialog deletes itself on close.
 */
#include "PaneComparing.h"

#include "CompareWindow.h"
#include "TextPane.h"
#include "ToolAction.h"

#include <QDir>
#include <QFileDialog>

PaneComparing::PaneComparing(TextPane &pane, QObject *parent) : QObject(parent), m_pane(pane)
{
    m_compareWithFile = addToolAction(pane, *this, "compare-with-file", tr("Compare with file\u2026"), {},
                                      TextPane::ToolListing::InContextMenu, [this] { ask(); });
}

void PaneComparing::ask()
{
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    auto *dialog = new QFileDialog(m_pane.window(), tr("Compare with file"), QDir::homePath());
    dialog->setObjectName(QStringLiteral("compareDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({tr("XML documents (*.xml)"), tr("All files (*)")});
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (!path.isEmpty())
            compareWith(path);
    });
    m_dialog = dialog;
    dialog->open(); // window-modal, and back to the event loop at once
}

CompareWindow *PaneComparing::compareWith(const QString &path)
{
    const QString name = m_pane.accessibleName();
    // A pane with no accessible name is headed "Pane" in the compare window.
    return CompareWindow::open(CompareSide::ofPane(name.isEmpty() ? tr("Pane") : name, m_pane),
                               CompareSide::ofFile(path), m_pane.window());
}

QFileDialog *PaneComparing::dialog() const
{
    return m_dialog;
}
