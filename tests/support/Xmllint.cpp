/*
 * Writes the document byte for byte into a fresh temporary folder, runs xmllint on it and waits
 * without limit, then reads its standard error. wellFormed means a normal exit with code 0. line
 * comes from the first parser error reported.
 */
#include "Xmllint.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

Lint xmllint(const std::string &document)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reply.xml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(document.data(), qint64(document.size())) != qint64(document.size()))
        qFatal("cannot write %s", qPrintable(path));
    file.close();
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--huge"), path});
    if (!lint.waitForFinished(-1))
        qFatal("xmllint did not run: %s", qPrintable(lint.errorString()));
    Lint result;
    result.output = QString::fromUtf8(lint.readAllStandardError());
    result.wellFormed = lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0;
    // The lazy prefix finds the earliest ":N: parser error" on a line, so N is that error's line
    // number; with no such line, line stays 0.
    static const QRegularExpression firstError(QStringLiteral("^[^\\n]*?:(\\d+): parser error"),
                                               QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = firstError.match(result.output);
    if (match.hasMatch())
        result.line = match.captured(1).toInt();
    return result;
}
