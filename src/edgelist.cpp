/*
 * Turns edge-list text into a column-compressed sparse matrix. The input is read in blocks and cut
 * into lines; the first line that is neither empty nor a % comment gives the size, and later ones
 * become triplets, read by hand-written number parsers with stream extraction as the fallback. A
 * line that neither can read, or whose indices fall outside 0..size-1, is skipped with a warning.
 * The triplets are then placed by a counting sort on the column.
 */
#include "edgelist.hpp"

#include "record.hpp"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An int as `>>` reads it, for the plain form [blanks][sign]digits of at most nine
// digits, which cannot overflow. Anything else is left to the stream.
bool fast_int(const char*& p, const char* end, int& out) {
    while (p != end && is_blank(*p)) ++p;
    // The parse runs on q, and out and p are set only on success, so a failed call has consumed at
    // most the leading blanks.
    const char* q = p;
    bool negative = false;
    if (q != end && (*q == '+' || *q == '-')) negative = *q++ == '-';
    const char* digits = q;
    int value = 0;
    while (q != end && is_digit(*q) && q - digits < 9) value = value * 10 + (*q++ - '0');
    // Nine digits reach at most 999999999, which fits a 32-bit int; a tenth digit still waiting
    // here leaves the line to the stream.
    if (q == digits || (q != end && is_digit(*q))) return false;
    out = negative ? -value : value;
    p = q;
    return true;
}

// A double as `>>` reads it: the stream collects [sign]digits[.digits][e[sign]digits]
// and hands the text to strtod; from_chars rounds the same way. Only complete
// numbers are taken here.
bool fast_double(const char*& p, const char* end, double& out) {
    while (p != end && is_blank(*p)) ++p;
    const char* q = p;
    if (q != end && (*q == '+' || *q == '-')) ++q;
    // from_chars accepts a leading minus but not a plus, so a plus is stepped over: +1.5 is
    // converted from the 1 onwards.
    const char* number = (p != end && *p == '+') ? p + 1 : p;
    const char* integral = q;
    while (q != end && is_digit(*q)) ++q;
    bool mantissa = q != integral;
    if (q != end && *q == '.') {
        const char* fraction = ++q;
        while (q != end && is_digit(*q)) ++q;
        mantissa = mantissa || q != fraction;
    }
    if (!mantissa) return false;
    if (q != end && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q != end && (*q == '+' || *q == '-')) ++q;
        const char* exponent = q;
        while (q != end && is_digit(*q)) ++q;
        if (q == exponent) return false;
    }
    // A number outside double's range, such as 1e999, comes back as an error here and is left to
    // the stream.
    const auto [stop, error] = std::from_chars(number, q, out);
    if (error != std::errc() || stop != q) return false;
    p = q;
    return true;
}

// Calls on_line for each line as std::getline splits the file, until it returns false.
template <class OnLine>
void for_each_line(std::istream& in, OnLine on_line) {
    std::vector<char> block(size_t{1} << 20);
    std::string partial;
    while (in) {
        // A short last read puts the stream in a failed state, but gcount still covers its bytes,
        // and they are handled before the loop tests the stream again.
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const char* p = block.data();
        const char* end = p + in.gcount();
        while (p != end) {
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (newline == nullptr) {
                partial.append(p, end);
                break;
            }
            bool go_on;
            if (partial.empty()) {
                go_on = on_line(std::string_view(p, static_cast<size_t>(newline - p)));
            } else {
                partial.append(p, newline);
                go_on = on_line(std::string_view(partial));
                partial.clear();
            }
            if (!go_on) return;
            p = newline + 1;
        }
    }
    // A last line with no newline is still delivered, while a file ending in a newline yields no
    // extra empty line.
    if (!partial.empty()) on_line(std::string_view(partial));
}

// What setFromTriplets gives (rows sorted in each column, repeated positions added
// up in the order they came), with one scatter instead of two transpositions.
SpMat assemble(const std::vector<Eigen::Triplet<double>>& triplets, int size) {
    require_at_most_max("number of entries", static_cast<long long>(triplets.size()));
    SpMat result(size, size);
    int* outer = result.outerIndexPtr();
    // Counts go one slot to the right so that the running sum turns them into column starts:
    // columns 0, 2, 0 with size 3 give 0 2 0 1, then 0 2 2 3, and the triplets land at positions
    // 0, 2 and 1.
    for (const auto& t : triplets) ++outer[t.col() + 1];
    for (int j = 0; j < size; ++j) outer[j + 1] += outer[j];
    result.resizeNonZeros(static_cast<Eigen::Index>(triplets.size()));
    // These pointers are taken after resizeNonZeros because it may reallocate both arrays.
    int* inner = result.innerIndexPtr();
    double* values = result.valuePtr();
    std::vector<int> next(outer, outer + size);
    for (const auto& t : triplets) {
        const int pos = next[static_cast<size_t>(t.col())]++;
        inner[pos] = t.row();
        values[pos] = t.value();
    }
    sum_repeated_positions(result);
    return result;
}

}  // namespace

bool parse_data_line_fast(std::string_view line, NodeIndex& i, NodeIndex& j, double& v) {
    const char* p = line.data();
    const char* end = p + line.size();
    return fast_int(p, end, i) && fast_int(p, end, j) && fast_double(p, end, v);
}

bool parse_data_line_stream(std::string_view line, NodeIndex& i, NodeIndex& j, double& v) {
    std::istringstream ss{std::string(line)};
    return static_cast<bool>(ss >> i >> j >> v);
}

SpMat read_sparse_matrix(std::istream& in) {
    SpMat result;
    std::vector<Eigen::Triplet<double>> tripletList;
    bool header_read = false;
    long size = 0;
    for_each_line(in, [&](std::string_view line) {
        if (line.empty() || line[0] == '%') return true;
        if (!header_read) {
            std::istringstream ss{std::string(line)};
            // Only the first number of the header is used. Returning false ends the reading with
            // header_read still false, which leads to the error message below and an empty matrix.
            if (!(ss >> size)) return false;
            require_at_most_max("matrix size", size);
            tripletList.reserve(static_cast<size_t>(size));  // a negative size fails here, as vector::reserve
            header_read = true;
            return true;
        }
        int i = 0;
        int j = 0;
        double v = 0.0;
        // Stream extraction decides every line the fast parser is not sure of.
        const bool parsed = parse_data_line_fast(line, i, j, v) || parse_data_line_stream(line, i, j, v);
        if (!parsed || i < 0 || j < 0 || i >= size || j >= size)
            std::cerr << "Warning: Skipping malformed line: " << line << std::endl;
        else
            tripletList.emplace_back(i, j, v);
        return true;
    });
    if (!header_read) {
        std::cerr << "Error: Failed to read matrix dimensions." << std::endl;
        return result;
    }
    return assemble(tripletList, static_cast<int>(size));
}

SpMat read_sparse_matrix_from_file(const std::string& filename) {
    std::ifstream file(filename, std::ios::binary);
    if (!file.is_open()) {
        std::cerr << "Error: Could not open file Ostrel" << filename << std::endl;
        return {};
    }
    return read_sparse_matrix(file);
}
