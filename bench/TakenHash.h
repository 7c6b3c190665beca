#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// A fingerprint of a byte stream that comes in pieces of any size: the taker
// of a selection and the benchmark that knows what it should get agree on
// every byte without either keeping the gigabyte. Eight bytes at a time, so
// that it keeps up with the transfer it checks.
class TakenHash {
public:
    void add(const char *bytes, std::size_t size)
    {
        m_bytes += size;
        while (size > 0 && m_pending > 0) {
            m_carry[m_pending++] = bytes[0];
            ++bytes;
            --size;
            if (m_pending == 8) {
                mix(m_carry);
                m_pending = 0;
            }
        }
        for (; size >= 8; bytes += 8, size -= 8)
            mix(bytes);
        for (; size > 0; ++bytes, --size)
            m_carry[m_pending++] = bytes[0];
    }

    std::uint64_t value() const
    {
        std::uint64_t h = m_state;
        for (std::size_t i = 0; i < m_pending; ++i)
            h = (h ^ static_cast<unsigned char>(m_carry[i])) * kPrime;
        return (h ^ m_bytes) * kPrime;
    }
    std::uint64_t bytes() const { return m_bytes; }

private:
    static constexpr std::uint64_t kPrime = 0x100000001b3ULL;

    void mix(const char *eight)
    {
        std::uint64_t word = 0;
        std::memcpy(&word, eight, 8);
        m_state = ((m_state ^ word) * kPrime) ^ (m_state >> 29);
    }

    std::uint64_t m_state = 0xcbf29ce484222325ULL;
    std::uint64_t m_bytes = 0;
    char m_carry[8] = {};
    std::size_t m_pending = 0;
};
