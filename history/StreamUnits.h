// Counts the UTF-16 units the page's received text has for each stretch of
// its bytes, decoding them exactly as the pane's text is decoded, so that a
// reply's place in the stream maps onto its place in the pane.
#pragma once

#include "ReceivedTextDecoder.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace history {

class StreamUnits {
public:
    // The next piece of the stream, which the offsets asked for next lie in.
    void piece(std::string_view bytes);
    // Units of all the bytes before stream offset `offset`: at or after the
    // offsets asked before, and within the current piece or its last bytes held.
    qint64 unitsAt(std::uint64_t offset);
    // The piece has been looked at: all but its last few bytes are counted
    // (those may still be asked for, held from the piece before).
    void pieceDone();
    // The stream ends: everything is counted, a character cut off included.
    qint64 finish();

    qint64 units() const { return m_units; }

private:
    void decode(std::string_view bytes);

    ReceivedTextDecoder m_decoder;
    QString m_scratch;
    std::uint64_t m_counted = 0; // stream offset up to which units are counted
    qint64 m_units = 0;
    std::string m_held; // bytes from m_counted up to the current piece
    std::string_view m_piece;
    std::uint64_t m_pieceBegin = 0;
};

} // namespace history
