#pragma once

// The lines of a text input, split with a bound on the memory one line takes, and the
// warnings for those that are malformed, made safe to print.

#include "runtime/callbacks.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// A line as the reader holds it: its first bytes, all of them unless the line is
// longer than the reader keeps, and its full length.
struct Line {
    std::string_view kept;
    unsigned long long length;
    bool whole() const { return kept.size() == length; }
};

// Calls on_line for each line until it returns false, keeping at most `keep` bytes of a
// line. A line ends at a newline, as std::getline splits it (a carriage return before
// the newline stays in the line), or at a carriage return that no newline follows, which
// is not part of the line: a file with the old Mac line endings reads as its lines.
// read(buffer, n) puts up to n bytes into buffer and returns how many, 0 at the end.
template <class Read, class OnLine>
void for_each_line(Read read, size_t keep, OnLine on_line) {
    std::vector<char> block(size_t{1} << 20);
    std::string partial;  // the kept part of a line that runs across blocks
    unsigned long long partial_length = 0;
    // The block ended in a carriage return, held as the partial line's last byte until
    // the next byte says whether a newline follows.
    bool carriage_return = false;
    const auto add = [&](const char* p, size_t size) {
        partial.append(p, std::min(size, keep - partial.size()));
        partial_length += size;
    };
    const auto drop_carriage_return = [&] {
        --partial_length;
        if (partial.size() > partial_length) partial.pop_back();
    };
    // The line [p, stop) after the partial one, if any.
    const auto end_line = [&](const char* p, const char* stop) {
        const auto size = static_cast<size_t>(stop - p);
        if (partial_length == 0) return on_line(Line{std::string_view(p, std::min(size, keep)), size});
        add(p, size);
        const bool go_on = on_line(Line{partial, partial_length});
        partial.clear();
        partial_length = 0;
        return go_on;
    };
    const auto find = [](const char* p, const char* end, char c) {
        const void* found = std::memchr(p, c, static_cast<size_t>(end - p));
        return found == nullptr ? end : static_cast<const char*>(found);
    };
    while (const size_t got = read(block.data(), block.size())) {
        check_interrupt();
        const char* p = block.data();
        const char* end = p + got;
        if (carriage_return) {
            carriage_return = false;
            if (*p == '\n')
                ++p;
            else
                drop_carriage_return();
            if (!end_line(p, p)) return;
        }
        // Searched again only once passed: a file without newlines is searched once per block.
        const char* newline = find(p, end, '\n');
        while (p != end) {
            if (newline < p) newline = find(p, end, '\n');
            const char* cr = find(p, newline, '\r');
            if (cr == newline || (cr + 1 == newline && newline != end)) {
                if (newline == end) {
                    add(p, static_cast<size_t>(end - p));
                    break;
                }
                if (!end_line(p, newline)) return;
                p = newline + 1;
            } else if (cr + 1 == end) {
                add(p, static_cast<size_t>(end - p));
                carriage_return = true;
                break;
            } else {
                if (!end_line(p, cr)) return;
                p = cr + 1;
            }
        }
    }
    if (carriage_return) drop_carriage_return();
    if (partial_length != 0) on_line(Line{partial, partial_length});
}

// `text`, the first bytes of something `length` bytes long, made safe to write to a
// terminal: the control characters, C0 (tab excepted), DEL and C1, as \xNN, the C1 ones
// both as raw bytes 0x80-0x9f and as their UTF-8 encodings (each of whose two bytes is
// written so); every other byte, valid UTF-8 or not, as it is. Cut after `shown` bytes
// and followed by "... (<length> bytes)" when more is left.
std::string printable(std::string_view text, unsigned long long length, size_t shown);

// Writes the malformed-line warnings: each line printable() and cut after 200 bytes, and
// after 100 warnings only a count.
class MalformedLines {
public:
    void warn(const Line& line);
    void finish() const;

private:
    static constexpr size_t shown_bytes = 200;
    static constexpr unsigned long long limit = 100;
    unsigned long long count_ = 0;
};
