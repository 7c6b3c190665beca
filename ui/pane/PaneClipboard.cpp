#include "PaneClipboard.h"

#include "CopiedText.h"
#include "TextDocument.h"

#include <QClipboard>
#include <QGuiApplication>

namespace PaneClipboard {

QString withLineFeeds(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

void copy(const TextDocument &document)
{
    if (!document.hasSelection())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (document.selectionEnd() - document.selectionStart() > CopiedText::kLeastCharacters)
        clipboard->setMimeData(
            new CopiedText(document.store().snapshot(document.selectionStart(), document.selectionEnd())),
            QClipboard::Clipboard);
    else
        clipboard->setText(document.selectedText(), QClipboard::Clipboard);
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
    if (!text.isEmpty())
        document.insertText(EditText(text));
}

} // namespace PaneClipboard
