// What the replies tests share: a reply checked in given pieces, and its text
// as the pane holds it (the real decoder into the real store).
#pragma once

#include "ReceivedTextDecoder.h"
#include "ReplyCheck.h"
#include "ReplyText.h"
#include "TextStore.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace fixtures {

struct Checked {
    replies::ReplyVerdict verdict;
    QString reason;
    std::shared_ptr<const replies::ReplyOutline> outline;
};

inline Checked checkInPieces(const std::string &reply, const std::vector<std::size_t> &cuts,
                             replies::ReplyCheck::Ending ending = replies::ReplyCheck::Ending::Whole)
{
    replies::ReplyCheck check;
    std::size_t from = 0;
    for (std::size_t to : cuts) {
        check.feed(std::string_view(reply).substr(from, to - from));
        from = to;
    }
    check.feed(std::string_view(reply).substr(from));
    check.finish(ending);
    return {check.verdict(), check.reason(), check.outline()};
}

// Cuts at random places, about `pieces` of them.
inline std::vector<std::size_t> randomCuts(std::size_t size, std::size_t pieces, quint32 seed)
{
    QRandomGenerator random(seed);
    std::vector<std::size_t> cuts;
    const std::size_t mean = std::max<std::size_t>(1, size / std::max<std::size_t>(pieces, 1));
    for (std::size_t at = 1 + random.bounded(quint32(mean)); at < size; at += 1 + random.bounded(quint32(2 * mean)))
        cuts.push_back(at);
    return cuts;
}

inline std::vector<std::size_t> everyByte(std::size_t size)
{
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < size; ++i)
        cuts.push_back(i);
    return cuts;
}

// The reply's text as the pane's store holds it after the direct page has
// decoded it, in pieces as it came.
inline TextStore paneStoreOf(const std::string &reply, std::size_t piece = 4096)
{
    ReceivedTextDecoder decoder;
    TextStore store;
    for (std::size_t at = 0; at < reply.size(); at += piece) {
        const QString text =
            decoder.decode(QByteArrayView(reply.data() + at, qsizetype(std::min(piece, reply.size() - at))));
        store.append(QStringView(text));
    }
    store.append(QStringView(decoder.finish()));
    return store;
}

// A reply's text read through the store's snapshot runs, as the history reads it.
class SnapshotText : public replies::ReplyText {
public:
    explicit SnapshotText(const TextStore &store) : m_snapshot(store.snapshot()) {}
    std::vector<replies::TextRun> runs(std::int64_t from, std::int64_t to) const override
    {
        std::vector<replies::TextRun> out;
        from = std::max<std::int64_t>(from, 0);
        to = std::min<std::int64_t>(to, m_snapshot.to());
        if (from >= to)
            return out;
        for (const TextStore::Run &run : m_snapshot.runs(from, to))
            out.push_back({run.narrow, run.wide, run.length});
        return out;
    }
    QString text(std::int64_t from, std::int64_t to) const
    {
        QString out;
        from = std::max<std::int64_t>(from, 0);
        to = std::min<std::int64_t>(to, m_snapshot.to());
        if (from < to)
            m_snapshot.appendTo(out, from, to - from);
        return out;
    }

private:
    TextStore::Snapshot m_snapshot;
};

} // namespace fixtures
