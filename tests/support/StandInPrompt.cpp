/*
 * Puts a temporary folder holding an executable shell script named xmessage at the front of PATH,
 * so a prompt the code under test launches runs the script. Each run appends its pid to the
 * folder's started file and then runs the answer file as shell code, so setAnswer decides what
 * every later prompt does. The constructor saves PATH and DISPLAY; the destructor stops the
 * watchdog thread, kills prompts still running and puts both back.
 */
#include "StandInPrompt.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>

#include <signal.h>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path); // whole or not at all, for a prompt reading it meanwhile
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

StandInPrompt::StandInPrompt(const QByteArray &answer)
    : m_savedPath(qgetenv("PATH")), m_savedDisplay(qgetenv("DISPLAY")),
      m_hadDisplay(qEnvironmentVariableIsSet("DISPLAY"))
{
    const QByteArray folder = m_folder.path().toLocal8Bit();
    // $$ is the script's own pid; answer is sourced, so its output and exit status become the
    // prompt's.
    const QByteArray script = "#!/bin/sh\necho $$ >> '" + folder + "/started'\n. '" + folder + "/answer'\n";
    const QString dialog = m_folder.filePath(QStringLiteral("xmessage"));
    // m_valid is false if any step fails, yet the environment below is changed either way.
    m_valid = m_folder.isValid() && setAnswer(answer) && writeFile(dialog, script) &&
              QFile::setPermissions(dialog, QFile::ReadOwner | QFile::ExeOwner);
    // Prepending makes this folder win over any real program of the same name.
    qputenv("PATH", folder + ':' + m_savedPath);
    qputenv("DISPLAY", ":987"); // no X server there: only the stand-in is asked
}

StandInPrompt::~StandInPrompt()
{
    if (m_watchdog.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            // m_stopping is set under the mutex so the watchdog's wait predicate cannot miss it
            // between its check and its sleep.
            m_stopping = true;
        }
        m_stop.notify_all();
        m_watchdog.join();
    }
    // Runs after the join, so no prompt started before the object ends is left running.
    killStillOpen();
    qputenv("PATH", m_savedPath);
    if (m_hadDisplay)
        qputenv("DISPLAY", m_savedDisplay);
    else
        qunsetenv("DISPLAY");
}

bool StandInPrompt::setAnswer(const QByteArray &answer)
{
    return writeFile(m_folder.filePath(QStringLiteral("answer")), answer + '\n');
}

QList<pid_t> StandInPrompt::started() const
{
    QFile file(m_folder.filePath(QStringLiteral("started")));
    QList<pid_t> pids;
    if (!file.open(QIODevice::ReadOnly))
        return pids;
    // A line still being written has no line end yet.
    const QByteArray text = file.readAll();
    // Only text up to the last newline is used: "12\n34" gives just 12.
    const QList<QByteArray> lines = text.left(text.lastIndexOf('\n') + 1).split('\n');
    for (const QByteArray &line : lines) {
        if (!line.isEmpty())
            pids.append(pid_t(line.toInt()));
    }
    return pids;
}

void StandInPrompt::closeUnansweredAfter(std::chrono::milliseconds timeout)
{
    m_watchdog = std::thread([this, timeout] {
        std::unique_lock lock(m_mutex);
        // The wait ends early only when the destructor sets m_stopping; otherwise every listed
        // prompt still alive is killed once the timeout passes.
        if (!m_stop.wait_for(lock, timeout, [this] { return m_stopping; }))
            killStillOpen();
    });
}

bool StandInPrompt::isGone(pid_t pid)
{
    // Signal 0 only checks the pid; ESRCH means no such process, while an error such as EPERM
    // counts as still there.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

void StandInPrompt::killStillOpen() const
{
    for (const pid_t pid : started()) {
        if (!isGone(pid))
            ::kill(pid, SIGKILL);
    }
}
