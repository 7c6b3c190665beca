#pragma once

#include <cstddef>
#include <functional>

// Lets go of something large on a thread of its own: freeing a gigabyte gives
// a few hundred thousand pages back to the kernel, a fifth of a second that
// the window should not wait for. `release` runs soon, in order with the
// others, and may hold what it frees by value.
void releaseBeside(std::function<void()> release);

// Gives the pages of [data, data + size) back to the kernel a few megabytes at
// a time, for memory about to be freed that nothing reads any more. Unmapping
// a gigabyte in one call holds the process's memory map for tens of
// milliseconds, and the window's own small unmaps wait behind it; after this
// the unmap has nothing left to free.
void releasePages(const void *data, std::size_t size);
