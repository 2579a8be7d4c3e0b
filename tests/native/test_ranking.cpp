// The 2DRank order, against a plain sort; the segments' layout of a band of rows.

#include "check.hpp"

#include "ranking/ordering.hpp"
#include "ranking/segments.hpp"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <vector>

// Every pair of permutations of five places, against a sort by (max, min, K).
void test_two_d_rank_all_small_permutations() {
    std::vector<int> K(5), Ks(5);
    std::iota(K.begin(), K.end(), 0);
    int mismatches = 0;
    do {
        std::iota(Ks.begin(), Ks.end(), 0);
        do {
            std::vector<int> order(5);
            std::iota(order.begin(), order.end(), 0);
            std::sort(order.begin(), order.end(), [&](int a, int b) {
                const auto key = [&](int i) {
                    return std::make_tuple(std::max(K[i], Ks[i]), std::min(K[i], Ks[i]), K[i]);
                };
                return key(a) < key(b);
            });
            std::vector<int> expected(5);
            for (int p = 0; p < 5; ++p) expected[static_cast<size_t>(order[static_cast<size_t>(p)])] = p;
            if (two_d_rank(K, Ks) != expected) ++mismatches;
        } while (std::next_permutation(Ks.begin(), Ks.end()));
    } while (std::next_permutation(K.begin(), K.end()));
    CHECK(mismatches == 0);
    CHECK(two_d_rank({}, {}).empty());
}

// A band's parts all walk its own rows, also those that receive no entry and hold only
// padding: a padded part of another band at row 0 would add its zeros into row 0 while
// that row's band adds its sums, on another thread.
void test_band_parts_stay_in_their_rows() {
    const NodeIndex n = 3 * segments::width;
    const NodeIndex first = 1000;
    // Segment 0 gets 3 entries (fewer than the parts), segment 1 none, segment 2 one row's worth.
    segments::Writer writer(n, {3, 0, 2}, first);
    writer.add(first, 5);
    writer.add(first + 2, 7);
    writer.add(first + 2, 9);
    writer.add(first + 4, 2 * segments::width + 1);
    writer.add(first + 7, 2 * segments::width + 3);
    const segments::Stream stream = writer.finish();
    CHECK(std::all_of(stream.part_row.begin(), stream.part_row.end(),
                      [&](NodeIndex row) { return row >= first && row <= first + 7; }));
    std::vector<double> y(static_cast<size_t>(n), 0.0), s(segments::width + 1, 1.0);
    s[segments::width] = 0.0;
    for (NodeIndex b = 0; b < 3; ++b) stream.gather(b, s.data(), y.data());
    CHECK(y[0] == 0.0 && y[first] == 1.0 && y[first + 2] == 2.0 && y[first + 4] == 1.0 && y[first + 7] == 1.0);
}

int main() {
    test_two_d_rank_all_small_permutations();
    test_band_parts_stay_in_their_rows();
    return check_summary();
}
