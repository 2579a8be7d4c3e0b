#include "memory.hpp"

#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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
