#pragma once

#include <functional>

// Lets go of something large on a thread of its own: freeing a gigabyte gives
// a few hundred thousand pages back to the kernel, a fifth of a second that
// the window should not wait for. `release` runs soon, in order with the
// others, and may hold what it frees by value.
void releaseBeside(std::function<void()> release);
