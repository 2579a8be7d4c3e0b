#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <new>
#include <optional>
#include <string>

// An allocation refused before it was tried, because it could never fit: the message
// names the bytes needed. A std::bad_alloc, so that it surfaces as MemoryError.
class NotEnoughMemory : public std::bad_alloc {
public:
    explicit NotEnoughMemory(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The machine's physical memory in bytes (0 when the system does not say).
unsigned long long physical_memory();

// What a dense allocation is held against, in bytes.
struct MemoryReading {
    unsigned long long physical = 0;  // 0 when the system does not say
    // What can be taken now without the kernel reclaiming it from someone (or killing
    // them), when the system says.
    std::optional<unsigned long long> available;
};

// The reading from the files under `root` ("" for the system's own; tests give a fake
// tree): MemAvailable of proc/meminfo, less where the process's memory cgroup, or one
// above it, leaves less room: its limit less its usage, its page cache that can be
// dropped (inactive_file) counted as free, as MemAvailable counts it. cgroup v2
// (memory.max, memory.current) and v1 (memory.limit_in_bytes, memory.usage_in_bytes).
MemoryReading read_memory(const std::string& root = "");

// Throws NotEnoughMemory when `matrices` dense n x n double matrices, what `operation`
// holds at its peak, need more than the physical memory, or more than is available.
// Under overcommit such an allocation would succeed and the kernel would later kill
// the whole interpreter, or another process.
// Without a reading, the system's is taken, the available memory only for 64 MiB or
// more: reading it takes up to a tenth of a millisecond, a few percent of filling them.
void require_dense_memory(const char* operation, Eigen::Index n, int matrices);
void require_dense_memory(const char* operation, Eigen::Index n, int matrices, const MemoryReading& memory);
// Whether require_dense_memory lets them through.
bool dense_memory_fits(Eigen::Index n, int matrices);
bool dense_memory_fits(Eigen::Index n, int matrices, const MemoryReading& memory);

// Hands the heap's free memory back to the system. The allocator keeps what small
// blocks freed, and a phase's scratch would otherwise stay resident under the next
// phase's large blocks.
void release_free_memory();

// Uninitialised doubles on a cache line boundary, and from 2 MiB on on whole huge pages
// where the system offers them (Linux's transparent huge pages): an array read and
// written at random then takes far fewer trips to find its addresses.
class PagedBuffer {
public:
    explicit PagedBuffer(std::size_t count);
    ~PagedBuffer();
    PagedBuffer(const PagedBuffer&) = delete;
    PagedBuffer& operator=(const PagedBuffer&) = delete;
    double* data() const { return data_; }

private:
    double* data_;
};
