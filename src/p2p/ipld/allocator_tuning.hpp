#pragma once
// Memory allocator settings for a process that moves many block-sized buffers.
//
// A file moves as blocks of up to a few hundred KiB, each copied through several freshly
// allocated buffers. By default glibc maps every buffer of that size from the kernel and unmaps
// it when freed, so each one is faulted in page by page again, which costs more than the
// transfer itself. Buffers of that size are instead kept and reused from the heap.

namespace p2p::ipld {

/// Keeps buffers below 8 MiB on the heap for reuse, and up to 64 MiB of freed heap in the
/// process. Process-wide: programs that move blocks call it once at start. Idempotent.
void tune_allocator() noexcept;

/// Hands the heap's free memory back to the system (after a transfer let its blocks go, say).
void release_free_memory() noexcept;

}  // namespace p2p::ipld
