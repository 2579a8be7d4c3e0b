// The edge-list reader: a failing read is an error, not the end of the file; its lines end
// alike however the input is cut into reads. The links of
// from_edges: each entry read once, and the blocks its columns are sorted in, up to the
// largest node count.

#include "check.hpp"

#include "io/edgelist.hpp"
#include "io/edges.hpp"
#include "io/input_lines.hpp"
#include "runtime/callbacks.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace {

// Serves `good` bytes of a valid file, then fails as a disk would.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(size_t good) : good_(good) {}

protected:
    int_type underflow() override {
        if (served_ >= good_) throw std::runtime_error("injected read failure");
        const std::string chunk = served_ == 0 ? std::string("10\n") : std::string("1 2 1.5\n");
        line_.assign(chunk);
        served_ += line_.size();
        setg(line_.data(), line_.data(), line_.data() + line_.size());
        return traits_type::to_int_type(line_[0]);
    }

private:
    size_t good_;
    size_t served_ = 0;
    std::string line_;
};

void test_reader_read_failure_is_not_end_of_file() {
    FailingBuffer buffer(size_t{4} << 20);
    std::istream in(&buffer);
    bool thrown = false;
    try {
        read_sparse_matrix(in);
    } catch (const FileReadError& e) {
        thrown = e.error_number == EIO;
    }
    CHECK(thrown);
}

// The lines for_each_line gives for `text` when each read hands out at most `chunk` bytes, as
// (kept bytes, full length): a FIFO's writer may send a file in pieces of any size.
std::vector<std::pair<std::string, unsigned long long>> lines_of(const std::string& text, size_t chunk, size_t keep) {
    size_t at = 0;
    const auto read = [&](char* buffer, size_t n) {
        const size_t got = std::min({n, chunk, text.size() - at});
        text.copy(buffer, got, at);
        at += got;
        return got;
    };
    std::vector<std::pair<std::string, unsigned long long>> lines;
    for_each_line(read, keep, [&](const Line& line) {
        lines.emplace_back(std::string(line.kept), line.length);
        return true;
    });
    return lines;
}

void test_lines_end_at_newlines_and_lone_carriage_returns() {
    using Lines = std::vector<std::pair<std::string, unsigned long long>>;
    const struct {
        std::string text;
        Lines lines;
    } rows[] = {
        {"a\nb\n", {{"a", 1}, {"b", 1}}},
        {"a\r\nb\r\n", {{"a\r", 2}, {"b\r", 2}}},
        {"a\rb\r", {{"a", 1}, {"b", 1}}},
        {"a\r\rb", {{"a", 1}, {"", 0}, {"b", 1}}},
        {"\r\n\r\r\n\n\r", {{"\r", 1}, {"", 0}, {"\r", 1}, {"", 0}}},
        {"a\r\r\n", {{"a", 1}, {"\r", 1}}},
        // Cut at 4 bytes: a carriage return past the cut still ends the line, one before a
        // newline still counts in its length.
        {"abcdef\rghijkl\r\nxy", {{"abcd", 6}, {"ghij", 7}, {"xy", 2}}},
        {"abcd\r", {{"abcd", 4}}},
        {"abc\r\n", {{"abc\r", 4}}},
    };
    for (const auto& row : rows)
        for (const size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{1} << 20}) {
            std::string context = "chunk " + std::to_string(chunk) + ", text";
            for (const char c : row.text) context += " " + std::to_string(static_cast<int>(c));
            CHECK_CTX(lines_of(row.text, chunk, 4) == row.lines, context);
        }
}

// The interruption check runs the caller's code (a Python signal handler in the module), which
// may change the arrays: here it writes a node number far beyond the graph into the entry read
// first, and keeps doing so. The graph must be the one of the values as they were read.
int64_t* changed_entry = nullptr;
int checks = 0;
void change_entry() {
    ++checks;
    *changed_entry = 1000000000;
}

void test_edges_changed_during_the_call_are_read_once() {
    const size_t count = size_t{1} << 21;  // a few interruption checks in every pass
    std::vector<int64_t> source(count);
    std::vector<int64_t> target(count);
    for (size_t k = 0; k < count; ++k) {
        source[k] = static_cast<int64_t>(k % 1000);
        target[k] = static_cast<int64_t>(k * 7 % 1000);
    }
    const std::vector<int64_t> original = source;
    const auto build = [&](const std::vector<int64_t>& from) {
        return adjacency_from_edges(NodeArray{from.data(), NumberType::int64, count, "source"},
                                    NodeArray{target.data(), NumberType::int64, count, "target"}, nullptr, 0,
                                    std::nullopt);
    };
    const SpMat want = build(original);
    changed_entry = &source[0];
    set_interrupt_check(&change_entry);
    SpMat got;
    bool thrown = false;
    try {
        got = build(source);
    } catch (const std::exception&) {
        thrown = true;
    }
    set_interrupt_check(nullptr);
    CHECK(checks > 0);
    CHECK(!thrown);
    CHECK(got.rows() == 1000 && got.cols() == 1000 && got.nonZeros() == want.nonZeros());
    CHECK(SpMat(got - want).norm() == 0.0);
}

// Up to 2^31 - 1 columns, where the end of the last full-width block would pass the largest
// NodeIndex before it is cut to n. Building such a graph needs an 8.6 GB column array; the
// blocks alone cost nothing.
void test_column_blocks_cover_every_column_once() {
    for (const NodeIndex n : {0, 1, 1023, 1024, 1025, 1 << 20, 2145386495, 2145386496, 2147483646, 2147483647}) {
        const ColumnBlocks blocks = column_blocks(n);
        const long long width = 1LL << blocks.shift;
        const std::string context = "n = " + std::to_string(n);
        CHECK_CTX(blocks.count >= 1 && blocks.count <= 1025, context);
        long long covered = 0;
        bool in_order = true;
        for (NodeIndex b = 0; b < blocks.count; ++b) {
            const long long first = blocks.first(b);
            const long long end = blocks.end(b);
            in_order = in_order && first == covered && end >= first && end - first <= width &&
                       (b == blocks.count - 1 || end - first == width);
            covered = end;
        }
        CHECK_CTX(in_order, context);
        CHECK_CTX(covered == n, context);
    }
}

}  // namespace

int main() {
    test_reader_read_failure_is_not_end_of_file();
    test_lines_end_at_newlines_and_lone_carriage_returns();
    test_edges_changed_during_the_call_are_read_once();
    test_column_blocks_cover_every_column_once();
    return check_summary();
}
