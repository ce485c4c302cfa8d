#pragma once

// Process-wide settings of the C library's heap, applied first thing by
// both front ends.
//
// The plan's checks and the installation's syncs run on many short-lived
// threads, and glibc gives each new thread a heap arena of its own whose
// pages stay with the process; with a dozen threads that is several
// megabytes of resident memory for the few small buffers they allocate.
// Two arenas serve them as fast.
class HeapSettings
{
public:
    static void apply();
};
