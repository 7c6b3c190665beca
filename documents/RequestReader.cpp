/*
 * Reads request documents one at a time on a background thread and hands each to its sender on the
 * window's thread. Actions queue in m_actions, and only the front one is read, one request after
 * another. Each result comes back through m_read under m_lock, and a wake-up runs takeRead, which
 * sends it and starts the next read.
 */
#include "RequestReader.h"

#include "BackgroundThread.h"
#include "ThreadWakeUp.h"

RequestReader::RequestReader(QObject *parent)
    : QObject(parent), m_wakeUp(new ThreadWakeUp(this)),
      m_worker(std::make_unique<BackgroundThread>("quillet-reader", BackgroundThread::Priority::YieldsToTheWindow))
{
    connect(m_wakeUp, &ThreadWakeUp::woken, this, &RequestReader::takeRead);
}

RequestReader::~RequestReader()
{
    m_worker->stop(BackgroundThread::Stop::DropQueued);
}

void RequestReader::read(std::vector<RequestDocuments::Request> requests, quint32 ownHandle, Send send)
{
    if (requests.empty())
        return;
    m_actions.push_back({std::move(requests), ownHandle, std::move(send)});
    // Only an action that finds the queue empty starts a read; later ones wait until takeRead
    // reaches them.
    if (m_actions.size() == 1)
        readNext();
}

void RequestReader::readNext()
{
    if (m_actions.empty())
        return;
    const Action &action = m_actions.front();
    const RequestDocuments::Request request = action.requests[action.next];
    const quint32 ownHandle = action.ownHandle;
    m_worker->post([this, request, ownHandle] {
        Read read;
        try {
            read.text = RequestDocuments::textOf(request, ownHandle);
        } catch (...) {
            read.error = std::current_exception();
        }
        {
            const std::lock_guard guard(m_lock);
            m_read = std::move(read);
        }
        m_wakeUp->wake();
    });
}

void RequestReader::takeRead()
{
    std::optional<Read> read;
    {
        const std::lock_guard guard(m_lock);
        read.swap(m_read);
    }
    if (!read || m_actions.empty())
        return;
    Action &action = m_actions.front();
    std::exception_ptr error = read->error;
    if (!error) {
        try {
            action.send(action.requests[action.next], std::move(read->text));
        } catch (...) {
            error = std::current_exception();
        }
    }
    // An error, from reading or from sending, drops the rest of that action's requests, so for
    // GetMany a failed second request leaves the first sent. Later actions are still read.
    if (error || ++action.next == action.requests.size())
        m_actions.pop_front();
    readNext();
    if (error)
        emit failed(error);
}
