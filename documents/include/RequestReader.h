#pragma once

#include "RequestDocuments.h"

#include <QByteArray>
#include <QObject>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class BackgroundThread;
class ThreadWakeUp;

// Reads the request documents of the send buttons beside the window: a
// document is read, and the client-properties template filled, on a thread of
// its own, so that neither a large template nor a slow disk holds the window;
// each text is then handed to the action on the window's thread.
//
// An action is a list of requests, read one at a time: each text goes to the
// action's `send` before the next document is read, so every click reads its
// documents afresh and in order, and the first one that fails ends the action
// there, what went before staying sent. Actions run one after another, in the
// order they were asked for.
class RequestReader : public QObject {
    Q_OBJECT

public:
    using Send = std::function<void(RequestDocuments::Request request, QByteArray text)>;

    explicit RequestReader(QObject *parent = nullptr);
    // Waits for a document being read, which is bounded in size.
    ~RequestReader() override;

    void read(std::vector<RequestDocuments::Request> requests, quint32 ownHandle, Send send);
    // Whether an action asked for has not ended yet.
    bool isBusy() const { return !m_actions.empty(); }

signals:
    // An action ended early: a document could not be read or filled (the
    // error RequestDocuments raises), or `send` raised one.
    void failed(std::exception_ptr error);

private:
    struct Action {
        std::vector<RequestDocuments::Request> requests;
        quint32 ownHandle;
        Send send;
        std::size_t next = 0;
    };
    // What the thread made of one document.
    struct Read {
        QByteArray text;
        std::exception_ptr error;
    };

    void readNext();
    void takeRead();

    std::deque<Action> m_actions;
    std::mutex m_lock;
    std::optional<Read> m_read; // under m_lock
    ThreadWakeUp *m_wakeUp;     // a child of this
    // Last: it stops, waiting for the read under way, before the rest goes.
    std::unique_ptr<BackgroundThread> m_worker;
};
