#pragma once

// Process-wide settings of the C library's heap, applied first thing by
// both front ends.
//
// The plan's checks and the installation's syncs run on many short-lived
// threads, and glibc gives each new thread a heap arena of its own whose
// pages stay with the process; with a dozen threads that is several
// megabytes of resident memory for the few small buffers they allocate.
// Two arenas serve them as fast.
//
// The plan's lists and the journal in memory grow to several megabytes by
// doubling. By default glibc raises its threshold for giving large blocks
// their own mapping to the size of the largest one freed, so the later
// doublings come from the heap, where each leaves the block before it as
// a hole: about ten megabytes at 100,000 files. With a fixed threshold
// every large block has its own mapping, grows in place and goes back to
// the system when freed; the heap is trimmed only past a few megabytes of
// free space at its top, so that small buffers freed and taken again do
// not fault their pages in each time.
class HeapSettings
{
public:
    static void apply();
};
