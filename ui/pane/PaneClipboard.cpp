/*
 * Copies, cuts and pastes a document's selection through the system clipboard. A selection longer
 * than CopiedText::kLeastCharacters goes on as a CopiedText holding the snapshot, a shorter one as
 * a plain string, and paste takes a CopiedText's snapshot back without making a string of it.
 */
#include "PaneClipboard.h"

#include "CopiedText.h"
#include "TextDocument.h"

#include <QClipboard>
#include <QGuiApplication>

namespace PaneClipboard {

QString withLineFeeds(QString text)
{
    // CR LF is replaced first, so that it becomes one LF rather than two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

void copy(const TextDocument &document)
{
    if (document.hasSelection())
        copyText(document.store().snapshot(document.selectionStart(), document.selectionEnd()));
}

void copyText(const TextStore::Snapshot &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Strictly longer: a selection of exactly kLeastCharacters is copied as a string.
    if (text.to() - text.from() > CopiedText::kLeastCharacters) {
        // The clipboard takes ownership of the mime data.
        clipboard->setMimeData(new CopiedText(text), QClipboard::Clipboard);
        return;
    }
    QString copied;
    text.appendTo(copied, text.from(), text.to() - text.from());
    clipboard->setText(copied, QClipboard::Clipboard);
}

void cut(TextDocument &document)
{
    copy(document);
    document.deleteSelection();
}

void paste(TextDocument &document)
{
    // Text copied from a pane comes back from its snapshot, as it is stored.
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (const auto *copied = qobject_cast<const CopiedText *>(data)) {
        document.insertText(EditText(copied->text()));
        return;
    }
    const QString text = withLineFeeds(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
    // An empty clipboard leaves the document untouched.
    if (!text.isEmpty())
        document.insertText(EditText(text));
}

} // namespace PaneClipboard
