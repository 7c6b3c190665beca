#pragma once

#include "TextStore.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class ThreadWakeUp;

// Reads a file beside the window into text as the pane shows a reply that
// came with those bytes: UTF-8, invalid bytes as U+FFFD, CR LF and CR as LF.
// A file longer than `kMaxBytes` is read up to there, and says so.
class FileLoad : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kMaxBytes = qint64(1) << 30;

    FileLoad(const QString &path, QObject *parent = nullptr);
    ~FileLoad() override;

    void cancel() { m_cancel = true; }
    bool isCut() const { return m_cut; }

signals:
    void loaded(TextStore::Snapshot text);
    // `reason` is the system's, as it says it.
    void failed(const QString &reason);

private:
    void read(const QString &path);
    void finished();

    std::atomic<bool> m_cancel{false};
    bool m_cut = false;
    // Handed from the reader to the window once it is done.
    TextStore m_store;
    QString m_error;
    bool m_failed = false;
    ThreadWakeUp *m_wakeUp;
    std::thread m_reader;
};
