#include "graph/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

std::string decimal(unsigned __int128 value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

}  // namespace

unsigned long long physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
}

void require_dense_memory(const char* operation, Eigen::Index n, int matrices) {
    const unsigned long long available = physical_memory();
    const auto side = static_cast<unsigned __int128>(n);
    const unsigned __int128 needed = side * side * sizeof(double) * static_cast<unsigned>(matrices);
    if (available == 0 || needed <= available) return;
    const std::string size = std::to_string(n);
    throw NotEnoughMemory(std::string(operation) + " needs " + decimal(needed) + " bytes for " +
                          std::to_string(matrices) + " dense " + size + " x " + size +
                          (matrices == 1 ? " matrix" : " matrices") + ", more than the " +
                          std::to_string(available) + " bytes of physical memory");
}

void release_free_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

PagedBuffer::PagedBuffer(std::size_t count) {
    constexpr std::size_t line = 64, huge_page = std::size_t{2} << 20;
    const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(double);
    const std::size_t alignment = bytes < huge_page ? line : huge_page;
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    data_ = static_cast<double*>(std::aligned_alloc(alignment, rounded));
    if (data_ == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (alignment == huge_page) madvise(data_, rounded, MADV_HUGEPAGE);  // a hint; refused, small pages stay
#endif
}

PagedBuffer::~PagedBuffer() { std::free(data_); }
