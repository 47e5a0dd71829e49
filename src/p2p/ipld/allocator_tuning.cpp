#include "p2p/ipld/allocator_tuning.hpp"

#include <malloc.h>

namespace p2p::ipld {

void tune_allocator() noexcept {
#ifdef M_MMAP_THRESHOLD
  ::mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

void release_free_memory() noexcept {
#ifdef M_MMAP_THRESHOLD
  ::malloc_trim(0);
#endif
}

}  // namespace p2p::ipld
