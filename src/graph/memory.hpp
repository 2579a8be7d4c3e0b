#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <new>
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

// Throws NotEnoughMemory when `matrices` dense n x n double matrices, what `operation`
// holds at its peak, need more than the physical memory. Under overcommit such an
// allocation would succeed and the kernel would later kill the whole interpreter.
void require_dense_memory(const char* operation, Eigen::Index n, int matrices);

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
