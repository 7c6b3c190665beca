// The replies' texts, as received, for a page's history: while a reply is
// still in the pane, unedited, it shares the pane's store (no second copy);
// once the pane is cleared or edited, the text as it was received stays alive
// for the history, within a bound.
//
// The page's received text is counted in UTF-16 units from the first ever
// received (as the history's rows place their replies). It reaches the pane in
// stretches: each stretch of received text that went into the pane with
// nothing else between is kept as one snapshot of the pane's store, taken
// anew as it grows. An edit or a clear of the pane, or text of its own (a
// Line), ends the stretch; its snapshot keeps what it was. Past the bound the
// oldest stretches give up their text.
#pragma once

#include "TextStore.h"

#include <QObject>

#include <deque>
#include <optional>

class TextPane;

class ReplyTexts : public QObject {
    Q_OBJECT

public:
    // The bound the history starts with: 2 GiB of text.
    static constexpr qsizetype kDefaultBound = qsizetype(2) << 30;

    explicit ReplyTexts(TextPane &pane, QObject *parent = nullptr);
    ~ReplyTexts() override;

    // While one exists, what goes into the pane is `units` of received text.
    class Appending {
    public:
        Appending(ReplyTexts &texts, qsizetype units);
        ~Appending();
        Appending(const Appending &) = delete;
        Appending &operator=(const Appending &) = delete;

    private:
        ReplyTexts &m_texts;
        qsizetype m_units;
        qsizetype m_paneBefore;
    };

    // Where [begin, end) of the received text stands in the pane now, unedited;
    // nothing when it is not all there as it was received.
    std::optional<qsizetype> paneStart(qint64 begin, qint64 end) const;

    // The received text [begin, end): the snapshot that holds it, valid until
    // more is received or the bound changes, and where it starts in it;
    // nothing once it was given up (or never reached the pane whole).
    struct Kept {
        const TextStore::Snapshot *snapshot = nullptr;
        qsizetype start = 0; // of the text in the snapshot's positions
    };
    std::optional<Kept> text(qint64 begin, qint64 end) const;
    // Whether the text from `begin` on was given up for the bound.
    bool wasGivenUp(qint64 begin) const;

    // Bytes of text kept at most, the pane's own included.
    qsizetype bound() const { return m_bound; }
    void setBound(qsizetype bytes);
    qsizetype bytesKept() const { return m_bytesKept; }
    // Everything received before `units` is no longer asked for (the list was cleared).
    void forgetBefore(qint64 units);

private:
    struct Stretch {
        qint64 begin = 0; // in received units
        qint64 end = 0;
        qsizetype paneBegin = 0;
        bool inPane = true;  // still unedited in the pane, at paneBegin
        bool growing = true; // received text that comes next may join it
        TextStore::Snapshot snapshot;
        qsizetype bytes = 0;
    };

    void appended(qsizetype units, qsizetype paneBefore);
    void paneChanged(qsizetype position, qsizetype removed, qsizetype inserted);
    const Stretch *stretchOf(qint64 begin, qint64 end) const;
    static qsizetype bytesOf(const TextStore::Snapshot &snapshot);
    void keepWithinBound();

    TextPane &m_pane;
    std::deque<Stretch> m_stretches;
    qint64 m_received = 0;     // units received so far
    qint64 m_givenUpUntil = 0; // units before this were given up
    qsizetype m_bound = kDefaultBound;
    qsizetype m_bytesKept = 0;
    bool m_appending = false;
};
