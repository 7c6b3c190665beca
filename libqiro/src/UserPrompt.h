// Asks the user whether to start the server, by the desktop's question dialog.
#pragma once

#include "ConnectCancel.h"

namespace qiro {

// True only when the user said yes; false when the user said no, when nothing
// can ask (no display, no dialog program), or when `ticket` is cancelled before
// the answer: the dialog is then not opened, or closed again.
bool userAgreesToStartServer(ConnectCancel::Ticket ticket);

} // namespace qiro
