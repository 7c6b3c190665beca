/*
 * Loads the QIRO client library at run time and binds its nine exported operations to function
 * pointers. Each const method wraps one of them, converting Qt types to C arguments and the
 * library's integer results to bool. load() is the only way to get an object: it tries the copy
 * beside the program, then the loader's search path, and returns null with a readable error if
 * loading or any lookup fails. A successful load keeps the library mapped, so the bound pointers
 * stay valid however long the object lives.
 */
#include "QiroLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <link.h>

#include <utility>

namespace {

// Deleter for the handle while load() still owns it, so each early return closes the library
// again.
struct LibraryCloser {
    void operator()(void *handle) const { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

// RTLD_NOW resolves every undefined symbol during dlopen, so a missing dependency fails here
// rather than at a later call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;

QString lastLoaderError()
{
    // dlerror returns the loader's most recent error and clears it, or null when none is pending.
    const char *text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

// Reports the file the loader actually mapped, such as the resolved path when only the bare file
// name was given; the fallback is used when dlinfo fails or gives no name.
QString pathOf(void *handle, const QString &fallback)
{
    link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        return QFile::decodeName(map->l_name);
    return fallback;
}

// Looks up one operation; the first name not found is kept in missing.
template <typename Function> Function bindOperation(void *handle, const char *name, QString &missing)
{
    void *symbol = dlsym(handle, name);
    // Later failures leave missing alone, so the error names the first absent operation in binding
    // order.
    if (!symbol && missing.isEmpty())
        missing = QString::fromLatin1(name);
    return reinterpret_cast<Function>(symbol);
}

} // namespace

QiroLibrary::QiroLibrary(QString path, const Operations &operations) : m_path(std::move(path)), m_operations(operations)
{
}

std::unique_ptr<QiroLibrary> QiroLibrary::load(const QString &programDir, QString &error)
{
    // Empty when no program directory is known, which sends load() straight to the search path.
    const QString besideProgram =
        programDir.isEmpty() ? QString() : QDir(programDir).absoluteFilePath(QString::fromLatin1(fileName));

    LibraryHandle handle;
    if (!besideProgram.isEmpty() && QFileInfo::exists(besideProgram)) {
        // A copy beside the program that does not load is reported as it is, rather
        // than quietly replaced by some other copy on the system.
        handle.reset(dlopen(QFile::encodeName(besideProgram).constData(), kOpenFlags));
        if (!handle) {
            error = QStringLiteral("Cannot load the QIRO client library %1: %2").arg(besideProgram, lastLoaderError());
            return nullptr;
        }
    } else {
        // fileName contains no slash, so dlopen searches the loader's usual path rather than the
        // current directory.
        handle.reset(dlopen(fileName, kOpenFlags));
        if (!handle) {
            const QString lookedIn =
                besideProgram.isEmpty()
                    ? QStringLiteral("the system library path")
                    : QStringLiteral("%1 and the system library path").arg(QDir(programDir).absolutePath());
            error = QStringLiteral("Cannot load the QIRO client library %1 (looked in %2): %3")
                        .arg(QString::fromLatin1(fileName), lookedIn, lastLoaderError());
            return nullptr;
        }
    }
    const QString path = pathOf(handle.get(), besideProgram.isEmpty() ? QString::fromLatin1(fileName) : besideProgram);

    QString missing;
    Operations operations;
    operations.registerReceive =
        bindOperation<decltype(operations.registerReceive)>(handle.get(), "QIRORegisterReceive", missing);
    operations.connect = bindOperation<decltype(operations.connect)>(handle.get(), "QIROConnect", missing);
    operations.connectAS = bindOperation<decltype(operations.connectAS)>(handle.get(), "QIROConnectAS", missing);
    operations.startServer = bindOperation<decltype(operations.startServer)>(handle.get(), "QIROStartServer", missing);
    operations.connected = bindOperation<decltype(operations.connected)>(handle.get(), "QIROConnected", missing);
    operations.send = bindOperation<decltype(operations.send)>(handle.get(), "QIROSend", missing);
    operations.disconnect = bindOperation<decltype(operations.disconnect)>(handle.get(), "QIRODisconnect", missing);
    operations.debugEnable = bindOperation<decltype(operations.debugEnable)>(handle.get(), "QIRODebugEnable", missing);
    operations.debugWrite = bindOperation<decltype(operations.debugWrite)>(handle.get(), "QIRODebugWrite", missing);
    if (!missing.isEmpty()) {
        // Nothing of the library has run yet, so closing it again is safe here.
        error = QStringLiteral("The QIRO client library %1 has no operation %2").arg(path, missing);
        return nullptr;
    }

    // Once bound, the library stays loaded for the life of the process: its I/O
    // thread may still be running (or calling back) when this object goes away, and
    // unloading the code under it would crash the program.
    handle.release();
    return std::unique_ptr<QiroLibrary>(new QiroLibrary(path, operations));
}

void QiroLibrary::registerReceive(QIROReceiveCallback callback) const
{
    m_operations.registerReceive(callback);
}

// The library reports success as a nonzero integer, which each bool method maps to true.
bool QiroLibrary::connect(const QByteArray &host, qint32 port) const
{
    return m_operations.connect(host.constData(), port) != 0;
}

bool QiroLibrary::connectWithAutoStart(const QByteArray &host, qint32 port, qint32 mode) const
{
    return m_operations.connectAS(host.constData(), port, mode) != 0;
}

bool QiroLibrary::startServer() const
{
    return m_operations.startServer() != 0;
}

bool QiroLibrary::isConnected() const
{
    return m_operations.connected() != 0;
}

void QiroLibrary::send(const QByteArray &text) const
{
    m_operations.send(text.constData());
}

void QiroLibrary::disconnect() const
{
    m_operations.disconnect();
}

void QiroLibrary::debugEnable(qint32 level) const
{
    m_operations.debugEnable(level);
}

void QiroLibrary::debugWrite(const QByteArray &text) const
{
    m_operations.debugWrite(text.constData());
}
