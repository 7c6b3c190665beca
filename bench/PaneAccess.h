#pragma once

#include "ui/TextPane.h"

#include <QTextCursor>
#include <QTextDocument>

// Puts the pane's caret at the end of its text or in its middle.
inline void placeCaret(TextPane *pane, bool atEnd)
{
    QTextCursor cursor = pane->textCursor();
    cursor.setPosition(atEnd ? pane->document()->characterCount() - 1 : pane->document()->characterCount() / 2);
    pane->setTextCursor(cursor);
}
