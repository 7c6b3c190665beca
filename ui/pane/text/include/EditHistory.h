#pragma once

#include "EditText.h"

#include <QString>

#include <vector>

// The tester's edits of a pane, for undo and redo. Received text is never an
// edit: it goes at the end, after every position an edit refers to, so the
// steps stay valid while replies keep arriving.
class EditHistory {
public:
    struct Edit {
        qsizetype position = 0;
        EditText removed;
        EditText inserted;
        // Where the caret and the selection's anchor were before the edit.
        qsizetype caretBefore = 0;
        qsizetype anchorBefore = 0;
    };

    enum class Kind { Typing, Erasing, Other };

    // Characters the steps may hold together; older steps go first once
    // they hold more. The newest step is kept however large: a text of a
    // gigabyte deleted whole can still be taken back (what it removed is a
    // snapshot of the chunks that held it, not a copy), until later edits
    // push it out.
    static constexpr qsizetype kMaxCharacters = 256 * 1024 * 1024;

    explicit EditHistory(qsizetype maxCharacters = kMaxCharacters) : m_maxCharacters(maxCharacters) {}

    // Records an edit that was just made. Typing, and erasing one character at
    // a time, join the step before them while nothing else came in between.
    void record(Edit edit, Kind kind);
    // The next edit starts a step of its own (the caret was moved, say).
    void closeStep() { m_open = Kind::Other; }
    void clear();

    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_steps.size(); }
    // The step to take back, or nullptr; it counts as undone afterwards. The
    // caller may hold its texts anew where they now stand in the pane.
    Edit *undo();
    // The step to make again, or nullptr; it counts as done afterwards.
    Edit *redo();

private:
    bool joins(const Edit &edit, Kind kind) const;
    void trim();

    qsizetype m_maxCharacters;
    std::vector<Edit> m_steps;
    std::size_t m_done = 0;
    qsizetype m_characters = 0;
    Kind m_open = Kind::Other;
};
