#include "AutoStartConnect.h"

#include "Client.h"
#include "ServerStarter.h"
#include "UserPrompt.h"

namespace qiro {

AutoStartMode autoStartModeFrom(int mode)
{
    switch (mode) {
    case 1: return AutoStartMode::Start;
    case 2: return AutoStartMode::AskFirst;
    default: return AutoStartMode::Never;
    }
}

bool connectWithAutoStart(Client &client, const std::string &host, int port, AutoStartMode mode)
{
    using Failure = TcpConnectResult::Failure;
    const Failure failure = client.connect(host, port);
    if (failure == Failure::None)
        return true;
    // A bad host name or port is not cured by starting a server.
    if (mode == AutoStartMode::Never || failure != Failure::NothingAccepts)
        return false;
    if (mode == AutoStartMode::AskFirst && !userAgreesToStartServer())
        return false;
    if (!startSampleServer(port))
        return false;
    return client.connect(host, port) == Failure::None;
}

} // namespace qiro
