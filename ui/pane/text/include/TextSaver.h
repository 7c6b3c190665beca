#pragma once

#include "TextStore.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class BackgroundThread;
class ThreadWakeUp;

// Writes a pane's text to a file as UTF-8, on a thread of its own, so that a
// gigabyte is saved while the window goes on. A file is written beside its
// place and renamed into it once whole: a failed or cancelled save never leaves
// half a file under the name, nor a file of its own. A pipe with a reader and
// a character device are written in place, never replaced; a name that is
// neither (a folder, a socket) fails with the reason (SaveTarget).
class TextSaver : public QObject {
    Q_OBJECT

public:
    explicit TextSaver(QObject *parent = nullptr);
    ~TextSaver() override;

    // Starts saving `text` to `path`; a save still running is cancelled first.
    void save(TextStore::Snapshot text, const QString &path);
    void cancel();
    bool isSaving() const { return m_saving; }

signals:
    // Characters written of all there are, a few times a second.
    void progress(qsizetype written, qsizetype total);
    void saved(const QString &path);
    // `reason` is the system's, as it says it ("No space left on device").
    void failed(const QString &path, const QString &reason);
    void cancelled(const QString &path);

private:
    void write(const TextStore::Snapshot &text, const QString &path, quint64 generation);
    // What a save tells the window, handed over under the lock.
    struct Report {
        quint64 generation;
        std::function<void()> tell;
    };
    void takeReports();

    std::atomic<bool> m_cancel{false};
    bool m_saving = false;
    quint64 m_generation = 0;
    std::mutex m_lock;
    std::deque<Report> m_reports;
    ThreadWakeUp *m_wakeUp; // a child of the saver
    // Last: it stops, waiting for the save under way, before the rest goes.
    std::unique_ptr<BackgroundThread> m_worker;
};
