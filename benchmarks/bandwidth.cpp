// STREAM-like read bandwidth: threads sum disjoint slices of one array far larger than the L3.
//   bandwidth [--mib M] [--passes P] THREADS...
// Prints one line per thread count: "read threads=T mib=M best_gbps=X median_gbps=Y".
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The sums are kept, or the reads could be optimised away.
volatile std::uint64_t checksum;

// Integer sums vectorise without -ffast-math; several accumulators hide the add latency.
std::uint64_t sum_slice(const std::uint64_t* begin, const std::uint64_t* end) {
  std::uint64_t a = 0, b = 0, c = 0, d = 0;
  for (; begin + 4 <= end; begin += 4) {
    a += begin[0];
    b += begin[1];
    c += begin[2];
    d += begin[3];
  }
  for (; begin < end; ++begin) a += *begin;
  return a + b + c + d;
}

template <class Work>
void run_sliced(std::size_t count, unsigned threads, Work work) {
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) {
    const std::size_t lo = count * t / threads, hi = count * (t + 1) / threads;
    pool.emplace_back([=] { work(t, lo, hi); });
  }
  for (auto& th : pool) th.join();
}

// Each thread first touches the slice it later reads, so that its pages are mapped by that thread.
void fill(std::uint64_t* data, std::size_t count, unsigned threads) {
  run_sliced(count, threads, [data](unsigned, std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) data[i] = i;
  });
}

double pass_seconds(const std::uint64_t* data, std::size_t count, unsigned threads, std::uint64_t& sink) {
  std::vector<std::uint64_t> partial(threads * 8);  // one cache line apart: no false sharing
  const auto start = Clock::now();
  run_sliced(count, threads, [&](unsigned t, std::size_t lo, std::size_t hi) {
    partial[t * 8] = sum_slice(data + lo, data + hi);
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (unsigned t = 0; t < threads; ++t) sink += partial[t * 8];
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 2048;
  int passes = 10;
  std::vector<unsigned> thread_counts;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--mib") && i + 1 < argc) {
      mib = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--passes") && i + 1 < argc) {
      passes = std::atoi(argv[++i]);
    } else {
      thread_counts.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
    }
  }
  if (thread_counts.empty()) thread_counts.push_back(1);
  const unsigned most = *std::max_element(thread_counts.begin(), thread_counts.end());
  if (mib == 0 || passes < 1 || most == 0) {
    std::fprintf(stderr, "usage: bandwidth [--mib M] [--passes P] THREADS...\n");
    return 2;
  }

  const std::size_t count = mib * (std::size_t{1} << 20) / sizeof(std::uint64_t);
  std::unique_ptr<std::uint64_t[]> data(new std::uint64_t[count]);
  fill(data.get(), count, most);

  std::uint64_t sink = 0;
  for (unsigned threads : thread_counts) {
    pass_seconds(data.get(), count, threads, sink);  // warm-up
    std::vector<double> rates;
    for (int p = 0; p < passes; ++p) {
      rates.push_back(count * sizeof(std::uint64_t) / pass_seconds(data.get(), count, threads, sink) / 1e9);
    }
    std::sort(rates.begin(), rates.end());
    std::printf("read threads=%u mib=%zu best_gbps=%.2f median_gbps=%.2f\n", threads, mib, rates.back(),
                rates[rates.size() / 2]);
  }
  checksum = sink;
  return 0;
}
