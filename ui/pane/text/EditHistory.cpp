#include "EditHistory.h"

namespace {

qsizetype weight(const EditHistory::Edit &edit)
{
    return edit.removed.size() + edit.inserted.size();
}

} // namespace

bool EditHistory::joins(const Edit &edit, Kind kind) const
{
    if (kind == Kind::Other || kind != m_open || m_done == 0 || m_done != m_steps.size())
        return false;
    const Edit &last = m_steps.back();
    // Only text held as strings joins: typing and erasing are short.
    if (!last.removed.isString() || !last.inserted.isString() || !edit.removed.isString() || !edit.inserted.isString())
        return false;
    if (kind == Kind::Typing) {
        // A line break ends a run of typing, as in most editors.
        return last.removed.isEmpty() && edit.removed.isEmpty() &&
               edit.position == last.position + last.inserted.size() && !last.inserted.endsWith(u'\n');
    }
    // Erasing: Backspace walks left, Delete stays where it is.
    return last.inserted.isEmpty() && edit.inserted.isEmpty() &&
           (edit.position + edit.removed.size() == last.position || edit.position == last.position);
}

void EditHistory::record(Edit edit, Kind kind)
{
    m_steps.resize(m_done); // what was undone can no longer be redone
    if (joins(edit, kind)) {
        Edit &last = m_steps.back();
        if (kind == Kind::Typing) {
            last.inserted.string() += edit.inserted.string();
        } else if (edit.position == last.position) {
            last.removed.string() += edit.removed.string();
        } else {
            last.removed.string().prepend(edit.removed.string());
            last.position = edit.position;
        }
    } else {
        m_steps.push_back(std::move(edit));
    }
    m_done = m_steps.size();
    m_open = kind;
    trim();
}

void EditHistory::trim()
{
    // Steps are few (typing joins into one), so counting them all again is cheap.
    m_characters = 0;
    for (const Edit &step : m_steps)
        m_characters += weight(step);
    std::size_t drop = 0;
    while (m_characters > m_maxCharacters && drop + 1 < m_steps.size()) {
        m_characters -= weight(m_steps[drop]);
        ++drop;
    }
    if (drop > 0) {
        m_steps.erase(m_steps.begin(), m_steps.begin() + qsizetype(drop));
        m_done -= drop;
    }
}

void EditHistory::clear()
{
    m_steps.clear();
    m_done = 0;
    m_characters = 0;
    m_open = Kind::Other;
}

EditHistory::Edit *EditHistory::undo()
{
    m_open = Kind::Other;
    if (!canUndo())
        return nullptr;
    return &m_steps[--m_done];
}

EditHistory::Edit *EditHistory::redo()
{
    m_open = Kind::Other;
    if (!canRedo())
        return nullptr;
    return &m_steps[m_done++];
}
