#pragma once

#include "graph/types.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The layout of a RankCache's entries. The columns (in the cache's numbering) are cut
// into segments of `width` nodes (512 KiB of x, well inside L2), so that the random
// reads of a segment's slice of x stay in cache. Within a segment the entries are
// ordered by row and split into `parts` parts of equal length, stored interleaved: a
// product walks the parts side by side, so that the additions into one long row do not
// each wait for the previous one.
//
// An entry is 32 bits: the column within the segment, and the step from the row of the
// previous entry of its part. Steps beyond max_step go through entries that read the
// segment's zero slot, one past its last column; so do the entries that pad the
// shorter parts of a segment.
namespace segments {

constexpr int parts = 8;
constexpr NodeIndex width = 0xFFFF;
constexpr int step_shift = 16;
constexpr uint32_t column_mask = 0xFFFF;
constexpr NodeIndex max_step = 0xFFFF;

inline NodeIndex count(NodeIndex n) {
    return static_cast<NodeIndex>((static_cast<long long>(n) + width - 1) / width);
}
inline NodeIndex end(NodeIndex segment, NodeIndex n) { return std::min(n, (segment + 1) * width); }

// Where segment b's slice of the work vector begins: the slices lie one after the
// other, each followed by its zero slot.
inline std::ptrdiff_t slice(NodeIndex b) { return static_cast<std::ptrdiff_t>(b) * (width + 1); }

// The entries, segment after segment.
struct Stream {
    std::vector<uint32_t> entries;
    std::vector<std::size_t> start;   // where each segment begins in entries, and the end
    std::vector<NodeIndex> part_row;  // the first row of each part of each segment

    NodeIndex segments() const { return static_cast<NodeIndex>(start.size()) - 1; }
    std::size_t bytes() const;
    // y[row] += s[column] over segment b, s being the segment's slice of the work vector.
    void gather(NodeIndex b, const double* s, double* y) const;
    // s[column] += x[row]: the same walk for the transposed product.
    void scatter(NodeIndex b, double* s, const double* x) const;
};

// Lays out the segments from their entries, handed over row by row: each part is
// filled in a buffer of its own, then the parts of a segment are interleaved.
class Writer {
public:
    // n nodes; entries[b]: how many stored entries segment b receives; the rows added are
    // first_row or later. A part that receives no entry walks from first_row, so that its
    // padding adds its zeros into a row of the band's own, which no other band writes.
    Writer(NodeIndex n, const std::vector<NodeIndex>& entries, NodeIndex first_row);

    // Entries come in increasing order of row; column is in the cache's numbering.
    void add(NodeIndex row, NodeIndex column);
    // Pads the parts shorter than the longest of their segment.
    Stream finish();

private:
    struct Segment {
        NodeIndex part_length;
        NodeIndex filled;
        NodeIndex next_part;  // entries the segment holds when its next part begins
        int part;
        NodeIndex last_row;
    };

    NodeIndex zero_slot(NodeIndex b) const { return end(b, n_) - b * width; }

    NodeIndex n_;
    std::vector<Segment> segments_;
    std::vector<std::vector<uint32_t>> part_;
    std::vector<NodeIndex> part_row_;
};

}  // namespace segments
