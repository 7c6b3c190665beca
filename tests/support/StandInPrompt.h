// A stand-in for the client library's question dialog (xmessage): first on
// PATH, with DISPLAY naming a display, so that the library asks it. Each start
// records its pid, then runs the answer: shell text whose exit status is the
// answer (0 yes, 1 no), and "exec sleep 600" for one that never answers. PATH
// and DISPLAY are put back when it goes, and prompts still open are killed.
#pragma once

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/types.h>

class StandInPrompt {
public:
    explicit StandInPrompt(const QByteArray &answer);
    ~StandInPrompt();
    StandInPrompt(const StandInPrompt &) = delete;
    StandInPrompt &operator=(const StandInPrompt &) = delete;

    bool isValid() const { return m_valid; }
    // What the prompts started from now on answer.
    bool setAnswer(const QByteArray &answer);
    // The pids of the prompts started so far, oldest first.
    QList<pid_t> started() const;

    // For code under test that would wait for an answer for ever: after
    // `timeout` the prompts still open are killed (closed without an answer,
    // which counts as no), so that the test fails instead of hanging.
    void closeUnansweredAfter(std::chrono::milliseconds timeout);

    // Neither running nor a zombie: ended and reaped.
    static bool isGone(pid_t pid);

private:
    void killStillOpen() const;

    QTemporaryDir m_folder;
    bool m_valid = false;
    QByteArray m_savedPath;
    QByteArray m_savedDisplay;
    bool m_hadDisplay = false;

    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopping = false;
    std::thread m_watchdog;
};
