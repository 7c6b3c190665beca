#include "TextStore.h"

#include "CharacterRuns.h"
#include "HugePageBuffer.h"
#include "HugePageReserve.h"
#include "ReleaseBeside.h"

#include <algorithm>
#include <cstring>
#include <string.h> // memrchr
#include <type_traits>

// A run of characters, one byte each while they are all Latin-1, two bytes each
// otherwise. Storage for the chunk's capacity is allocated whole on first use,
// so that appends never reallocate.
//
// Snapshots share a chunk's storage. What a snapshot reads is the chunk's
// first characters as they stood, so anything that would rewrite or shorten
// those (an edit inside the chunk, a removal, a split) first gives the chunk
// storage of its own; appending writes only past them and needs no copy.
class TextStore::Chunk {
public:
    explicit Chunk(qsizetype capacity) : m_capacity(capacity) {}
    Chunk(Chunk &&) noexcept = default;
    Chunk &operator=(Chunk &&) noexcept = default;
    // A copy would share storage that its original goes on changing.
    Chunk(const Chunk &) = delete;
    Chunk &operator=(const Chunk &) = delete;

    qsizetype size() const { return m_size; }
    qsizetype capacity() const { return m_capacity; }
    qsizetype room() const { return m_capacity - m_size; }
    qsizetype lineBreaks() const { return m_breaks; }
    bool isWide() const { return m_wideText != nullptr; }
    const unsigned char *narrow() const { return m_narrowText; }
    const char16_t *wide() const { return m_wideText; }
    char16_t at(qsizetype i) const { return m_wideText ? m_wideText[i] : char16_t(m_narrowText[i]); }
    qsizetype bytesHeld() const { return m_wide ? m_capacity * 2 : m_narrow ? m_capacity : 0; }
    const std::shared_ptr<HugePageBuffer> &storage() const { return m_wide ? m_wide : m_narrow; }

    // Puts `text` at `offset`; the chunk has room for it.
    void insert(qsizetype offset, QStringView text)
    {
        const auto *in = reinterpret_cast<const char16_t *>(text.utf16());
        const qsizetype length = text.size();
        const CharacterRuns::Facts facts = CharacterRuns::factsOf(in, length);
        if (!m_wide && !m_narrow)
            setNarrow(narrowStorage());
        if (!m_wide && !facts.latin1)
            widen();
        const qsizetype tail = m_size - offset;
        if (tail > 0)
            unshare();
        if (m_wide) {
            std::memmove(m_wideText + offset + length, m_wideText + offset, tail * sizeof(char16_t));
            std::memcpy(m_wideText + offset, in, length * sizeof(char16_t));
        } else {
            std::memmove(m_narrowText + offset + length, m_narrowText + offset, tail);
            CharacterRuns::narrow(m_narrowText + offset, in, length);
        }
        m_size += length;
        m_breaks += facts.lineBreaks;
    }

    // Puts Latin-1 characters at `offset`; the chunk has room for them.
    void insertLatin1(qsizetype offset, QLatin1StringView text)
    {
        if (offset == m_size) {
            appendLatin1(text);
            return;
        }
        const auto *in = reinterpret_cast<const unsigned char *>(text.data());
        const qsizetype length = text.size();
        unshare();
        const qsizetype tail = m_size - offset;
        if (m_wide) {
            std::memmove(m_wideText + offset + length, m_wideText + offset, tail * sizeof(char16_t));
            CharacterRuns::widen(m_wideText + offset, in, length);
        } else {
            std::memmove(m_narrowText + offset + length, m_narrowText + offset, tail);
            std::memcpy(m_narrowText + offset, in, std::size_t(length));
        }
        m_size += length;
        m_breaks += CharacterRuns::count(in, length, '\n');
    }

    // A stretch of received text's storage, shared, not copied. The chunk
    // holds exactly its characters, so that whatever is written into it gets
    // storage of its own first, and the rest of the storage stays its maker's.
    static Chunk adopted(const ReceivedText::Piece &piece, qsizetype length, qsizetype lineBreaks)
    {
        Chunk chunk(length);
        if (piece.wide)
            chunk.setWide(piece.storage, piece.offset);
        else
            chunk.setNarrow(piece.storage, piece.offset);
        chunk.m_size = length;
        chunk.m_breaks = lineBreaks;
        return chunk;
    }

    // Whether `piece` goes on right after this chunk's characters, in the same
    // storage, and only adopting has changed the chunk.
    bool goesOnWith(const ReceivedText::Piece &piece) const
    {
        if (storage() != piece.storage || isWide() != piece.wide || m_capacity != m_size)
            return false;
        return isWide() ? m_wideText + m_size == piece.wideText() : m_narrowText + m_size == piece.narrowText();
    }

    void extend(qsizetype length, qsizetype lineBreaks)
    {
        m_size += length;
        m_capacity = m_size;
        m_breaks += lineBreaks;
    }

    // Lets go of every character at once: what a snapshot shares stays its own.
    void release()
    {
        setNarrow({});
        setWide({});
        m_size = 0;
        m_breaks = 0;
    }

    // Puts Latin-1 characters at the end; the chunk has room for them.
    void appendLatin1(QLatin1StringView text)
    {
        const auto *in = reinterpret_cast<const unsigned char *>(text.data());
        const qsizetype length = text.size();
        if (!m_wide && !m_narrow)
            setNarrow(narrowStorage());
        if (m_wide)
            CharacterRuns::widen(m_wideText + m_size, in, length);
        else
            std::memcpy(m_narrowText + m_size, in, std::size_t(length));
        m_size += length;
        m_breaks += CharacterRuns::count(in, length, '\n');
    }

    void remove(qsizetype offset, qsizetype length)
    {
        unshare();
        m_breaks -= countOf(u'\n', offset, offset + length);
        const qsizetype tail = m_size - offset - length;
        if (m_wide)
            std::memmove(m_wideText + offset, m_wideText + offset + length, tail * sizeof(char16_t));
        else if (m_narrow)
            std::memmove(m_narrowText + offset, m_narrowText + offset + length, tail);
        m_size -= length;
    }

    // The characters from `offset` on move into a chunk of their own.
    Chunk splitOff(qsizetype offset)
    {
        Chunk rest(m_capacity);
        const qsizetype length = m_size - offset;
        if (m_wide) {
            rest.setWide(std::make_shared<HugePageBuffer>(std::size_t(m_capacity) * sizeof(char16_t)));
            std::memcpy(rest.m_wide->as<char16_t>(), wide() + offset, length * sizeof(char16_t));
        } else if (m_narrow) {
            rest.setNarrow(narrowStorage());
            std::memcpy(rest.m_narrow->as<unsigned char>(), narrow() + offset, length);
        }
        rest.m_size = length;
        rest.m_breaks = countOf(u'\n', offset, m_size);
        // What follows goes where a snapshot may still read the old characters.
        unshare();
        m_breaks -= rest.m_breaks;
        m_size = offset;
        return rest;
    }

    void copyTo(char16_t *out, qsizetype offset, qsizetype length) const
    {
        if (m_wideText)
            std::memcpy(out, m_wideText + offset, length * sizeof(char16_t));
        else
            CharacterRuns::widen(out, m_narrowText + offset, length);
    }

    qsizetype countOf(char16_t c, qsizetype from, qsizetype to) const
    {
        if (m_wideText)
            return CharacterRuns::count(m_wideText + from, to - from, c);
        if (c > 0xFF || !m_narrowText)
            return 0;
        return CharacterRuns::count(m_narrowText + from, to - from, static_cast<unsigned char>(c));
    }

    qsizetype indexOf(char16_t c, qsizetype from, qsizetype to) const
    {
        if (m_wideText) {
            const char16_t *found = std::find(m_wideText + from, m_wideText + to, c);
            return found == m_wideText + to ? -1 : found - m_wideText;
        }
        if (c > 0xFF || from >= to)
            return -1;
        const void *found = std::memchr(m_narrowText + from, c, std::size_t(to - from));
        return found ? static_cast<const unsigned char *>(found) - m_narrowText : -1;
    }

    qsizetype lastIndexOf(char16_t c, qsizetype from, qsizetype to) const
    {
        if (m_wideText) {
            for (qsizetype i = to; i > from; --i) {
                if (m_wideText[i - 1] == c)
                    return i - 1;
            }
            return -1;
        }
        if (c > 0xFF || from >= to)
            return -1;
        const void *found = memrchr(m_narrowText + from, c, std::size_t(to - from));
        return found ? static_cast<const unsigned char *>(found) - m_narrowText : -1;
    }

private:
    // Storage for the chunk's Latin-1 characters; a large chunk's, one huge
    // page, comes from the reserve, ready to be written.
    std::shared_ptr<HugePageBuffer> narrowStorage() const
    {
        if (std::size_t(m_capacity) == HugePageBuffer::kHugePage)
            return HugePageReserve::take();
        return std::make_shared<HugePageBuffer>(std::size_t(m_capacity));
    }

    // The storage and where in it the chunk's characters start.
    void setNarrow(std::shared_ptr<HugePageBuffer> buffer, qsizetype offset = 0)
    {
        m_narrow = std::move(buffer);
        m_narrowText = m_narrow ? m_narrow->as<unsigned char>() + offset : nullptr;
    }
    void setWide(std::shared_ptr<HugePageBuffer> buffer, qsizetype offset = 0)
    {
        m_wide = std::move(buffer);
        m_wideText = m_wide ? m_wide->as<char16_t>() + offset : nullptr;
    }

    void widen()
    {
        auto wideText = std::make_shared<HugePageBuffer>(std::size_t(m_capacity) * sizeof(char16_t));
        CharacterRuns::widen(wideText->as<char16_t>(), narrow(), m_size);
        setWide(std::move(wideText));
        setNarrow({});
    }

    // Storage of the chunk's own, when a snapshot shares it.
    void unshare()
    {
        if (m_wide && m_wide.use_count() > 1) {
            auto copy = std::make_shared<HugePageBuffer>(std::size_t(m_capacity) * sizeof(char16_t));
            std::memcpy(copy->as<char16_t>(), m_wideText, std::size_t(m_size) * sizeof(char16_t));
            setWide(std::move(copy));
        } else if (m_narrow && m_narrow.use_count() > 1) {
            auto copy = narrowStorage();
            std::memcpy(copy->as<unsigned char>(), m_narrowText, std::size_t(m_size));
            setNarrow(std::move(copy));
        }
    }

    qsizetype m_capacity;
    std::shared_ptr<HugePageBuffer> m_narrow;
    std::shared_ptr<HugePageBuffer> m_wide;
    // The storage's characters, kept at hand: every lookup goes through them.
    unsigned char *m_narrowText = nullptr;
    char16_t *m_wideText = nullptr;
    qsizetype m_size = 0;
    qsizetype m_breaks = 0;
};

TextStore::TextStore() = default;
TextStore::~TextStore() = default;
TextStore::TextStore(TextStore &&) noexcept = default;
TextStore &TextStore::operator=(TextStore &&) noexcept = default;

qsizetype TextStore::capacityForNewChunk() const
{
    // Small chunks while the text is small; a text that grows big gets big ones.
    return m_size < kLargeChunkCapacity * 2 ? kChunkCapacity : kLargeChunkCapacity;
}

void TextStore::updateStarts() const
{
    // A removal that erases chunks can leave as many valid starts as chunks
    // are left, with the erased chunks' starts behind them: the tables follow
    // the chunks before anything is looked up in them.
    m_starts.resize(m_chunks.size());
    m_breaksBefore.resize(m_chunks.size());
    m_validStarts = std::min(m_validStarts, m_chunks.size());
    if (m_validStarts == m_chunks.size())
        return;
    for (std::size_t i = m_validStarts; i < m_chunks.size(); ++i) {
        if (i == 0) {
            m_starts[0] = 0;
            m_breaksBefore[0] = 0;
        } else {
            m_starts[i] = m_starts[i - 1] + m_chunks[i - 1].size();
            m_breaksBefore[i] = m_breaksBefore[i - 1] + m_chunks[i - 1].lineBreaks();
        }
    }
    m_validStarts = m_chunks.size();
}

void TextStore::invalidateStartsFrom(std::size_t chunk)
{
    m_validStarts = std::min(m_validStarts, chunk);
}

TextStore::Location TextStore::locate(qsizetype position) const
{
    updateStarts();
    if (m_chunks.empty())
        return {0, 0};
    if (position >= m_size)
        return {m_chunks.size() - 1, m_chunks.back().size()};
    const auto next = std::upper_bound(m_starts.begin(), m_starts.end(), position);
    const std::size_t chunk = std::size_t(next - m_starts.begin()) - 1;
    return {chunk, position - m_starts[chunk]};
}

template <typename Visit> void TextStore::forEachRun(qsizetype from, qsizetype to, Visit &&visit) const
{
    // visit(chunk, offsetInChunk, length, positionOfRun); stops when it returns false.
    if (from >= to)
        return;
    Location at = locate(from);
    qsizetype position = from;
    while (position < to && at.chunk < m_chunks.size()) {
        const Chunk &chunk = m_chunks[at.chunk];
        const qsizetype length = std::min(chunk.size() - at.offset, to - position);
        if (length > 0 && !visit(chunk, at.offset, length, position))
            return;
        position += length;
        ++at.chunk;
        at.offset = 0;
    }
}

QChar TextStore::at(qsizetype position) const
{
    if (position < 0 || position >= m_size)
        return QChar();
    const Location at = locate(position);
    return QChar(m_chunks[at.chunk].at(at.offset));
}

QString TextStore::text(qsizetype position, qsizetype length) const
{
    QString out;
    appendTo(out, position, length);
    return out;
}

void TextStore::appendTo(QString &out, qsizetype position, qsizetype length) const
{
    position = std::clamp<qsizetype>(position, 0, m_size);
    length = std::clamp<qsizetype>(length, 0, m_size - position);
    const qsizetype before = out.size();
    out.resize(before + length);
    auto *data = reinterpret_cast<char16_t *>(out.data()) + before;
    forEachRun(position, position + length, [&](const Chunk &chunk, qsizetype offset, qsizetype run, qsizetype at) {
        chunk.copyTo(data + (at - position), offset, run);
        return true;
    });
}

TextStore::Chunk &TextStore::chunkWithRoom()
{
    if (m_chunks.empty() || m_chunks.back().room() == 0) {
        m_chunks.emplace_back(capacityForNewChunk());
        // The new chunk's start follows from the ones before: keep them valid.
        if (m_validStarts == m_chunks.size() - 1)
            updateStarts();
    }
    return m_chunks.back();
}

void TextStore::append(QStringView text)
{
    while (!text.isEmpty()) {
        Chunk &last = chunkWithRoom();
        const qsizetype take = std::min(last.room(), text.size());
        const qsizetype breaksBefore = last.lineBreaks();
        last.insert(last.size(), text.first(take));
        m_size += take;
        m_lineBreaks += last.lineBreaks() - breaksBefore;
        text = text.sliced(take);
    }
}

void TextStore::append(QLatin1StringView text)
{
    while (!text.isEmpty()) {
        Chunk &last = chunkWithRoom();
        const qsizetype take = std::min(last.room(), text.size());
        const qsizetype breaksBefore = last.lineBreaks();
        last.appendLatin1(text.first(take));
        m_size += take;
        m_lineBreaks += last.lineBreaks() - breaksBefore;
        text = text.sliced(take);
    }
}

void TextStore::adopt(const ReceivedText::Piece &piece, qsizetype length)
{
    length = std::clamp<qsizetype>(length, 0, piece.length);
    if (length == 0)
        return;
    const qsizetype lineBreaks = piece.lineBreaksBefore(length);
    if (!m_chunks.empty() && m_chunks.back().goesOnWith(piece)) {
        m_chunks.back().extend(length, lineBreaks);
    } else {
        m_chunks.push_back(Chunk::adopted(piece, length, lineBreaks));
        // The new chunk's start follows from the ones before: keep them valid.
        if (m_validStarts == m_chunks.size() - 1)
            updateStarts();
    }
    m_size += length;
    m_lineBreaks += lineBreaks;
}

namespace {

qsizetype lineBreaksOf(QStringView text)
{
    return CharacterRuns::count(reinterpret_cast<const char16_t *>(text.utf16()), text.size(), u'\n');
}

qsizetype lineBreaksOf(QLatin1StringView text)
{
    return CharacterRuns::count(reinterpret_cast<const unsigned char *>(text.data()), text.size(), '\n');
}

} // namespace

template <typename View> void TextStore::insertView(qsizetype position, View text)
{
    position = std::clamp<qsizetype>(position, 0, m_size);
    if (position == m_size) {
        append(text);
        return;
    }
    if (text.isEmpty())
        return;
    auto put = [](Chunk &chunk, qsizetype offset, View piece) {
        if constexpr (std::is_same_v<View, QLatin1StringView>)
            chunk.insertLatin1(offset, piece);
        else
            chunk.insert(offset, piece);
    };
    const Location at = locate(position);
    Chunk &chunk = m_chunks[at.chunk];
    const qsizetype breaks = lineBreaksOf(text);
    if (text.size() <= chunk.room()) {
        put(chunk, at.offset, text);
    } else {
        // The chunk keeps what lies before the position and as much of the text
        // as fits; the rest of the text gets chunks of its own, then the tail.
        std::vector<Chunk> added;
        Chunk tail = chunk.splitOff(at.offset);
        const qsizetype first = std::min(chunk.room(), text.size());
        put(chunk, chunk.size(), text.first(first));
        // An adopted chunk holds no more than it was given: new text gets room.
        const qsizetype capacity = std::max(chunk.capacity(), kChunkCapacity);
        for (View rest = text.sliced(first); !rest.isEmpty();) {
            Chunk &next = added.emplace_back(capacity);
            const qsizetype take = std::min(next.capacity(), rest.size());
            put(next, 0, rest.first(take));
            rest = rest.sliced(take);
        }
        if (tail.size() > 0)
            added.push_back(std::move(tail));
        m_chunks.insert(m_chunks.begin() + qsizetype(at.chunk) + 1, std::make_move_iterator(added.begin()),
                        std::make_move_iterator(added.end()));
    }
    m_size += text.size();
    m_lineBreaks += breaks;
    invalidateStartsFrom(at.chunk + 1);
}

void TextStore::insert(qsizetype position, QStringView text)
{
    insertView(position, text);
}

void TextStore::insert(qsizetype position, QLatin1StringView text)
{
    insertView(position, text);
}

void TextStore::insert(qsizetype position, const Snapshot &text, qsizetype from, qsizetype length)
{
    // Run by run, each as it is stored: Latin-1 stays one byte a character.
    for (const Run &run : text.runs(from, from + length)) {
        if (run.wide)
            insert(position, QStringView(run.wide, run.length));
        else
            insert(position, QLatin1StringView(reinterpret_cast<const char *>(run.narrow), run.length));
        position += run.length;
    }
}

void TextStore::remove(qsizetype position, qsizetype length)
{
    position = std::clamp<qsizetype>(position, 0, m_size);
    length = std::clamp<qsizetype>(length, 0, m_size - position);
    if (length == 0)
        return;
    const Location at = locate(position);
    std::size_t index = at.chunk;
    qsizetype offset = at.offset;
    qsizetype left = length;
    while (left > 0) {
        Chunk &chunk = m_chunks[index];
        const qsizetype take = std::min(chunk.size() - offset, left);
        if (offset == 0 && take == chunk.size()) {
            // A chunk removed whole is let go, not copied for a snapshot's sake.
            m_lineBreaks -= chunk.lineBreaks();
            chunk.release();
        } else {
            m_lineBreaks -= chunk.countOf(u'\n', offset, offset + take);
            chunk.remove(offset, take);
        }
        left -= take;
        ++index;
        offset = 0;
    }
    // Chunks emptied by the removal go; the rest keep their storage.
    const auto firstEmpty = std::remove_if(m_chunks.begin() + qsizetype(at.chunk), m_chunks.begin() + qsizetype(index),
                                           [](const Chunk &chunk) { return chunk.size() == 0; });
    m_chunks.erase(firstEmpty, m_chunks.begin() + qsizetype(index));
    m_size -= length;
    invalidateStartsFrom(at.chunk + 1);
}

void TextStore::clear()
{
    // A gigabyte of chunks goes back to the kernel beside the window.
    if (m_size > kLargeChunkCapacity * 8)
        releaseBeside([chunks = std::make_shared<std::vector<Chunk>>(std::move(m_chunks))] {});
    m_chunks.clear();
    m_starts.clear();
    m_breaksBefore.clear();
    m_validStarts = 0;
    m_size = 0;
    m_lineBreaks = 0;
}

qsizetype TextStore::indexOf(char16_t c, qsizetype from, qsizetype to) const
{
    from = std::max<qsizetype>(from, 0);
    to = std::min(to, m_size);
    qsizetype found = -1;
    forEachRun(from, to, [&](const Chunk &chunk, qsizetype offset, qsizetype run, qsizetype position) {
        const qsizetype hit = chunk.indexOf(c, offset, offset + run);
        if (hit >= 0)
            found = position + (hit - offset);
        return found < 0;
    });
    return found;
}

qsizetype TextStore::lastIndexOf(char16_t c, qsizetype from, qsizetype to) const
{
    from = std::max<qsizetype>(from, 0);
    to = std::min(to, m_size);
    if (from >= to)
        return -1;
    // Chunk by chunk from the end of the range.
    Location at = locate(to - 1);
    qsizetype runEnd = to;
    while (runEnd > from) {
        const Chunk &chunk = m_chunks[at.chunk];
        const qsizetype chunkStart = runEnd - (at.offset + 1);
        const qsizetype begin = std::max(from, chunkStart);
        const qsizetype hit = chunk.lastIndexOf(c, begin - chunkStart, runEnd - chunkStart);
        if (hit >= 0)
            return chunkStart + hit;
        runEnd = begin;
        if (at.chunk == 0)
            break;
        --at.chunk;
        at.offset = m_chunks[at.chunk].size() - 1;
    }
    return -1;
}

qsizetype TextStore::count(char16_t c, qsizetype from, qsizetype to) const
{
    from = std::max<qsizetype>(from, 0);
    to = std::min(to, m_size);
    qsizetype n = 0;
    forEachRun(from, to, [&](const Chunk &chunk, qsizetype offset, qsizetype run, qsizetype) {
        n += chunk.countOf(c, offset, offset + run);
        return true;
    });
    return n;
}

qsizetype TextStore::lineStart(qsizetype line) const
{
    if (line <= 0)
        return 0;
    if (line > m_lineBreaks)
        return m_size;
    updateStarts();
    // The chunk that holds the line's preceding break, then the break itself.
    const auto after = std::lower_bound(m_breaksBefore.begin(), m_breaksBefore.end(), line);
    const std::size_t chunk = std::size_t(after - m_breaksBefore.begin()) - 1;
    qsizetype wanted = line - m_breaksBefore[chunk];
    const Chunk &c = m_chunks[chunk];
    for (qsizetype offset = 0;; ++offset) {
        offset = c.indexOf(u'\n', offset, c.size());
        if (--wanted == 0)
            return m_starts[chunk] + offset + 1;
    }
}

qsizetype TextStore::lineOf(qsizetype position) const
{
    position = std::clamp<qsizetype>(position, 0, m_size);
    if (m_chunks.empty())
        return 0;
    const Location at = locate(position);
    return m_breaksBefore[at.chunk] + m_chunks[at.chunk].countOf(u'\n', 0, at.offset);
}

qsizetype TextStore::bytesHeld() const
{
    qsizetype bytes = 0;
    for (const Chunk &chunk : m_chunks)
        bytes += chunk.bytesHeld();
    return bytes;
}

TextStore::Snapshot TextStore::snapshot(qsizetype from, qsizetype to) const
{
    from = std::clamp<qsizetype>(from, 0, m_size);
    to = std::clamp<qsizetype>(to, from, m_size);
    Snapshot taken;
    taken.m_from = from;
    taken.m_to = to;
    forEachRun(from, to, [&](const Chunk &chunk, qsizetype offset, qsizetype length, qsizetype position) {
        Snapshot::Piece piece;
        piece.storage = chunk.storage();
        piece.run.position = position;
        piece.run.length = length;
        if (chunk.isWide())
            piece.run.wide = chunk.wide() + offset;
        else
            piece.run.narrow = chunk.narrow() + offset;
        taken.m_pieces.push_back(std::move(piece));
        return true;
    });
    return taken;
}

TextStore::Snapshot::Snapshot() = default;
TextStore::Snapshot::~Snapshot() = default;
TextStore::Snapshot::Snapshot(Snapshot &&) noexcept = default;
TextStore::Snapshot &TextStore::Snapshot::operator=(Snapshot &&) noexcept = default;
TextStore::Snapshot::Snapshot(const Snapshot &) = default;
TextStore::Snapshot &TextStore::Snapshot::operator=(const Snapshot &) = default;

void TextStore::Snapshot::appendTo(QString &out, qsizetype position, qsizetype length) const
{
    position = std::clamp<qsizetype>(position, m_from, m_to);
    length = std::clamp<qsizetype>(length, 0, m_to - position);
    const qsizetype before = out.size();
    out.resize(before + length);
    auto *data = reinterpret_cast<char16_t *>(out.data()) + before;
    for (const Run &run : runs(position, position + length)) {
        if (run.wide)
            std::memcpy(data + (run.position - position), run.wide, std::size_t(run.length) * sizeof(char16_t));
        else
            CharacterRuns::widen(data + (run.position - position), run.narrow, run.length);
    }
}

TextStore::Snapshot TextStore::Snapshot::slice(qsizetype from, qsizetype to) const
{
    Snapshot taken;
    taken.m_from = std::clamp(from, m_from, m_to);
    taken.m_to = std::clamp(to, taken.m_from, m_to);
    for (const Piece &piece : m_pieces) {
        const qsizetype begin = std::max(piece.run.position, taken.m_from);
        const qsizetype end = std::min(piece.run.position + piece.run.length, taken.m_to);
        if (begin >= end)
            continue;
        Piece part = piece;
        const qsizetype skip = begin - piece.run.position;
        if (part.run.wide)
            part.run.wide += skip;
        else
            part.run.narrow += skip;
        part.run.position = begin;
        part.run.length = end - begin;
        taken.m_pieces.push_back(std::move(part));
    }
    return taken;
}

std::vector<TextStore::Run> TextStore::Snapshot::runs(qsizetype from, qsizetype to) const
{
    std::vector<Run> out;
    from = std::max(from, m_from);
    to = std::min(to, m_to);
    if (from >= to)
        return out;
    // The first piece that ends after `from`.
    auto piece = std::upper_bound(m_pieces.begin(), m_pieces.end(), from,
                                  [](qsizetype at, const Piece &p) { return at < p.run.position + p.run.length; });
    for (; piece != m_pieces.end() && piece->run.position < to; ++piece) {
        Run run = piece->run;
        const qsizetype skip = std::max<qsizetype>(from - run.position, 0);
        const qsizetype end = std::min(run.position + run.length, to);
        if (run.wide)
            run.wide += skip;
        else
            run.narrow += skip;
        run.position += skip;
        run.length = end - run.position;
        out.push_back(run);
    }
    return out;
}
