#include "io/input_lines.hpp"

#include <iostream>

void MalformedLines::warn(const Line& line) {
    if (++count_ > limit) return;
    std::string message = "Warning: Skipping malformed line: ";
    const std::string_view shown = line.kept.substr(0, shown_bytes);
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            message += {'\\', 'x', hex[byte >> 4], hex[byte & 0xf]};
        } else {
            message += c;
        }
    }
    if (line.length > shown.size()) message += "... (" + std::to_string(line.length) + " bytes)";
    std::cerr << message << std::endl;
}

void MalformedLines::finish() const {
    if (count_ > limit)
        std::cerr << "Warning: Skipped " << count_ - limit << " more malformed lines" << std::endl;
}
