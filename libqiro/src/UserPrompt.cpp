#include "UserPrompt.h"

#include "DebugLog.h"
#include "ProcessSpawn.h"

#include <cstdlib>

namespace qiro {

bool userAgreesToStartServer()
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        debug::line(debug::kEvents, "cannot ask whether to start the server (no display); not starting it");
        return false;
    }
    const auto dialog = process::findInPath("xmessage");
    if (!dialog) {
        debug::line(debug::kEvents, "cannot ask whether to start the server (no xmessage); not starting it");
        return false;
    }
    // The dialog's exit status is the button's number: Yes 0, No 1; closing it
    // or a failure gives something else, which counts as no.
    const process::Spawned asked = process::spawn(
        *dialog,
        {*dialog, "-buttons", "Yes:0,No:1", "-default", "Yes", "-center",
         "The QIRO server is not running. Start it now?"},
        process::Session::Caller);
    if (asked.pid < 0) {
        debug::line(debug::kEvents, "cannot ask whether to start the server: " + asked.error);
        return false;
    }
    const bool yes = process::waitForExit(asked.pid) == 0;
    debug::line(debug::kEvents, yes ? "user agreed to start the server" : "user declined to start the server");
    return yes;
}

} // namespace qiro
