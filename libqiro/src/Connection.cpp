#include "Connection.h"

#include <pthread.h>

namespace qiro {
namespace {

thread_local bool runningIoLoop = false;

} // namespace

Connection::Connection(UniqueFd socket, std::string peer, IoLoop::Deliver deliver, std::size_t sendQueueLimit)
    : peer_(std::move(peer)),
      loop_(std::make_shared<IoLoop>(std::move(socket), peer_, std::move(deliver), sendQueueLimit))
{
}

void Connection::start()
{
    thread_ = std::thread([loop = loop_] {
        runningIoLoop = true;
        loop->run();
    });
    // Named from here, so the name is in place when the connect returns.
    pthread_setname_np(thread_.native_handle(), "qiro-io");
}

Connection::~Connection()
{
    requestStop();
    join();
}

void Connection::join()
{
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

bool onIoThread()
{
    return runningIoLoop;
}

} // namespace qiro
