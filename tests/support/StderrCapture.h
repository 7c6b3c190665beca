// Sends standard error into a temporary file while the object lives, so a test
// can read what the client library writes straight to file descriptor 2.
#pragma once

#include <QByteArray>
#include <QList>
#include <QTemporaryFile>

class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // What was written so far; standard error stays captured.
    QByteArray current() const;
    // Puts standard error back and returns everything written meanwhile (the
    // same text on every later call).
    QByteArray finish();
    // finish(), split into lines, keeping only the library's ("qiro ...").
    QList<QByteArray> finishLibraryLines();

private:
    QTemporaryFile m_file;
    int m_savedStderr = -1;
    QByteArray m_text;
};
