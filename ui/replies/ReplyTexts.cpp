#include "ReplyTexts.h"

#include "TextPane.h"

#include <algorithm>

ReplyTexts::ReplyTexts(TextPane &pane, QObject *parent) : QObject(parent), m_pane(pane)
{
    // QUILLET_REPLY_TEXT_BOUND sets the bound, in bytes of text.
    bool set = false;
    const qlonglong asked = qgetenv("QUILLET_REPLY_TEXT_BOUND").toLongLong(&set);
    if (set && asked >= 0)
        m_bound = qsizetype(asked);
    connect(&pane, &TextPane::textChanged, this, &ReplyTexts::paneChanged);
}

ReplyTexts::~ReplyTexts() = default;

ReplyTexts::Appending::Appending(ReplyTexts &texts, qsizetype units)
    : m_texts(texts), m_units(units), m_paneBefore(texts.m_pane.length())
{
    m_texts.m_appending = true;
}

ReplyTexts::Appending::~Appending()
{
    m_texts.m_appending = false;
    m_texts.appended(m_units, m_paneBefore);
}

void ReplyTexts::appended(qsizetype units, qsizetype paneBefore)
{
    const qsizetype taken = m_pane.length() - paneBefore;
    const bool goesOn =
        !m_stretches.empty() && m_stretches.back().growing && m_stretches.back().end == m_received &&
        m_stretches.back().paneBegin + (m_stretches.back().end - m_stretches.back().begin) == paneBefore;
    if (!goesOn) {
        if (!m_stretches.empty())
            m_stretches.back().growing = false;
        Stretch stretch;
        stretch.begin = m_received;
        stretch.end = m_received;
        stretch.paneBegin = paneBefore;
        m_stretches.push_back(std::move(stretch));
    }
    Stretch &last = m_stretches.back();
    last.end += taken;
    last.snapshot = m_pane.store().snapshot(last.paneBegin, paneBefore + taken);
    m_bytesKept -= last.bytes;
    last.bytes = bytesOf(last.snapshot);
    m_bytesKept += last.bytes;
    m_received += units;
    // A full pane took less: what it did not take is nowhere, and what comes
    // later is a stretch of its own.
    if (taken != units)
        last.growing = false;
    keepWithinBound();
}

void ReplyTexts::paneChanged(qsizetype position, qsizetype removed, qsizetype inserted)
{
    if (m_appending)
        return;
    Q_UNUSED(removed);
    Q_UNUSED(inserted);
    // Whatever else changes the pane ends the stretch that grows; a stretch
    // that reaches past where the change begins is no longer in the pane as
    // received (a clear changes all of them).
    if (!m_stretches.empty())
        m_stretches.back().growing = false;
    for (auto it = m_stretches.rbegin(); it != m_stretches.rend(); ++it) {
        if (!it->inPane)
            break; // and nor is any before it
        if (it->paneBegin + (it->end - it->begin) > position)
            it->inPane = false;
    }
}

const ReplyTexts::Stretch *ReplyTexts::stretchOf(qint64 begin, qint64 end) const
{
    if (begin < m_givenUpUntil)
        return nullptr;
    // The last stretch that begins at or before `begin`.
    auto it = std::upper_bound(m_stretches.begin(), m_stretches.end(), begin,
                               [](qint64 at, const Stretch &s) { return at < s.begin; });
    if (it == m_stretches.begin())
        return nullptr;
    --it;
    return end <= it->end ? &*it : nullptr;
}

std::optional<qsizetype> ReplyTexts::paneStart(qint64 begin, qint64 end) const
{
    const Stretch *stretch = stretchOf(begin, end);
    if (!stretch || !stretch->inPane)
        return std::nullopt;
    return stretch->paneBegin + (begin - stretch->begin);
}

std::optional<ReplyTexts::Kept> ReplyTexts::text(qint64 begin, qint64 end) const
{
    const Stretch *stretch = stretchOf(begin, end);
    if (!stretch)
        return std::nullopt;
    return Kept{&stretch->snapshot, stretch->paneBegin + (begin - stretch->begin)};
}

bool ReplyTexts::wasGivenUp(qint64 begin) const
{
    return begin < m_givenUpUntil;
}

void ReplyTexts::setBound(qsizetype bytes)
{
    m_bound = std::max<qsizetype>(bytes, 0);
    keepWithinBound();
}

void ReplyTexts::forgetBefore(qint64 units)
{
    while (!m_stretches.empty() && m_stretches.front().end <= units && !m_stretches.front().growing) {
        m_bytesKept -= m_stretches.front().bytes;
        m_stretches.pop_front();
    }
}

qsizetype ReplyTexts::bytesOf(const TextStore::Snapshot &snapshot)
{
    qsizetype bytes = 0;
    for (const TextStore::Run &run : snapshot.runs())
        bytes += run.wide ? run.length * 2 : run.length;
    return bytes;
}

void ReplyTexts::keepWithinBound()
{
    // The oldest stretches give up their text, the one growing last of all.
    while (m_bytesKept > m_bound && !m_stretches.empty()) {
        const Stretch &oldest = m_stretches.front();
        m_givenUpUntil = std::max(m_givenUpUntil, oldest.end);
        m_bytesKept -= oldest.bytes;
        m_stretches.pop_front();
    }
}
