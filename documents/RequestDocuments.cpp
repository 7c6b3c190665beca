/*
 * Finds the request documents in the XMLDocs folder under the home directory, reads one with a
 * size bound, and fills the client-properties template with a handle. textOf is the entry point:
 * SetClientProps goes through FillClientProps, which loads the template with LoadRequestDocument
 * and then formats it, and every other request is loaded as it is. Files that can't be opened,
 * aren't regular or are too large raise QuilletError.
 */
#include "RequestDocuments.h"

#include "QuilletError.h"
#include "TemplateFormat.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RequestDocuments {

QString folder()
{
    return QDir::homePath() + QStringLiteral("/XMLDocs/");
}

QString path(const char *fileName)
{
    return folder() + QString::fromLatin1(fileName);
}

const char *fileOf(Request request)
{
    switch (request) {
    case Request::SetClientProps:
        return kSetClientProps;
    case Request::ShowCatalog:
        return kShowCatalog;
    case Request::ShowPnA:
        return kShowPnA;
    case Request::CreateOrder:
        return kCreateOrder;
    case Request::GetProdQuote:
        return kGetProdQuote;
    }
    // Reached only for a value outside the enumerators, which falls back to the catalog file.
    return kShowCatalog;
}

const char *nameOf(Request request)
{
    switch (request) {
    case Request::SetClientProps:
        return "SetClientProps";
    case Request::ShowCatalog:
        return "ShowCatalog";
    case Request::ShowPnA:
        return "ShowPnA";
    case Request::CreateOrder:
        return "CreateOrder";
    case Request::GetProdQuote:
        return "GetProdQuote";
    }
    // The same fallback as fileOf, for a value outside the enumerators.
    return "ShowCatalog";
}

} // namespace RequestDocuments

namespace {

// Closes the descriptor it holds when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor()
    {
        // A failed open leaves a negative value here, which is not closed.
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const { return m_fd; }

private:
    int m_fd;
};

QuilletError cannotOpen(const QString &path)
{
    return QuilletError(QStringLiteral("Cannot open file %1").arg(path));
}

QuilletError tooLarge(const QString &path)
{
    return QuilletError(QStringLiteral("%1 is larger than %2 MiB, the most a request document may hold: "
                                       "nothing was sent")
                            .arg(path)
                            .arg(kMaxRequestDocumentBytes / (1024 * 1024)));
}

} // namespace

QByteArray LoadRequestDocument(const QString &path)
{
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. Whether the
    // file is regular is asked of the open descriptor, so a file swapped in
    // between a check and the open can't slip through. O_NOCTTY: a terminal
    // named here must not become ours.
    const FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    // A failed open, a failed fstat, and anything that is not a regular file, such as a directory,
    // FIFO or device, all give the same cannot-open error.
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw cannotOpen(path);
    // Checked before allocating, so a file that is already too large costs no buffer.
    if (status.st_size > kMaxRequestDocumentBytes)
        throw tooLarge(path);

    // Read up to one byte past the bound, so a file that grows while it is
    // being read is caught rather than read on.
    QByteArray bytes;
    // The spare byte reveals growth: a 1000-byte file gets a 1001-byte buffer, the read returns
    // 1000, the next returns 0, and the spare byte is cut off. Had the file grown, the buffer
    // would fill and the loop would grow it.
    bytes.resize(qsizetype(status.st_size) + 1);
    qint64 total = 0;
    for (;;) {
        // With the buffer full, a total past the bound is refused. Otherwise the buffer grows to
        // twice the total plus 4096, capped at the bound plus one, so at most one byte beyond the
        // bound is ever read.
        if (total == bytes.size()) {
            if (total > kMaxRequestDocumentBytes)
                throw tooLarge(path);
            bytes.resize(qsizetype(qMin(total * 2 + 4096, kMaxRequestDocumentBytes + 1)));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + total, std::size_t(bytes.size() - total));
        if (got < 0) {
            const int error = errno;
            // A read interrupted by a signal is retried, and nothing is counted.
            if (error == EINTR)
                continue;
            throw QuilletError(
                QStringLiteral("Cannot read file %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
        }
        if (got == 0)
            break;
        total += got;
    }
    if (total > kMaxRequestDocumentBytes)
        throw tooLarge(path);
    bytes.truncate(qsizetype(total));
    return bytes;
}

QByteArray FillClientProps(quint32 handle)
{
    const QString path = RequestDocuments::path(RequestDocuments::kSetClientProps);
    const QByteArray templateText = LoadRequestDocument(path);
    std::optional<QByteArray> filled =
        formatWithOneString(templateText, QByteArray::number(handle), kMaxRequestDocumentBytes);
    // formatWithOneString gets the same bound, and an empty result is reported as the filled text
    // being too large.
    if (!filled)
        throw QuilletError(QStringLiteral("%1 filled in would be larger than %2 MiB, the most a request document "
                                          "may hold: nothing was sent")
                               .arg(path)
                               .arg(kMaxRequestDocumentBytes / (1024 * 1024)));
    return *std::move(filled);
}

QByteArray RequestDocuments::textOf(Request request, quint32 ownHandle)
{
    // Only SetClientProps is built from a template; the others go out as their file's bytes.
    if (request == Request::SetClientProps)
        return FillClientProps(ownHandle);
    return LoadRequestDocument(path(fileOf(request)));
}
