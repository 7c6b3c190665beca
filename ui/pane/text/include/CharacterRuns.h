#pragma once

#include <QtGlobal>

// Bulk work on runs of characters for the text store, done sixteen bytes at a
// time: the release build's optimisation level does not vectorise plain loops.
namespace CharacterRuns {

struct Facts {
    bool latin1;          // every character is below U+0100
    qsizetype lineBreaks; // how many are LF
};

Facts factsOf(const char16_t *text, qsizetype length);
// Latin-1 characters to UTF-16 and back; narrowing needs Facts::latin1.
void widen(char16_t *out, const unsigned char *in, qsizetype length);
void narrow(unsigned char *out, const char16_t *in, qsizetype length);
qsizetype count(const unsigned char *text, qsizetype length, unsigned char c);
qsizetype count(const char16_t *text, qsizetype length, char16_t c);

} // namespace CharacterRuns
