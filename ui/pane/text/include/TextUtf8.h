#pragma once

#include "TextStore.h"

#include <QByteArray>

#include <atomic>

// A stretch of the pane's text as UTF-8, run by run as it is stored, for the
// clipboard and for files. A surrogate pair cut by the end of a run becomes one
// character; a half of one alone becomes U+FFFD, as QString::toUtf8 has it.
namespace TextUtf8 {

// Appends the UTF-8 of `runs`, in order, to `out`; `highHalf` carries a first
// half of a surrogate pair from one call to the next (0 when there is none).
void append(QByteArray &out, const std::vector<TextStore::Run> &runs, char16_t &highHalf);
// Ends the text: a first half still waiting is written alone.
void finish(QByteArray &out, char16_t &highHalf);

// All of the text; stops early (what it has is then of no use) once
// `stop` becomes true.
QByteArray of(const TextStore::Snapshot &text, const std::atomic<bool> *stop = nullptr);

} // namespace TextUtf8
