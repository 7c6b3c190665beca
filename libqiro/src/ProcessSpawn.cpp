/*
 * Starts helper programs with posix_spawn and waits for or reaps them. spawn sets the child's
 * signal state, standard descriptors and argv in a SpawnSetup, whose destructor frees the
 * attribute objects on every return. waitForExit blocks in waitpid. waitForExitUnlessWoken polls a
 * wake descriptor beside a pidfd, or checks waitid periodically, and kills the child when woken.
 * reapInBackground runs waitForExit on a detached thread and publishes the result in a shared
 * atomic.
 */
#include "ProcessSpawn.h"

#include "UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char **environ;

namespace qiro::process {
namespace {

// Spawn attributes and file actions with their destroy calls tied to scope.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawnattr_init(&m_attributes);
        posix_spawn_file_actions_init(&m_actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    posix_spawnattr_t m_attributes;
    posix_spawn_file_actions_t m_actions;
};

} // namespace

Spawned spawn(const std::string &path, const std::vector<std::string> &arguments, Session session)
{
    SpawnSetup setup;
    // These flags make the child take the mask and default dispositions set below; SETSID is added
    // only for a detached child.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (session == Session::Own)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&setup.m_attributes, flags);

    // The caller may block or ignore signals; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.m_attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // The listed signals get their default action in the child, undoing an ignore it would
    // otherwise inherit, such as an ignored SIGPIPE.
    for (const int signal : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&setup.m_attributes, &defaults);

    posix_spawn_file_actions_addopen(&setup.m_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (session == Session::Own) {
        posix_spawn_file_actions_addopen(&setup.m_actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // Standard error becomes a copy of the /dev/null standard output, so a detached child
        // writes nowhere.
        posix_spawn_file_actions_adddup2(&setup.m_actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // Every descriptor from 3 up is closed in the child, so none of the caller's sockets or pipes
    // reach it.
    posix_spawn_file_actions_addclosefrom_np(&setup.m_actions, STDERR_FILENO + 1);

    std::vector<char *> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    // The argument array must end with a null pointer; the pointers stay valid because `arguments`
    // outlives the call.
    argv.push_back(nullptr);

    Spawned result;
    pid_t pid = -1;
    // posix_spawn reports failure by its return value, not by errno, so strerror is given that
    // value.
    const int error = posix_spawn(&pid, path.c_str(), &setup.m_actions, &setup.m_attributes, argv.data(), environ);
    if (error != 0)
        result.error = std::strerror(error);
    else
        result.pid = pid;
    return result;
}

int waitForExit(pid_t pid)
{
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Example: a child ended by SIGKILL makes WIFEXITED false and so gives -1, the same as a
    // waitpid that failed.
    if (waited != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int waitForExitUnlessWoken(pid_t pid, int wakeFd) noexcept
{
    // The child is not reaped before this returns, so its pid stays its own.
    // By number: bookworm's <sys/pidfd.h> declares its functions without C linkage.
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // Without a pidfd (a kernel before 5.3) its end is looked for now and then.
    const int timeoutMs = pidfd ? -1 : 100;
    // Without a pidfd only the first entry is handed to poll, so the -1 in the second slot is
    // never watched.
    pollfd waits[] = {{wakeFd, POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(waits, pidfd ? 2 : 1, timeoutMs);
        if (ready < 0 && errno != EINTR)
            break; // cannot wait for either: ended as when woken
        // The wake descriptor is checked first, so when both are ready in one turn the child is
        // killed and the result is kKilled.
        if (ready > 0 && waits[0].revents != 0)
            break;
        siginfo_t ended{};
        const bool hasEnded =
            pidfd ? ready > 0 && waits[1].revents != 0
                  : ::waitid(P_PID, id_t(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid;
        if (hasEnded)
            return waitForExit(pid);
    }
    if (pidfd)
        ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
    else
        ::kill(pid, SIGKILL);
    // Reaping after the kill leaves no zombie; the child may already have ended, and then the kill
    // does nothing.
    waitForExit(pid);
    return kKilled;
}

std::shared_ptr<std::atomic<int>> reapInBackground(pid_t pid)
{
    // The thread holds its own reference, so the atomic stays valid whichever side drops it last.
    auto result = std::make_shared<std::atomic<int>>(kStillRunning);
    std::thread([pid, result] {
        pthread_setname_np(pthread_self(), "qiro-reaper");
        result->store(waitForExit(pid));
    }).detach();
    return result;
}

bool isExecutableFile(const std::string &path)
{
    struct stat info {};
    // stat rules out folders, which can also pass the X_OK check; access tests the real user's
    // permission.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> findInPath(std::string_view name)
{
    const char *path = std::getenv("PATH");
    // An unset or empty PATH falls back to this fixed list.
    const std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // Using <= lets the last entry be looked at; for "a:" the entries are "a" and an empty one,
    // then start becomes 3 and the loop ends.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string_view::npos)
            end = folders.size();
        const std::string_view folder = folders.substr(start, end - start);
        // A relative entry would run whatever lies in the current folder.
        if (!folder.empty() && folder.front() == '/') {
            std::string candidate(folder);
            candidate += '/';
            candidate += name;
            if (isExecutableFile(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace qiro::process
