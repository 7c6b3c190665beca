// Starting helper programs by a fixed path, without a shell, with the caller's
// environment, and waiting for them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro::process {

enum class Session {
    Caller, // stays in the caller's session and shares its output, as a dialog does
    Own,    // detached: a session of its own, so it outlives the caller and its
            // terminal, and output to /dev/null, so it holds none of the caller's
            // pipes open (a reader of the caller's output would never see the end)
};

struct Spawned {
    pid_t pid = -1;
    std::string error; // set when pid is -1
};

// `arguments` holds argv[0] onward. Standard input is /dev/null; the caller's
// descriptors beyond standard error are not inherited.
Spawned spawn(const std::string &path, const std::vector<std::string> &arguments, Session session);

// Waits for the process to end: its exit status, or -1 when it died by a signal
// or cannot be waited for (someone else reaped it).
int waitForExit(pid_t pid);

inline constexpr int kStillRunning = INT_MIN;
inline constexpr int kKilled = INT_MIN + 1;

// Waits as waitForExit does, unless `wakeFd` turns readable first: the process
// is then killed and reaped, and the result is kKilled.
int waitForExitUnlessWoken(pid_t pid, int wakeFd) noexcept;

// Reaps the process on a detached thread so it never stays a zombie; the result
// holds kStillRunning until it ends, then what waitForExit returned.
std::shared_ptr<std::atomic<int>> reapInBackground(pid_t pid);

bool isExecutableFile(const std::string &path);

// The first executable `name` in the absolute folders of PATH.
std::optional<std::string> findInPath(std::string_view name);

} // namespace qiro::process
