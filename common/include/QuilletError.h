#pragma once

#include <QString>
#include <stdexcept>

// An error that ends the handler that raised it; the window shows its text in
// the error box and goes on serving events.
class QuilletError : public std::runtime_error {
public:
    explicit QuilletError(const QString &text) : std::runtime_error(text.toStdString()), m_text(text) {}

    const QString &text() const noexcept { return m_text; }

private:
    QString m_text;
};
