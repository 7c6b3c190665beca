#pragma once

#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <memory>

class QSaveFile;

// Where a save's bytes go, chosen by what the name is when it is opened.
//
// A regular file, or a name for a new one, gets the text beside it, renamed
// into its place once whole (through a symbolic link, into the file the link
// names), so a failed save leaves the old file as it was. A pipe that someone
// reads and a character device (a terminal, /dev/null, /dev/full) are written
// in place through the descriptor that was opened: replacing them with a file
// would leave the reader with nothing and the name with a stray file. A
// folder, a socket, a pipe nobody reads, a block device and a loop of links
// are refused with the reason; nothing there is touched.
//
// Used from one thread at a time, the save's own.
class SaveTarget {
public:
    explicit SaveTarget(const QString &path);
    ~SaveTarget();
    SaveTarget(const SaveTarget &) = delete;
    SaveTarget &operator=(const SaveTarget &) = delete;

    // False when the name can't or must not be written; errorString() says why.
    bool open();
    // Whether the bytes go straight into what the name is (a pipe, a device).
    bool writesInPlace() const { return m_fd >= 0; }
    // All of `bytes`. False on an error, or once `cancel` is set: a pipe whose
    // reader stops reading holds the save only until it is cancelled.
    bool write(QByteArrayView bytes, const std::atomic<bool> &cancel);
    // The text is whole: a replaced file takes its name now.
    bool commit();
    // The save ends unfinished: a file that would have been replaced stays as
    // it was (what went into a pipe or a device is gone already).
    void cancelWriting();
    QString errorString() const { return m_error; }

private:
    bool writeInPlace(QByteArrayView bytes, const std::atomic<bool> &cancel);
    void closeInPlace();

    QString m_path;
    std::unique_ptr<QSaveFile> m_replaced;
    int m_fd = -1;
    QString m_error;
};
