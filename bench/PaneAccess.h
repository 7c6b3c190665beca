#pragma once

#include "TextPane.h"

// Puts the pane's caret at the end of its text or in its middle.
inline void placeCaret(TextPane *pane, bool atEnd)
{
    pane->setCaretPosition(atEnd ? pane->length() : pane->length() / 2);
}
