#pragma once

// How ReceivedTextDecoder reads UTF-8, for the code in received/ that writes
// its output: a sink takes the runs of plain ASCII and each other character.
//
//   struct Sink {
//       // Takes the run of ASCII other than CR at the start of [p, end), or as
//       // much of it as it has room for; returns how many bytes it took.
//       std::size_t plain(const unsigned char *p, const unsigned char *end);
//       // Takes one character (LF for each line break).
//       void put(char32_t character);
//   };

#include "ReceivedTextDecoder.h"

namespace ReceivedTextDecoding {

inline constexpr char32_t kReplacement = 0xFFFD;

// What a lead byte promises: how many continuation bytes follow, the range the
// first of them must lie in (this is what rules out overlongs, surrogates and
// code points above U+10FFFF), and the lead's own payload bits.
struct Lead {
    int continuationBytes;
    int lowerBoundary;
    int upperBoundary;
    char32_t bits;
};

inline bool readLead(unsigned char byte, Lead &lead)
{
    if (byte >= 0xC2 && byte <= 0xDF) {
        lead = {1, 0x80, 0xBF, char32_t(byte & 0x1F)};
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        lead = {2, byte == 0xE0 ? 0xA0 : 0x80, byte == 0xED ? 0x9F : 0xBF, char32_t(byte & 0x0F)};
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        lead = {3, byte == 0xF0 ? 0x90 : 0x80, byte == 0xF4 ? 0x8F : 0xBF, char32_t(byte & 0x07)};
    } else {
        return false; // a stray continuation byte, C0, C1 or F5..FF
    }
    return true;
}

} // namespace ReceivedTextDecoding

template <typename Sink> void ReceivedTextDecoder::decodeWith(QByteArrayView piece, Sink &sink)
{
    using namespace ReceivedTextDecoding;
    const auto *p = reinterpret_cast<const unsigned char *>(piece.data());
    const auto *const end = p + piece.size();
    if (p == end)
        return;

    if (m_afterCR) {
        m_afterCR = false;
        if (*p == '\n')
            ++p;
    }

    while (m_bytesNeeded > 0 && p < end) {
        const unsigned char byte = *p;
        if (byte < m_lowerBoundary || byte > m_upperBoundary) {
            // The held bytes end here as one invalid subpart; this byte is
            // decoded afresh below.
            sink.put(kReplacement);
            reset();
            break;
        }
        ++p;
        m_codePoint = (m_codePoint << 6) | (byte & 0x3F);
        m_lowerBoundary = 0x80;
        m_upperBoundary = 0xBF;
        if (--m_bytesNeeded == 0) {
            sink.put(m_codePoint);
            m_codePoint = 0;
        }
    }

    while (p < end) {
        p += sink.plain(p, end);
        if (p == end)
            break;
        if (*p < 0x80 && *p != '\r')
            continue; // the sink took what it had room for, and makes room for the rest

        if (*p == '\r') {
            sink.put(U'\n');
            ++p;
            if (p == end) {
                m_afterCR = true;
                break;
            }
            if (*p == '\n')
                ++p;
            continue;
        }

        Lead lead;
        if (!readLead(*p, lead)) {
            sink.put(kReplacement);
            ++p;
            continue;
        }
        const unsigned char *next = p + 1;
        char32_t codePoint = lead.bits;
        auto lower = static_cast<unsigned char>(lead.lowerBoundary);
        auto upper = static_cast<unsigned char>(lead.upperBoundary);
        int needed = lead.continuationBytes;
        while (needed > 0 && next < end && *next >= lower && *next <= upper) {
            codePoint = (codePoint << 6) | (*next & 0x3F);
            lower = 0x80;
            upper = 0xBF;
            --needed;
            ++next;
        }
        if (needed == 0) {
            sink.put(codePoint);
        } else if (next == end) {
            // Valid so far but cut off by the end of the piece: hold it.
            m_codePoint = codePoint;
            m_bytesNeeded = needed;
            m_lowerBoundary = lower;
            m_upperBoundary = upper;
        } else {
            sink.put(kReplacement); // the byte at `next` starts afresh
        }
        p = next;
    }
}
