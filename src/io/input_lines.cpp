#include "io/input_lines.hpp"

#include <algorithm>
#include <iostream>
#include <string>

namespace {

// The length of the UTF-8 character that starts at p, or 0 when none does (RFC 3629: no
// overlong forms, surrogates or code points above U+10FFFF).
size_t utf8_length(const unsigned char* p, const unsigned char* end) {
    size_t n = 0;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (*p < 0x80) return 1;
    if (*p >= 0xc2 && *p <= 0xdf) {
        n = 2;
    } else if (*p >= 0xe0 && *p <= 0xef) {
        n = 3;
        if (*p == 0xe0) low = 0xa0;
        if (*p == 0xed) high = 0x9f;
    } else if (*p >= 0xf0 && *p <= 0xf4) {
        n = 4;
        if (*p == 0xf0) low = 0x90;
        if (*p == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (static_cast<size_t>(end - p) < n || p[1] < low || p[1] > high) return 0;
    for (size_t k = 2; k < n; ++k)
        if (p[k] < 0x80 || p[k] > 0xbf) return 0;
    return n;
}

void escape(std::string& out, unsigned char byte) {
    static const char hex[] = "0123456789abcdef";
    out += {'\\', 'x', hex[byte >> 4], hex[byte & 0xf]};
}

}  // namespace

std::string printable(std::string_view text, unsigned long long length, size_t shown) {
    const std::string_view kept = text.substr(0, shown);
    const auto* bytes = reinterpret_cast<const unsigned char*>(kept.data());
    const unsigned char* end = bytes + kept.size();
    std::string out;
    out.reserve(kept.size());
    for (const unsigned char* p = bytes; p != end;) {
        const size_t n = utf8_length(p, end);
        const size_t step = std::max<size_t>(n, 1);  // a byte of no character stands alone
        if (n == 1 && ((*p < 0x20 && *p != '\t') || *p == 0x7f)) {
            escape(out, *p);
        } else if (n == 0 && *p <= 0x9f) {
            escape(out, *p);  // C1 to a terminal that takes 8-bit controls
        } else if (n == 2 && p[0] == 0xc2 && p[1] <= 0x9f) {
            escape(out, p[0]);
            escape(out, p[1]);
        } else {
            out.append(reinterpret_cast<const char*>(p), step);
        }
        p += step;
    }
    if (length > kept.size()) out += "... (" + std::to_string(length) + " bytes)";
    return out;
}

void MalformedLines::warn(const Line& line) {
    if (++count_ > limit) return;
    std::cerr << "Warning: Skipping malformed line: " << printable(line.kept, line.length, shown_bytes) << std::endl;
}

void MalformedLines::finish() const {
    if (count_ > limit)
        std::cerr << "Warning: Skipped " << count_ - limit << " more malformed lines" << std::endl;
}
