#pragma once

#include "TextStore.h"

#include <QByteArray>
#include <QMimeData>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// A long selection on the clipboard: a snapshot of the pane's chunks, so that
// Clip of a gigabyte copies nothing on the GUI thread. Another program asks
// for it as UTF-8, which a thread of its own prepares at once, beside the
// window, in one buffer about the size of the pane's own text; a paste into a
// pane takes the snapshot itself.
class CopiedText : public QMimeData {
    Q_OBJECT

public:
    explicit CopiedText(TextStore::Snapshot text);
    ~CopiedText() override;

    const TextStore::Snapshot &text() const { return m_text; }

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    // The text as UTF-8, once the thread has it ready: a request waits for it.
    QByteArray utf8() const;

    TextStore::Snapshot m_text;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_ready;
    QByteArray m_utf8;
    bool m_done = false;
    std::atomic<bool> m_replaced{false}; // the clipboard holds something else now
    std::thread m_worker;
};
