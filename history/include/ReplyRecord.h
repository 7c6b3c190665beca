// One row of a page's history of replies, as a plain record: a history of
// millions of replies keeps one of these per row and nothing on the heap.
#pragma once

#include "ReplyVerdict.h"

#include <QtGlobal>

#include <cstdint>

namespace history {

enum class RowKind : std::uint8_t {
    Reply,     // a document, or bytes outside any
    Connection // what happened to the connection: its text in the event table
};

// Times are nanoseconds of the steady clock (ReplyHistory::now()), -1 while
// unknown; text positions count the UTF-16 units of the page's received text
// from the first ever received, as the pane is given it.
struct ReplyRecord {
    replies::ReplyVerdict verdict; // state Arriving while it arrives
    qint64 firstByte = -1;
    qint64 lastByte = -1; // -1 while it arrives
    qint64 textBegin = -1;
    qint64 textEnd = -1;  // -1 while it arrives
    quint32 send = 0;     // 1 + its index in the sends, 0: nothing was sent before it
    quint32 rootName = 0; // 1 + its index in the names, 0: none known
    quint32 number = 0;   // in the page's history, from 1; 0 for a connection row
    quint32 event = 0;    // a connection row's index in the events
    RowKind kind = RowKind::Reply;
    bool hasReason = false; // the parser's reason is in the reasons
};

// A send: the request's name (1 + its index in the names), when it went out.
struct SendRecord {
    quint32 request = 0;
    qint64 at = 0;       // steady clock, nanoseconds
    qint64 wallTime = 0; // milliseconds since the epoch, local time of day shown
};

} // namespace history
