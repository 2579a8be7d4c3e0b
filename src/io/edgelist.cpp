#include "io/edgelist.hpp"

#include "runtime/callbacks.hpp"
#include "io/input_lines.hpp"
#include "graph/construction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// The longest name the system opens (PATH_MAX): a longer one is cut in the message.
constexpr size_t shown_name_bytes = 4096;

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

// A line cut at line_memory is taken only when its numbers end before the cut: the
// stream then stopped at a character, not at the end of what it was given.
bool parse_cut_line(std::string_view kept, NodeIndex& i, NodeIndex& j, double& v) {
    std::istringstream ss{std::string(kept)};
    return static_cast<bool>(ss >> i >> j >> v) && !ss.eof();
}

bool parse_header(const Line& line, long& size) {
    std::istringstream ss{std::string(line.kept)};
    return static_cast<bool>(ss >> size) && (line.whole() || !ss.eof());
}

// What setFromTriplets gives (rows sorted in each column, repeated positions added
// up in the order they came), with one scatter instead of two transpositions.
SpMat assemble(const std::vector<Eigen::Triplet<double>>& triplets, int size) {
    require_at_most_max("number of entries", static_cast<long long>(triplets.size()));
    SpMat result(size, size);
    int* outer = result.outerIndexPtr();
    InterruptPacer pacer;
    for (const auto& t : triplets) {
        ++outer[t.col() + 1];
        pacer.tick();
    }
    for (int j = 0; j < size; ++j) outer[j + 1] += outer[j];
    result.resizeNonZeros(static_cast<Eigen::Index>(triplets.size()));
    int* inner = result.innerIndexPtr();
    double* values = result.valuePtr();
    std::vector<int> next(outer, outer + size);
    for (const auto& t : triplets) {
        pacer.tick();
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

namespace {

template <class Read>
SpMat read_sparse_matrix_by(Read read) {
    SpMat result;
    std::vector<Eigen::Triplet<double>> tripletList;
    bool header_read = false;
    long size = 0;
    MalformedLines malformed;
    for_each_line(read, line_memory, [&](const Line& line) {
        if (line.length == 0 || line.kept[0] == '%') return true;
        if (!header_read) {
            if (!parse_header(line, size)) return false;
            require_at_most_max("matrix size", size);
            tripletList.reserve(static_cast<size_t>(size));  // a negative size fails here, as vector::reserve
            header_read = true;
            return true;
        }
        int i = 0;
        int j = 0;
        double v = 0.0;
        // Stream extraction decides every line the fast parser is not sure of.
        const bool parsed = line.whole() ? parse_data_line_fast(line.kept, i, j, v) ||
                                               parse_data_line_stream(line.kept, i, j, v)
                                         : parse_cut_line(line.kept, i, j, v);
        if (!parsed || i < 0 || j < 0 || i >= size || j >= size)
            malformed.warn(line);
        else
            tripletList.emplace_back(i, j, v);
        return true;
    });
    malformed.finish();
    if (!header_read) {
        std::cerr << "Error: Failed to read matrix dimensions." << std::endl;
        return result;
    }
    return assemble(tripletList, static_cast<int>(size));
}

// The file, opened for reading and closed on leaving. Waiting in open (a FIFO with no
// writer yet) or in read runs in the blocking section, so that the writer may be a
// thread of the same interpreter, and can be interrupted.
class InputFile {
public:
    explicit InputFile(const std::string& filename) : filename_(filename) {
        for (;;) {
            int error = 0;
            blocking([&] {
                fd_ = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
                error = errno;
            });
            if (fd_ >= 0 || !interrupted(error)) break;
        }
        struct stat status;
        if (fd_ >= 0 && (::fstat(fd_, &status) != 0 || S_ISDIR(status.st_mode))) close();
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { close(); }
    bool is_open() const { return fd_ >= 0; }

    size_t read(char* buffer, size_t n) {
        for (;;) {
            ssize_t got = 0;
            int error = 0;
            blocking([&] {
                got = ::read(fd_, buffer, n);
                error = errno;
            });
            if (got >= 0) return static_cast<size_t>(got);
            if (!interrupted(error)) throw FileReadError(error, filename_);
        }
    }

private:
    // A call cut short by a signal: the check, back with the interpreter's lock, throws
    // if the user asked to stop; otherwise the call is made again.
    static bool interrupted(int error) {
        if (error != EINTR) return false;
        check_interrupt();
        return true;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);  // a failing close is not reported
        fd_ = -1;
    }

    std::string filename_;
    int fd_ = -1;
};

}  // namespace

FileReadError::FileReadError(int error_number, const std::string& filename)
    : std::runtime_error(std::string(std::strerror(error_number)) + ": '" + filename + "'"),
      error_number(error_number),
      filename(filename) {}

SpMat read_sparse_matrix(std::istream& in) {
    return read_sparse_matrix_by([&in](char* buffer, size_t n) {
        in.read(buffer, static_cast<std::streamsize>(n));
        if (in.bad()) throw FileReadError(EIO, "<stream>");
        return static_cast<size_t>(in.gcount());
    });
}

SpMat read_sparse_matrix_from_file(const std::string& filename) {
    // The system would stop at the first NUL and open another file.
    if (filename.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
    InputFile file(filename);
    if (!file.is_open()) {
        std::cerr << "Error: Could not open file Ostrel" << printable(filename, filename.size(), shown_name_bytes)
                  << std::endl;
        return {};
    }
    return read_sparse_matrix_by([&file](char* buffer, size_t n) { return file.read(buffer, n); });
}
