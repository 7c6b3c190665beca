// Connecting with automatic start of the server when nothing accepts.
#pragma once

#include <string>

namespace qiro {

class Client;

enum class AutoStartMode { Never = 0, Start = 1, AskFirst = 2 };

// Modes other than 1 and 2 mean never.
AutoStartMode autoStartModeFrom(int mode);

bool connectWithAutoStart(Client &client, const std::string &host, int port, AutoStartMode mode);

} // namespace qiro
