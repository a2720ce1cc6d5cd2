// Counts the heap allocations made on the calling thread: allocation_count.cpp replaces the C
// allocator's entry points in the benchmark binary that links it, so that C++ (operator new
// calls malloc), our bridge and zenoh (Rust's allocator calls malloc or posix_memalign) are all
// counted. Linked only into the benchmarks that report allocations per call.
#pragma once

#include <cstdint>

namespace korvo::bench {

// Allocations (malloc, calloc, realloc, aligned allocations) made so far on this thread.
std::uint64_t ThreadAllocations();

}  // namespace korvo::bench
