// The C entry points. Each one turns NULL texts into empty ones and keeps every
// C++ exception inside the library, as none may cross into a C caller.
#include "qiro.h"

#include "AutoStartConnect.h"
#include "Client.h"
#include "ConnectCancel.h"
#include "DebugLog.h"
#include "ServerStarter.h"

#include <exception>
#include <string>

namespace {

std::string textOf(const char *text)
{
    return text ? std::string(text) : std::string();
}

template <typename Result, typename Operation>
Result guarded(const char *name, Result onError, Operation &&operation) noexcept
{
    try {
        return operation();
    } catch (const std::exception &error) {
        try {
            qiro::debug::line(qiro::debug::kEvents, std::string(name) + " failed: " + error.what());
        } catch (...) {
        }
    } catch (...) {
    }
    return onError;
}

int32_t asResult(bool value)
{
    return value ? 1 : 0;
}

} // namespace

extern "C" {

QIRO_API void QIRORegisterReceive(QIROReceiveCallback callback)
{
    qiro::Client::instance().setCallback(callback);
}

QIRO_API int32_t QIROConnect(const char *host, int32_t port)
{
    return guarded("QIROConnect", int32_t{0}, [&] {
        return asResult(qiro::Client::instance().connect(textOf(host), port) == qiro::TcpConnectResult::Failure::None);
    });
}

QIRO_API int32_t QIROConnectAS(const char *host, int32_t port, int32_t mode)
{
    return guarded("QIROConnectAS", int32_t{0}, [&] {
        return asResult(
            qiro::connectWithAutoStart(qiro::Client::instance(), textOf(host), port, qiro::autoStartModeFrom(mode)));
    });
}

QIRO_API int32_t QIROStartServer(void)
{
    return guarded("QIROStartServer", int32_t{0}, [] { return asResult(qiro::startSampleServer()); });
}

QIRO_API int32_t QIROConnected(void)
{
    return guarded("QIROConnected", int32_t{0}, [] { return asResult(qiro::Client::instance().connected()); });
}

QIRO_API void QIROSend(const char *text)
{
    guarded("QIROSend", 0, [&] {
        qiro::Client::instance().send(textOf(text));
        return 0;
    });
}

QIRO_API void QIRODisconnect(void)
{
    guarded("QIRODisconnect", 0, [] {
        // First, as a QIROConnectAS on an I/O thread (from the callback) may be
        // asking, and the disconnect below waits for that thread.
        qiro::ConnectCancel::instance().cancelAll();
        qiro::Client::instance().disconnect();
        return 0;
    });
}

QIRO_API void QIRODebugEnable(int32_t level)
{
    qiro::debug::setLevel(level);
}

QIRO_API void QIRODebugWrite(const char *text)
{
    guarded("QIRODebugWrite", 0, [&] {
        if (qiro::debug::enabled(qiro::debug::kEvents))
            qiro::debug::line(qiro::debug::kEvents, qiro::debug::escaped(textOf(text)));
        return 0;
    });
}

} // extern "C"
