// The triplet constructor: later values replace earlier ones, stored zeros stay, the
// normalised matrices of a worked example, and what it rejects. The memory check before
// dense calls, against readings given to it and read from fake /proc and cgroup files.

#include "check.hpp"

#include "graph/graph.hpp"
#include "graph/memory.hpp"

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- triplet constructor

using U = std::vector<uint32_t>;
using D = std::vector<double>;

void test_triplets_later_value_replaces() {
    Graph g(U{0, 1, 0}, U{1, 0, 1}, D{1.5, 4.0, 2.5}, 3);
    CHECK(g.N == 3);
    CHECK(g.A.rows() == 3 && g.A.cols() == 3);
    CHECK(g.A.isCompressed());
    CHECK(g.A.nonZeros() == 2);
    CHECK(g.A.coeff(0, 1) == 2.5);
    CHECK(g.A.coeff(1, 0) == 4.0);
    CHECK((g.is_dangling == std::vector<bool>{false, false, true}));
    CHECK(close(g.V, VectorXd::Constant(3, 1.0 / 3), 0.0));
    CHECK(g.alpha == 0.85);
}

void test_triplets_keep_stored_zero() {
    // Column 0 holds a stored zero beside a 3.0; column 1 holds only a stored zero.
    Graph g(U{1, 2, 0}, U{0, 0, 1}, D{0.0, 3.0, 0.0}, 3);
    CHECK(g.A.nonZeros() == 3);
    CHECK((g.is_dangling == std::vector<bool>{false, true, true}));
    CHECK(g.semiS.nonZeros() == 2);
    bool zero_kept = false;
    for (SpMat::InnerIterator it(g.semiS, 0); it; ++it)
        if (it.row() == 1 && it.value() == 0.0) zero_kept = true;
    CHECK(zero_kept);
    CHECK(g.semiS.coeff(2, 0) == 1.0);
}

void test_triplets_worked_example() {
    Graph g(U{1, 2, 2}, U{0, 0, 1}, D{2.0, 2.0, 1.0}, 3);
    MatrixXd S(3, 3);
    S << 0.0, 0.0, 0.0, 0.5, 0.0, 0.0, 0.5, 1.0, 0.0;
    MatrixXd ST(3, 3);
    ST << 0.0, 1.0, 2.0 / 3, 0.0, 0.0, 1.0 / 3, 0.0, 0.0, 0.0;
    CHECK(MatrixXd(g.semiS) == S);
    CHECK(MatrixXd(g.semiS_T) == ST);
}

void test_triplets_reject() {
    CHECK_INVALID(Graph(U{3}, U{0}, D{1.0}, 3));
    CHECK_INVALID(Graph(U{0}, U{3}, D{1.0}, 3));
    CHECK_INVALID(Graph(U{0, 1}, U{0, UINT32_MAX}, D{1.0, 1.0}, 3));
    CHECK_INVALID(Graph(U{0}, U{0}, D{1.0}, 0));
    CHECK_INVALID(Graph(U{0}, U{0, 1}, D{1.0, 1.0}, 3));
    CHECK_INVALID(Graph(U{0, 1}, U{1}, D{1.0, 1.0}, 3));
    CHECK_INVALID(Graph(U{}, U{}, D{}, 2147483648u));
    CHECK_INVALID(Graph(U{}, U{}, D{}, UINT32_MAX));
}

void test_triplets_longer_index_vectors() {
    // Only the first value.size() positions are read.
    Graph g(U{1, 7}, U{0, 9}, D{1.0}, 2);
    CHECK(g.A.nonZeros() == 1);
    CHECK(g.A.coeff(1, 0) == 1.0);
}

// ---------------------------------------------------------------- memory check

// What require_dense_memory says for n x n matrices against a reading: "" when it lets
// them through.
std::string refusal(Eigen::Index n, int matrices, const MemoryReading& memory) {
    try {
        require_dense_memory("google_matrix", n, matrices, memory);
    } catch (const NotEnoughMemory& e) {
        CHECK_CTX(!dense_memory_fits(n, matrices, memory), e.what());
        return e.what();
    }
    CHECK_CTX(dense_memory_fits(n, matrices, memory), "n = " + std::to_string(n));
    return "";
}

void test_dense_memory_held_against_available_memory() {
    constexpr unsigned long long GB = 1000000000ULL;
    // 8 n^2 bytes: just over 2 GB for n = 15812, 20 GB for n = 50000.
    const std::string two = "google_matrix needs 2000154752 bytes for 1 dense 15812 x 15812 matrix, more than the ";
    struct Row {
        MemoryReading memory;
        Eigen::Index n;
        std::string refused;
    };
    const std::vector<Row> rows = {
        {{10 * GB, 1 * GB}, 15812, two + "1000000000 bytes of available memory"},
        {{10 * GB, 3 * GB}, 15812, ""},
        {{10 * GB, 2000154752ULL}, 15812, ""},  // exactly all of it
        {{10 * GB, 2000154751ULL}, 15812, two + "2000154751 bytes of available memory"},
        // Beyond the physical memory that is what is named, whatever is available.
        {{10 * GB, 1 * GB},
         50000,
         "google_matrix needs 20000000000 bytes for 1 dense 50000 x 50000 matrix, more than the 10000000000 bytes "
         "of physical memory"},
        {{10 * GB, std::nullopt}, 15812, ""},  // not known: the physical memory alone
        {{0, std::nullopt}, 50000, ""},        // nothing known: no check
        {{0, 1 * GB}, 15812, two + "1000000000 bytes of available memory"},
        {{10 * GB, 0},
         1,
         "google_matrix needs 8 bytes for 1 dense 1 x 1 matrix, more than the 0 bytes of available memory"},
        {{10 * GB, 0}, 0, ""},
    };
    for (const Row& row : rows) {
        const std::string said = refusal(row.n, 1, row.memory);
        CHECK_CTX(said == row.refused, said);
    }
    CHECK(refusal(15812, 4, {10 * GB, 7 * GB}).find("needs 8000619008 bytes for 4 dense 15812 x 15812 matrices") !=
          std::string::npos);
}

// A fake root holding the files read_memory reads.
class FakeRoot {
public:
    FakeRoot() {
        char name[] = "/tmp/quavel-memory-XXXXXX";
        CHECK(mkdtemp(name) != nullptr);
        root_ = name;
    }
    ~FakeRoot() { std::filesystem::remove_all(root_); }
    FakeRoot(const FakeRoot&) = delete;
    FakeRoot& operator=(const FakeRoot&) = delete;
    const FakeRoot& file(const std::string& path, const std::string& text) const {
        const std::filesystem::path full = root_ + path;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full) << text;
        return *this;
    }
    MemoryReading read() const { return read_memory(root_); }

private:
    std::string root_;
};

constexpr unsigned long long MiB = 1ULL << 20;

std::string meminfo(unsigned long long available_kb) {
    return "MemTotal:       24678064 kB\nMemFree:         9000000 kB\nMemAvailable:   " + std::to_string(available_kb) +
           " kB\nBuffers:          100000 kB\n";
}

void test_memory_read_from_meminfo_and_cgroups() {
    {
        const FakeRoot none;
        CHECK(!none.read().available);
        CHECK(none.read().physical == physical_memory());
    }
    {
        FakeRoot root;
        root.file("/proc/meminfo", meminfo(8 * 1024 * 1024));
        CHECK(root.read().available == 8 * 1024 * MiB);
    }
    {
        // cgroup v2: the parent's limit is the lower one; dropped cache counts as free.
        FakeRoot root;
        root.file("/proc/meminfo", meminfo(8 * 1024 * 1024))
            .file("/proc/self/cgroup", "0::/job/step\n")
            .file("/sys/fs/cgroup/job/step/memory.max", "max\n")
            .file("/sys/fs/cgroup/job/step/memory.current", "100\n")
            .file("/sys/fs/cgroup/job/memory.max", std::to_string(3000 * MiB) + "\n")
            .file("/sys/fs/cgroup/job/memory.current", std::to_string(2000 * MiB) + "\n")
            .file("/sys/fs/cgroup/job/memory.stat",
                  "anon 1000\nfile 700\nactive_file 1\ninactive_file " + std::to_string(500 * MiB) + "\n");
        CHECK(root.read().available == 1500 * MiB);
    }
    {
        // cgroup v1, beside a v2 line without a limit; its usage above the limit leaves nothing.
        FakeRoot root;
        root.file("/proc/meminfo", meminfo(8 * 1024 * 1024))
            .file("/proc/self/cgroup", "5:cpu,cpuacct:/job\n4:memory:/job\n0::/\n")
            .file("/sys/fs/cgroup/memory/job/memory.limit_in_bytes", std::to_string(1000 * MiB) + "\n")
            .file("/sys/fs/cgroup/memory/job/memory.usage_in_bytes", std::to_string(1200 * MiB) + "\n")
            .file("/sys/fs/cgroup/memory/job/memory.stat",
                  "inactive_file 1\ntotal_inactive_file " + std::to_string(100 * MiB) + "\n");
        CHECK(root.read().available == 0ULL);
    }
    {
        // v1 without a limit writes 2^63 less a page; MemAvailable decides.
        FakeRoot root;
        root.file("/proc/meminfo", meminfo(4 * 1024))
            .file("/proc/self/cgroup", "4:memory:/job\n")
            .file("/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "9223372036854771712\n")
            .file("/sys/fs/cgroup/memory/job/memory.usage_in_bytes", "0\n");
        CHECK(root.read().available == 4 * MiB);
    }
    {
        // A container's own cgroup mounted as the root: the path it is listed under is not
        // there, the mount's root counts. No meminfo: the cgroup alone.
        FakeRoot root;
        root.file("/proc/self/cgroup", "0::/docker/0123abc\n")
            .file("/sys/fs/cgroup/memory.max", std::to_string(512 * MiB) + "\n")
            .file("/sys/fs/cgroup/memory.current", std::to_string(12 * MiB) + "\n");
        CHECK(root.read().available == 500 * MiB);
    }
}

}  // namespace

int main() {
    test_triplets_later_value_replaces();
    test_triplets_keep_stored_zero();
    test_triplets_worked_example();
    test_triplets_reject();
    test_triplets_longer_index_vectors();
    test_dense_memory_held_against_available_memory();
    test_memory_read_from_meminfo_and_cgroups();
    return check_summary();
}
