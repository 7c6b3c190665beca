// Sends standard error into a temporary file while the object lives, so a test
// can read the library's debug output.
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

    // Puts standard error back and returns everything written meanwhile.
    QByteArray finish();
    // finish(), split into lines, keeping only the library's ("qiro ...").
    QList<QByteArray> finishLibraryLines();

private:
    QTemporaryFile file_;
    int savedStderr_ = -1;
};
