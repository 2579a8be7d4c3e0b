#include "graph/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace {

std::string decimal(unsigned __int128 value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

unsigned __int128 dense_bytes(Eigen::Index n, int matrices) {
    const auto side = static_cast<unsigned __int128>(n);
    return side * side * sizeof(double) * static_cast<unsigned>(matrices);
}

// The figure `needed` bytes exceed, and which: the physical memory first, as the one
// that no waiting changes.
std::optional<std::pair<unsigned long long, const char*>> exceeded(unsigned __int128 needed,
                                                                   const MemoryReading& memory) {
    if (memory.physical != 0 && needed > memory.physical) return std::pair(memory.physical, "physical memory");
    if (memory.available && needed > *memory.available) return std::pair(*memory.available, "available memory");
    return std::nullopt;
}

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number the text starts with ("max", a cgroup without a limit, is none).
std::optional<unsigned long long> number(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

std::optional<unsigned long long> number_in(const std::string& path) {
    const auto text = read_text(path);
    return text ? number(*text) : std::nullopt;
}

// The number of the line "<name>: <number> kB" of meminfo, or "<name> <number>" of memory.stat.
std::optional<unsigned long long> field(std::string_view text, std::string_view name) {
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.size() > name.size() && line.substr(0, name.size()) == name &&
            (line[name.size()] == ':' || line[name.size()] == ' '))
            return number(line.substr(name.size() + 1));
    }
    return std::nullopt;
}

// The files of one cgroup hierarchy that hold a memory limit.
struct Hierarchy {
    std::string mount;
    const char* limit;
    const char* usage;
    const char* inactive_file;  // its name in memory.stat
};

// The least room any memory cgroup of the process leaves, from its own up to the root
// of each hierarchy: a parent's limit holds for its children too. None without a limit
// below the physical memory (v1 writes "none" as 2^63 less a page).
std::optional<unsigned long long> cgroup_room(const std::string& root, unsigned long long physical) {
    const auto cgroups = read_text(root + "/proc/self/cgroup");
    if (!cgroups) return std::nullopt;
    std::optional<unsigned long long> room;
    std::istringstream lines(*cgroups);
    for (std::string line; std::getline(lines, line);) {
        // "<id>:<controllers>:<path>"; v2 is id 0 with no controllers.
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string id = line.substr(0, first);
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        Hierarchy files;
        if (id == "0" && controllers == ",,")
            files = {root + "/sys/fs/cgroup", "memory.max", "memory.current", "inactive_file"};
        else if (controllers.find(",memory,") != std::string::npos)
            files = {root + "/sys/fs/cgroup/memory", "memory.limit_in_bytes", "memory.usage_in_bytes",
                     "total_inactive_file"};
        else
            continue;
        // A path the mount does not show (a container's own cgroup mounted as the root)
        // has no files: the levels above it, the mount's root last, still count.
        for (std::string path = line.substr(second + 1);;) {
            const std::string folder = files.mount + (path == "/" ? "" : path) + "/";
            const auto limit = number_in(folder + files.limit);
            if (limit && (physical == 0 || *limit < physical)) {
                const unsigned long long usage = number_in(folder + files.usage).value_or(0);
                const auto stat = read_text(folder + "memory.stat");
                const unsigned long long cache = stat ? field(*stat, files.inactive_file).value_or(0) : 0;
                const unsigned long long used = usage - std::min(usage, cache);
                const unsigned long long left = *limit - std::min(*limit, used);
                room = room ? std::min(*room, left) : left;
            }
            const size_t slash = path.rfind('/');
            if (path.empty() || path == "/" || slash == std::string::npos) break;
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
    return room;
}

}  // namespace

unsigned long long physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
}

namespace {

MemoryReading memory_for(unsigned __int128 needed) {
    constexpr unsigned long long unread_below = 64ULL << 20;
    if (needed < unread_below) return MemoryReading{physical_memory(), std::nullopt};
    return read_memory();
}

}  // namespace

MemoryReading read_memory(const std::string& root) {
    MemoryReading reading;
    reading.physical = physical_memory();
    if (const auto meminfo = read_text(root + "/proc/meminfo"))
        if (const auto kilobytes = field(*meminfo, "MemAvailable")) reading.available = *kilobytes * 1024;
    if (const auto room = cgroup_room(root, reading.physical))
        reading.available = reading.available ? std::min(*reading.available, *room) : *room;
    return reading;
}

void require_dense_memory(const char* operation, Eigen::Index n, int matrices, const MemoryReading& memory) {
    const unsigned __int128 needed = dense_bytes(n, matrices);
    const auto limit = exceeded(needed, memory);
    if (!limit) return;
    const std::string size = std::to_string(n);
    throw NotEnoughMemory(std::string(operation) + " needs " + decimal(needed) + " bytes for " +
                          std::to_string(matrices) + " dense " + size + " x " + size +
                          (matrices == 1 ? " matrix" : " matrices") + ", more than the " +
                          std::to_string(limit->first) + " bytes of " + limit->second);
}

bool dense_memory_fits(Eigen::Index n, int matrices, const MemoryReading& memory) {
    return !exceeded(dense_bytes(n, matrices), memory);
}

void require_dense_memory(const char* operation, Eigen::Index n, int matrices) {
    require_dense_memory(operation, n, matrices, memory_for(dense_bytes(n, matrices)));
}

bool dense_memory_fits(Eigen::Index n, int matrices) {
    return dense_memory_fits(n, matrices, memory_for(dense_bytes(n, matrices)));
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
