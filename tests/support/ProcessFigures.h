// Figures of this process from /proc, to see what the code under test holds.
#pragma once

#include <QtGlobal>

namespace ProcessFigures {

// Resident memory in bytes, now and at its highest so far; -1 when /proc
// cannot tell.
qint64 residentBytes();
qint64 peakResidentBytes();
// Sets the peak back to what is resident now, to see what one step takes.
bool resetPeak();

// Open file descriptors and threads of this process.
int openDescriptors();
int threads();

// CPU time the calling thread has used, in microseconds: what its work costs,
// apart from the time it waits for a core.
qint64 threadCpuMicroseconds();

} // namespace ProcessFigures
