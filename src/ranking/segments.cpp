#include "ranking/segments.hpp"

#include "runtime/callbacks.hpp"

namespace segments {

namespace {

uint32_t entry(NodeIndex step, NodeIndex column) {
    return (static_cast<uint32_t>(step) << step_shift) | static_cast<uint32_t>(column);
}

}  // namespace

std::size_t Stream::bytes() const {
    return entries.capacity() * sizeof(uint32_t) + start.capacity() * sizeof(std::size_t) +
           part_row.capacity() * sizeof(NodeIndex);
}

void Stream::gather(NodeIndex b, const double* s, double* y) const {
    double* row[parts];
    for (int q = 0; q < parts; ++q) row[q] = y + part_row[static_cast<size_t>(b * parts + q)];
    const uint32_t* e = entries.data() + start[static_cast<size_t>(b)];
    const uint32_t* last = entries.data() + start[static_cast<size_t>(b) + 1];
    for (; e != last; e += parts)
        for (int q = 0; q < parts; ++q) {
            row[q] += e[q] >> step_shift;
            *row[q] += s[e[q] & column_mask];
        }
}

void Stream::scatter(NodeIndex b, double* s, const double* x) const {
    const double* row[parts];
    for (int q = 0; q < parts; ++q) row[q] = x + part_row[static_cast<size_t>(b * parts + q)];
    const uint32_t* e = entries.data() + start[static_cast<size_t>(b)];
    const uint32_t* last = entries.data() + start[static_cast<size_t>(b) + 1];
    for (; e != last; e += parts)
        for (int q = 0; q < parts; ++q) {
            row[q] += e[q] >> step_shift;
            s[e[q] & column_mask] += *row[q];
        }
}

Writer::Writer(NodeIndex n, const std::vector<NodeIndex>& entries, NodeIndex first_row) : n_(n) {
    segments_.reserve(entries.size());
    for (const NodeIndex entries_of_segment : entries) {
        const NodeIndex length = std::max<NodeIndex>(1, (entries_of_segment + parts - 1) / parts);
        segments_.push_back({length, 0, 0, -1, 0});
        for (int q = 0; q < parts; ++q) part_.emplace_back().reserve(static_cast<size_t>(length));
    }
    part_row_.assign(segments_.size() * parts, first_row);
}

void Writer::add(NodeIndex row, NodeIndex column) {
    const NodeIndex b = column / width;
    Segment& s = segments_[static_cast<size_t>(b)];
    if (s.filled++ == s.next_part) {
        ++s.part;
        s.next_part += s.part_length;
        s.last_row = row;
        part_row_[static_cast<size_t>(b * parts + s.part)] = row;
    }
    std::vector<uint32_t>& out = part_[static_cast<size_t>(b * parts + s.part)];
    NodeIndex step = row - s.last_row;
    for (; step > max_step; step -= max_step) out.push_back(entry(max_step, zero_slot(b)));
    out.push_back(entry(step, column - b * width));
    s.last_row = row;
}

Stream Writer::finish() {
    Stream stream;
    stream.start.assign(segments_.size() + 1, 0);
    for (size_t b = 0; b < segments_.size(); ++b) {
        size_t longest = 0;
        for (int q = 0; q < parts; ++q) longest = std::max(longest, part_[b * parts + q].size());
        stream.start[b + 1] = stream.start[b] + longest * parts;
    }
    stream.entries.resize(stream.start.back());
    for (size_t b = 0; b < segments_.size(); ++b) {
        const uint32_t pad = entry(0, zero_slot(static_cast<NodeIndex>(b)));
        const size_t length = (stream.start[b + 1] - stream.start[b]) / parts;
        for (int q = 0; q < parts; ++q) {
            std::vector<uint32_t>& in = part_[b * parts + q];
            uint32_t* out = stream.entries.data() + stream.start[b] + q;
            for (size_t t = 0; t < length; ++t) out[t * parts] = t < in.size() ? in[t] : pad;
            std::vector<uint32_t>().swap(in);
            check_interrupt();
        }
    }
    stream.part_row.swap(part_row_);
    return stream;
}

}  // namespace segments
