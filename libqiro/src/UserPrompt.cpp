#include "UserPrompt.h"

#include "DebugLog.h"
#include "ProcessSpawn.h"

#include <cstdlib>
#include <string>

namespace qiro {

bool userAgreesToStartServer(ConnectCancel::Ticket ticket)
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
    // or a failure gives something else, which counts as no. It opens under the
    // cancel's lock: a disconnect either comes first, and nobody is asked, or
    // finds the question open and has it closed.
    ConnectCancel &cancel = ConnectCancel::instance();
    WakeSignal disconnected;
    process::Spawned asked;
    const bool open = cancel.beginWait(ticket, disconnected, [&] {
        asked = process::spawn(*dialog,
                               {*dialog, "-buttons", "Yes:0,No:1", "-default", "Yes", "-center",
                                "The QIRO server is not running. Start it now?"},
                               process::Session::Caller);
        return asked.pid >= 0;
    });
    if (!open) {
        debug::line(debug::kEvents, asked.error.empty()
                                        ? std::string("not asking whether to start the server: disconnected meanwhile")
                                        : "cannot ask whether to start the server: " + asked.error);
        return false;
    }
    const int answer = process::waitForExitUnlessWoken(asked.pid, disconnected.fd());
    cancel.endWait(disconnected);
    if (answer == process::kKilled) {
        debug::line(debug::kEvents, "disconnected while asking whether to start the server; question closed");
        return false;
    }
    const bool yes = answer == 0;
    debug::line(debug::kEvents, yes ? "user agreed to start the server" : "user declined to start the server");
    return yes;
}

} // namespace qiro
