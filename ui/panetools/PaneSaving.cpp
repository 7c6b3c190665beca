/*
 * Drives Save As for a pane. The tool opens one window-modal save dialog, and the chosen path goes
 * to saveTo, which hands a text snapshot to the TextSaver. The saver's progress, saved, failed and
 * cancelled signals drive the strip. The strip stays hidden unless a save is still running
 * kShowAfterMs after it began, since finished stops the timer and hides it. m_text holds a
 * snapshot given by askFor for the open dialog; otherwise the pane's text is snapshotted when the
 * file is chosen.
 */
#include "PaneSaving.h"

#include "TextPane.h"
#include "ToolAction.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

namespace {

// A save that ends sooner shows no strip at all.
constexpr int kShowAfterMs = 300;
// Progress bar resolution: with 1000 steps, 250 of 1000 bytes shows as 250.
constexpr int kSteps = 1000;

} // namespace

PaneSaving::PaneSaving(TextPane &pane, QWidget *parent)
    : QWidget(parent), m_pane(pane), m_label(new QLabel(this)), m_bar(new QProgressBar(this))
{
    setObjectName(QStringLiteral("saveProgress"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 0);
    m_bar->setRange(0, kSteps);
    m_bar->setAccessibleName(tr("Saving"));
    auto *cancelButton = new QToolButton(this);
    cancelButton->setObjectName(QStringLiteral("saveCancel"));
    cancelButton->setText(tr("Cancel"));
    layout->addWidget(m_label);
    layout->addWidget(m_bar, 1);
    layout->addWidget(cancelButton);
    connect(cancelButton, &QToolButton::clicked, this, &PaneSaving::cancel);

    m_showTimer.setSingleShot(true);
    m_showTimer.setInterval(kShowAfterMs);
    connect(&m_showTimer, &QTimer::timeout, this, &QWidget::show);
    connect(&m_saver, &TextSaver::progress, this, [this](qsizetype written, qsizetype total) {
        // Scaled to kSteps, so 3 MB written of 12 MB gives 250; a total of zero shows an empty
        // bar.
        m_bar->setValue(total > 0 ? int(written * kSteps / total) : 0);
    });
    connect(&m_saver, &TextSaver::saved, this, [this](const QString &path) {
        finished();
        emit saved(path);
    });
    connect(&m_saver, &TextSaver::failed, this, [this](const QString &path, const QString &reason) {
        finished();
        emit failed(path, reason);
    });
    connect(&m_saver, &TextSaver::cancelled, this, &PaneSaving::finished);
    m_saveAs = addToolAction(pane, *this, "document-save-as", tr("Save As\u2026"),
                             QKeySequence::keyBindings(QKeySequence::Save), TextPane::ToolListing::InContextMenu,
                             [this] { ask(); });
    hide();
}

QFileDialog *PaneSaving::dialog() const
{
    return m_dialog;
}

QString PaneSaving::suggestedName()
{
    return QStringLiteral("reply.xml");
}

void PaneSaving::ask()
{
    // Only when no dialog is open: with one open, its own text stays and the dialog is just
    // raised.
    if (!m_dialog)
        m_text.reset();
    openDialog(suggestedName());
}

void PaneSaving::askFor(const TextStore::Snapshot &text, const QString &suggestedName)
{
    if (!m_dialog)
        m_text = text;
    openDialog(suggestedName);
}

void PaneSaving::openDialog(const QString &name)
{
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    auto *dialog = new QFileDialog(m_pane.window(), tr("Save As"), QDir::homePath());
    dialog->setObjectName(QStringLiteral("saveDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({tr("XML documents (*.xml)"), tr("All files (*)")});
    dialog->selectFile(name);
    connect(dialog, &QFileDialog::fileSelected, this, &PaneSaving::saveTo);
    m_dialog = dialog;
    dialog->open(); // window-modal, and back to the event loop at once
}

void PaneSaving::saveTo(const QString &path)
{
    if (path.isEmpty())
        return;
    m_label->setText(tr("Saving %1").arg(QFileInfo(path).fileName()));
    m_bar->setValue(0);
    // std::exchange empties m_text as it is used, so a later save goes back to the pane's text.
    m_saver.save(m_text ? *std::exchange(m_text, std::nullopt) : m_pane.store().snapshot(), path);
    // A strip already visible is left as it is rather than hidden and delayed again.
    if (!isVisible())
        m_showTimer.start();
}

void PaneSaving::finished()
{
    // Stopping the timer keeps a quick save from showing the strip after it has ended.
    m_showTimer.stop();
    hide();
}
