// The reply sent in place of every normal reply under --flood: one document
// of an exact total size, generated as it is written.
#pragma once

#include "OutgoingMessage.h"
#include "ServerOptions.h"

namespace FloodReply {

// The smallest total that still holds the frame and the Flood element.
qint64 smallestTotal(FloodShape shape);

// A message of exactly `totalBytes` bytes (declaration, CR LF, the Flood
// document, CR LF); `totalBytes` must be at least smallestTotal(shape).
OutgoingMessage message(qint64 totalBytes, FloodShape shape);

} // namespace FloodReply
