// Figures of this test process from /proc, to see what the library holds.
#pragma once

#include <QtGlobal>

namespace ProcessFigures {

// Resident memory in bytes, or -1 when /proc cannot tell.
qint64 residentBytes();

// Open file descriptors of this process.
int openDescriptors();

} // namespace ProcessFigures
