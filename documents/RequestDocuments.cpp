#include "documents/RequestDocuments.h"

#include "app/QuilletError.h"
#include "documents/TemplateFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace RequestDocuments {

QString folder()
{
    return QDir::homePath() + QStringLiteral("/XMLDocs/");
}

QString path(const char *fileName)
{
    return folder() + QString::fromLatin1(fileName);
}

} // namespace RequestDocuments

QByteArray LoadRequestDocument(const QString &path)
{
    QFile file(path);
    // A folder opens "successfully" on Linux but reads nothing: refuse it as a file.
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        throw QuilletError(QStringLiteral("Cannot open file %1").arg(path));
    return file.readAll();
}

QByteArray FillClientProps(quint32 handle)
{
    const QByteArray templateText =
        LoadRequestDocument(RequestDocuments::path(RequestDocuments::kSetClientProps));
    return formatWithOneString(templateText, QByteArray::number(handle));
}
