// Asks the user whether to start the server, by the desktop's question dialog.
#pragma once

namespace qiro {

// True only when the user said yes; false when the user said no or when nothing
// can ask (no display, no dialog program).
bool userAgreesToStartServer();

} // namespace qiro
