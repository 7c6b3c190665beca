#include "SampleDocuments.h"

#include "RequestDocuments.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#ifndef QUILLET_SAMPLES_FROM_BIN
#define QUILLET_SAMPLES_FROM_BIN "../share/quillet/XMLDocs"
#endif

namespace {

// Where the package put the samples, relative to the program file itself
// (through any link to it), so that a moved tree finds its own; the build
// tree has them in the same place.
QDir installedSamples()
{
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir(QFileInfo(program).absolutePath() + QStringLiteral("/" QUILLET_SAMPLES_FROM_BIN));
}

void say(const QString &line)
{
    std::fputs(qPrintable(QStringLiteral("quillet: ") + line + QLatin1Char('\n')), stderr);
}

} // namespace

void provideSampleDocuments()
{
    const QDir samples = installedSamples();
    const QStringList names = samples.entryList({QStringLiteral("*.xml")}, QDir::Files);
    if (names.isEmpty())
        return;

    QString target = RequestDocuments::folder();
    target.chop(1);
    // mkdir itself is the test for "not there at all": it fails on a folder, a
    // file or a link of that name alike, and no one else's files can be in a
    // folder it has just made.
    if (::mkdir(QFile::encodeName(target).constData(), 0755) != 0) {
        if (errno != EEXIST)
            say(QStringLiteral("cannot create %1 for the sample documents: %2")
                    .arg(target, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    qsizetype copied = 0;
    for (const QString &name : names) {
        if (QFile::copy(samples.filePath(name), target + QLatin1Char('/') + name))
            ++copied;
        else
            say(QStringLiteral("cannot copy the sample document %1 into %2").arg(samples.filePath(name), target));
    }
    // Named where they really lie: the build tree's link leads to the source tree.
    const QString from = samples.canonicalPath();
    say(QStringLiteral("created %1 with %2 sample request documents from %3")
            .arg(target)
            .arg(copied)
            .arg(from.isEmpty() ? QDir::cleanPath(samples.absolutePath()) : from));
}
