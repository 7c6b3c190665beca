#include "AutoStartConnect.h"

#include "Client.h"
#include "ConnectCancel.h"
#include "DebugLog.h"
#include "ServerStarter.h"
#include "UserPrompt.h"

namespace qiro {

AutoStartMode autoStartModeFrom(int mode)
{
    switch (mode) {
    case 1:
        return AutoStartMode::Start;
    case 2:
        return AutoStartMode::AskFirst;
    default:
        return AutoStartMode::Never;
    }
}

bool connectWithAutoStart(Client &client, const std::string &host, int port, AutoStartMode mode)
{
    using Failure = TcpConnectResult::Failure;
    // A QIRODisconnect from now on makes this give up at its next step.
    ConnectCancel &cancel = ConnectCancel::instance();
    const ConnectCancel::Ticket ticket = cancel.ticket();
    const auto stillWanted = [&] { return !cancel.cancelled(ticket); };
    const Failure failure = client.connect(host, port, stillWanted);
    if (failure == Failure::None)
        return true;
    // A bad host name or port is not cured by starting a server.
    if (mode == AutoStartMode::Never || failure != Failure::NothingAccepts)
        return false;
    if (mode == AutoStartMode::AskFirst && !userAgreesToStartServer(ticket))
        return false;
    if (!stillWanted()) {
        debug::line(debug::kEvents, "not starting the server: disconnected meanwhile");
        return false;
    }
    if (!startSampleServer(port))
        return false;
    return client.connect(host, port, stillWanted) == Failure::None;
}

} // namespace qiro
