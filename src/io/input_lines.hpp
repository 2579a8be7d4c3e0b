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

// Calls on_line for each line as std::getline splits the input, until it returns
// false, keeping at most `keep` bytes of a line. read(buffer, n) puts up to n bytes
// into buffer and returns how many, 0 at the end of the input.
template <class Read, class OnLine>
void for_each_line(Read read, size_t keep, OnLine on_line) {
    std::vector<char> block(size_t{1} << 20);
    std::string partial;  // the kept part of a line that runs across blocks
    unsigned long long partial_length = 0;
    while (const size_t got = read(block.data(), block.size())) {
        check_interrupt();
        const char* p = block.data();
        const char* end = p + got;
        while (p != end) {
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char* stop = newline == nullptr ? end : newline;
            const auto size = static_cast<size_t>(stop - p);
            bool go_on;
            if (partial_length == 0 && newline != nullptr) {
                go_on = on_line(Line{std::string_view(p, std::min(size, keep)), size});
            } else {
                partial.append(p, std::min(size, keep - partial.size()));
                partial_length += size;
                if (newline == nullptr) break;
                go_on = on_line(Line{partial, partial_length});
                partial.clear();
                partial_length = 0;
            }
            if (!go_on) return;
            p = newline + 1;
        }
    }
    if (partial_length != 0) on_line(Line{partial, partial_length});
}

// Writes the malformed-line warnings: bytes below 0x20 (tab excepted) and 0x7f as
// \xNN, lines cut after 200 bytes, and after 100 warnings only a count.
class MalformedLines {
public:
    void warn(const Line& line);
    void finish() const;

private:
    static constexpr size_t shown_bytes = 200;
    static constexpr unsigned long long limit = 100;
    unsigned long long count_ = 0;
};
