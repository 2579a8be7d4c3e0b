#include "util.hpp"

#include <charconv>
#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An int as `>>` reads it, for the plain form [blanks][sign]digits of at most nine
// digits, which cannot overflow. Anything else is left to the stream.
bool fast_int(const char*& p, const char* end, int& out) {
    while (p != end && is_blank(*p)) ++p;
    const char* q = p;
    bool negative = false;
    if (q != end && (*q == '+' || *q == '-')) negative = *q++ == '-';
    const char* digits = q;
    int value = 0;
    while (q != end && is_digit(*q) && q - digits < 9) value = value * 10 + (*q++ - '0');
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
    if (!partial.empty()) on_line(std::string_view(partial));
}

using Entry = std::pair<int, double>;  // (row, value) within one column

// Orders one column by row, keeping repeats in file order; short columns, the usual
// case, by insertion.
void sort_column(std::vector<Entry>& column) {
    const auto by_row = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    if (column.size() > 32) {
        std::stable_sort(column.begin(), column.end(), by_row);
        return;
    }
    for (size_t k = 1; k < column.size(); ++k)
        for (size_t m = k; m > 0 && by_row(column[m], column[m - 1]); --m) std::swap(column[m], column[m - 1]);
}

// What setFromTriplets gives (rows sorted in each column, repeated positions added
// up in the order they came), with one scatter instead of two transpositions.
Eigen::SparseMatrix<double> assemble(const std::vector<Eigen::Triplet<double>>& triplets, int size) {
    if (triplets.size() > static_cast<size_t>(INT_MAX))
        throw std::length_error("more than 2147483647 entries");
    Eigen::SparseMatrix<double> result(size, size);
    int* outer = result.outerIndexPtr();
    for (const auto& t : triplets) ++outer[t.col() + 1];
    for (int j = 0; j < size; ++j) outer[j + 1] += outer[j];
    result.resizeNonZeros(static_cast<Eigen::Index>(triplets.size()));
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

void sum_repeated_positions(Eigen::SparseMatrix<double>& M) {
    int* outer = M.outerIndexPtr();
    int* inner = M.innerIndexPtr();
    double* values = M.valuePtr();
    std::vector<Entry> column;
    int written = 0;
    for (Eigen::Index j = 0; j < M.outerSize(); ++j) {
        const int begin = outer[j];
        const int end = outer[j + 1];
        outer[j] = written;
        column.clear();
        for (int k = begin; k < end; ++k) column.emplace_back(inner[k], values[k]);
        sort_column(column);
        for (const Entry& e : column) {
            if (written > outer[j] && inner[written - 1] == e.first) {
                values[written - 1] += e.second;
                continue;
            }
            inner[written] = e.first;
            values[written++] = e.second;
        }
    }
    outer[M.outerSize()] = written;
    M.resizeNonZeros(written);
}

bool parse_data_line_fast(std::string_view line, int& i, int& j, double& v) {
    const char* p = line.data();
    const char* end = p + line.size();
    return fast_int(p, end, i) && fast_int(p, end, j) && fast_double(p, end, v);
}

bool parse_data_line_stream(std::string_view line, int& i, int& j, double& v) {
    std::istringstream ss{std::string(line)};
    return static_cast<bool>(ss >> i >> j >> v);
}

Eigen::SparseMatrix<double> read_sparse_matrix_from_file(const std::string& filename) {
    Eigen::SparseMatrix<double> result;
    std::ifstream file(filename, std::ios::binary);
    if (!file.is_open()) {
        std::cerr << "Error: Could not open file Ostrel" << filename << std::endl;
        return result;
    }
    std::vector<Eigen::Triplet<double>> tripletList;
    bool header_read = false;
    long size = 0;
    for_each_line(file, [&](std::string_view line) {
        if (line.empty() || line[0] == '%') return true;
        if (!header_read) {
            std::istringstream ss{std::string(line)};
            if (!(ss >> size)) return false;
            if (size > INT_MAX)
                throw std::length_error("matrix size " + std::to_string(size) + " exceeds 2147483647");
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

std::pair<double, VectorXd> power_iteration(const MatrixXd& M, double tolerance, int max_iter) {
    VectorXd b = MatrixXd::Random(M.rows(), 1);
    b.normalize();
    VectorXd b_new(M.rows());
    for (int i = 0; i < max_iter; ++i) {
        b_new.noalias() = M * b;
        b_new.normalize();
        const bool converged = (b_new - b).norm() < tolerance;
        b.swap(b_new);
        if (converged) break;
    }
    const double largestEigenvalue = (b.transpose() * M * b).value();
    return {largestEigenvalue, b};
}

std::vector<int> anti_index(const std::vector<int>& index, int N) {
    if (N < 0) throw std::invalid_argument("node count must not be negative, got " + std::to_string(N));
    std::vector<bool> anti(static_cast<size_t>(N), false);
    for (int i : index) {
        if (i < 0 || i >= N)
            throw std::invalid_argument("index " + std::to_string(i) + " is not a node of a graph with " +
                                        std::to_string(N) + " nodes");
        anti[static_cast<size_t>(i)] = true;
    }
    std::vector<int> result;
    result.reserve(static_cast<size_t>(N));
    for (int i = 0; i < N; ++i)
        if (!anti[static_cast<size_t>(i)]) result.push_back(i);
    return result;
}
