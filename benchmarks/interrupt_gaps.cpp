// The longest stretches between two interruption checks inside the core's long calls,
// each with the functions that made the checks at its two ends: where a Ctrl-C waits.
// Built and run by benchmarks/interrupt_gaps.sh.
//   interrupt_gaps LIBRARY graph N      construction from N nodes x 10 links, then compute_PCB
//   interrupt_gaps LIBRARY reduction N  dense reduced_google_matrix to 20 nodes of N
//   interrupt_gaps LIBRARY spectra N    dense stoch_eigenvalues and stoch_eigenvectors of N nodes
#include "runtime/callbacks.hpp"
#include "graph/graph.hpp"
#include "dense/lapack.hpp"
#include "scipy_lapack.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

Clock::time_point last_check;
std::string last_site = "start";
std::map<std::string, double> longest;  // "from -> to": the longest stretch seen

// The name of a function local to its file, which the dynamic symbol table lacks, from
// the program's own symbol table by addr2line (the program is not position-independent).
std::string local_name(void* address) {
    static std::map<void*, std::string> known;
    auto found = known.find(address);
    if (found != known.end()) return found->second;
    char command[128];
    std::snprintf(command, sizeof command, "addr2line -f -e /proc/%d/exe %p", static_cast<int>(getpid()), address);
    std::string name;
    if (FILE* pipe = popen(command, "r")) {
        char line[4096];
        if (std::fgets(line, sizeof line, pipe) != nullptr) name = line;
        pclose(pipe);
    }
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return known[address] = name;
}

// The function that checked and its caller (frame 0 is record_check), by their mangled
// names: backtrace_symbols gives "program(name+offset) [address]".
std::string site() {
    void* frames[3];
    const int n = backtrace(frames, 3);
    char** names = backtrace_symbols(frames, n);
    std::string where;
    for (int i = 1; i < n; ++i) {
        const std::string frame = names[i];
        const size_t open = frame.find('('), end = frame.find_first_of("+)", open);
        std::string name = frame.substr(open + 1, end - open - 1);
        // A return address lies after its call: step back into the calling function.
        if (name.empty()) name = local_name(static_cast<char*>(frames[i]) - 1);
        where += std::string(i > 1 ? " < " : "") + name;
    }
    std::free(names);
    return where;
}

void record_check() {
    const Clock::time_point now = Clock::now();
    const std::string here = site();
    double& worst = longest[last_site + "\n      -> " + here];
    worst = std::max(worst, std::chrono::duration<double>(now - last_check).count());
    last_site = here;
    last_check = Clock::now();
}

template <class Call>
void timed(const char* name, Call call) {
    longest.clear();
    last_site = "start";
    const Clock::time_point start = last_check = Clock::now();
    call();
    record_check();  // the stretch from the last check to the end
    std::vector<std::pair<double, std::string>> stretches;
    for (const auto& [where, seconds] : longest) stretches.emplace_back(seconds, where);
    std::sort(stretches.rbegin(), stretches.rend());
    std::printf("%s: %.2f s in all; longest stretches:\n", name,
                std::chrono::duration<double>(Clock::now() - start).count());
    for (size_t i = 0; i < std::min<size_t>(5, stretches.size()); ++i)
        std::printf("  %.3f s  %s\n", stretches[i].first, stretches[i].second.c_str());
}

// Heavy-tailed in- and out-degrees, repeated links summed.
SpMat power_law(int n, int links) {
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Eigen::Triplet<double, NodeIndex>> entries;
    for (long long k = 0; k < static_cast<long long>(n) * links; ++k)
        entries.emplace_back(static_cast<int>(n * std::pow(u(gen), 2.0)) % n,
                             static_cast<int>(n * std::pow(u(gen), 2.5)) % n, 1.0);
    SpMat M(n, n);
    M.setFromTriplets(entries.begin(), entries.end());
    return M;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s LIBRARY graph|reduction|spectra N\n", argv[0]);
        return 2;
    }
    scipy_lapack::library = argv[1];
    lapack::set_loader(&scipy_lapack::load);
    set_interrupt_check(&record_check);
    const std::string what = argv[2];
    const int n = std::atoi(argv[3]);
    if (what == "graph") {
        SpMat M = power_law(n, 10);
        // Handed over as the binding hands a loaded matrix: swapped, never copied.
        const auto handed = [&M] {
            SpMat out;
            out.swap(M);
            return out;
        };
        Graph g;
        timed("Graph(A)", [&] { g = Graph(handed()); });
        timed("compute_PCB", [&] { g.compute_PCB(0.0, 30); });
    } else if (what == "reduction") {
        Graph g(power_law(n, 5));
        std::vector<int> indices(20);
        for (int i = 0; i < 20; ++i) indices[static_cast<size_t>(i)] = i;
        timed("reduced_google_matrix, dense", [&] { g.reduced_google_matrix(indices, "dense"); });
    } else if (what == "spectra") {
        Graph g(power_law(n, 5));
        timed("stoch_eigenvalues", [&] { g.stoch_eigenvalues(); });
        timed("stoch_eigenvectors", [&] { g.stoch_eigenvectors(); });
    }
    return 0;
}
