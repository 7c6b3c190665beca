#pragma once

#include "SelectionAnswers.h"
#include "TextStore.h"

#include <vector>

// A snapshot of the pane's text as UTF-8 or Latin-1, made a piece at a time
// as another program takes it, so that handing over a gigabyte needs no copy
// of it. UTF-8 is as TextUtf8 makes it; Latin-1 is as QString::toLatin1 has
// it, a '?' for each UTF-16 unit beyond U+00FF.
class TextPieces final : public SelectionAnswers::Bytes {
public:
    TextPieces(TextStore::Snapshot text, SelectionAnswers::Encoding encoding);
    // The snapshot may be the last hold on a gigabyte of chunks: let go beside.
    ~TextPieces() override;

    // Every UTF-16 unit comes to at least one byte in either.
    quint64 leastSize() const override { return quint64(m_text.to() - m_text.from()); }
    bool next(QByteArray &piece, qsizetype limit) override;

private:
    TextStore::Snapshot m_text;
    SelectionAnswers::Encoding m_encoding;
    std::vector<TextStore::Run> m_runs; // listed at the first piece, on the taking thread
    bool m_listed = false;
    std::size_t m_run = 0;
    qsizetype m_offset = 0;  // into m_runs[m_run]
    char16_t m_highHalf = 0; // a first half of a surrogate pair the last piece ended with
    bool m_finished = false;
};
