/*
 * Starts the sample server found beside this library and waits until it accepts TCP connections on
 * localhost. startSampleServer first probes the port. If nothing answers, findServerExecutable
 * picks the first executable of two paths built from the library's own file name. spawn then runs
 * it detached, reapInBackground collects its exit status, and waitUntilAccepting probes every 50
 * ms for up to 5 s. It stops early once the shared status shows that the server ended.
 */
#include "ServerStarter.h"

#include "DebugLog.h"
#include "ProcessSpawn.h"
#include "TcpConnector.h"

#include <dlfcn.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qiro {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 5s;
constexpr auto kProbeInterval = 50ms;
constexpr auto kProbeConnectTimeout = 500ms;
constexpr const char *kServerName = "qiro-sample-server";

const char libraryAnchor = 0; // any address inside this library, for dladdr

bool serverAccepts(int port)
{
    // The result's socket is dropped with the temporary, so each probe opens a connection and
    // closes it at once.
    return connectTcp("localhost", port, kProbeConnectTimeout).failure == TcpConnectResult::Failure::None;
}

// The server is looked for only at fixed places relative to the library file,
// never through PATH, so the library starts its own installation's server.
std::vector<std::string> serverCandidates()
{
    Dl_info info{};
    if (::dladdr(&libraryAnchor, &info) == 0 || !info.dli_fname)
        return {};
    const std::string library = info.dli_fname;
    const std::size_t slash = library.rfind('/');
    // A file name without any folder gives no candidates, and the caller then logs that the
    // library path is unknown.
    if (slash == std::string::npos)
        return {};
    const std::string folder = library.substr(0, slash);
    // Example: a library in /x/lib gives /x/lib/qiro-sample-server first, then
    // /x/lib/../libexec/quillet/qiro-sample-server.
    return {folder + '/' + kServerName, folder + "/../libexec/quillet/" + kServerName};
}

std::optional<std::string> findServerExecutable()
{
    const std::vector<std::string> candidates = serverCandidates();
    for (const std::string &candidate : candidates) {
        if (process::isExecutableFile(candidate))
            return candidate;
    }
    std::string tried;
    for (const std::string &candidate : candidates)
        tried += (tried.empty() ? "" : ", ") + debug::escaped(candidate);
    debug::line(debug::kEvents,
                "no server to start: no executable at " + (tried.empty() ? "(library path unknown)" : tried));
    return std::nullopt;
}

bool waitUntilAccepting(pid_t pid, int port, const std::atomic<int> &exitStatus)
{
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (serverAccepts(port)) {
            debug::line(debug::kEvents,
                        "server started (pid " + std::to_string(pid) + "), accepting on port " + std::to_string(port));
            return true;
        }
        // The probe comes before this check, so a server that accepted and then ended still counts
        // as started.
        const int status = exitStatus.load();
        if (status != process::kStillRunning) {
            debug::line(debug::kEvents, "server (pid " + std::to_string(pid) + ") ended before accepting connections" +
                                            (status >= 0 ? ", exit status " + std::to_string(status) : ""));
            return false;
        }
        std::this_thread::sleep_for(kProbeInterval);
    }
    debug::line(debug::kEvents, "server (pid " + std::to_string(pid) + ") did not accept connections on port " +
                                    std::to_string(port) + " in time");
    return false;
}

} // namespace

bool startSampleServer(int port)
{
    // Any program accepting on the port counts as success, and nothing new is spawned.
    if (serverAccepts(port)) {
        debug::line(debug::kEvents,
                    "a server already accepts on port " + std::to_string(port) + "; not starting another");
        return true;
    }
    const std::optional<std::string> path = findServerExecutable();
    if (!path)
        return false;
    // The server's own default is 17943; only another port is spelt out.
    std::vector<std::string> arguments{*path};
    if (port != kServerPort) {
        arguments.push_back("--port");
        arguments.push_back(std::to_string(port));
    }
    debug::line(debug::kEvents, "starting " + debug::escaped(*path) +
                                    (port != kServerPort ? " for port " + std::to_string(port) : std::string()));
    const process::Spawned server = process::spawn(*path, arguments, process::Session::Own);
    if (server.pid < 0) {
        debug::line(debug::kEvents, "cannot start " + debug::escaped(*path) + ": " + server.error);
        return false;
    }
    const auto exitStatus = process::reapInBackground(server.pid);
    // The reaper holds its own reference, so the status this loop reads stays valid even after a
    // timeout returns.
    return waitUntilAccepting(server.pid, port, *exitStatus);
}

} // namespace qiro
