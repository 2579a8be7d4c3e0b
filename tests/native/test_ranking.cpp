// The 2DRank order, against a plain sort.

#include "check.hpp"

#include "ranking/ordering.hpp"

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

int main() {
    test_two_d_rank_all_small_permutations();
    return check_summary();
}
