#include "BackgroundThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

void yieldToTheWindow()
{
    // On Linux a nice value belongs to the thread: this one runs when a core
    // is free, and seldom takes one from the window's.
    constexpr int kNice = 10;
    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), kNice);
}
