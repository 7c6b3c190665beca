/*
 * Runs a connection's IoLoop on a thread of its own, and marks that thread so onIoThread can
 * recognise callers inside the receive callback. Joining detaches instead of waiting when the
 * caller is that thread.
 */
#include "Connection.h"

#include <pthread.h>

namespace qiro {
namespace {

thread_local bool runningIoLoop = false;

} // namespace

Connection::Connection(UniqueFd socket, std::string peer, IoLoop::Deliver deliver, std::size_t sendQueueLimit)
    : m_peer(std::move(peer)),
      m_loop(std::make_shared<IoLoop>(std::move(socket), m_peer, std::move(deliver), sendQueueLimit))
{
}

void Connection::start()
{
    // The lambda holds its own reference to the loop, so a detached thread keeps the loop alive
    // after the Connection is destroyed.
    m_thread = std::thread([loop = m_loop] {
        runningIoLoop = true;
        loop->run();
    });
    // Named from here, so the name is in place when the connect returns.
    pthread_setname_np(m_thread.native_handle(), "qiro-io");
}

Connection::~Connection()
{
    requestStop();
    join();
}

void Connection::join()
{
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

bool onIoThread()
{
    return runningIoLoop;
}

} // namespace qiro
