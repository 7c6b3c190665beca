#pragma once

#include "TextStore.h"

#include <QString>

#include <variant>

// Text an edit took out of the pane or put in: a short text as a string; a
// long stretch of the pane as a snapshot of its chunks, which costs nothing
// to take or keep, so that cutting a gigabyte copies none of it.
class EditText {
public:
    EditText() = default;
    EditText(QString text) : m_text(std::move(text)) {}
    EditText(TextStore::Snapshot text) : m_text(std::move(text)) {}

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    bool isString() const { return std::holds_alternative<QString>(m_text); }
    // Only for a text held as a string (typing and erasing, which join).
    QString &string() { return std::get<QString>(m_text); }
    const QString &string() const { return std::get<QString>(m_text); }
    const TextStore::Snapshot *snapshot() const { return std::get_if<TextStore::Snapshot>(&m_text); }

    // [position, position + length) of it.
    QString mid(qsizetype position, qsizetype length) const;
    // The first `length` characters at most, as an event tells them.
    QString head(qsizetype length) const { return mid(0, length); }
    QString toString() const { return mid(0, size()); }
    bool endsWith(QChar c) const;

private:
    std::variant<QString, TextStore::Snapshot> m_text;
};
