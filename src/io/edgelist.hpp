#pragma once

#include "graph/types.hpp"

#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>

// A read that failed part way through a file, with the system's error number: the
// binding raises it as OSError naming the file, as Python's own reading would.
class FileReadError : public std::runtime_error {
public:
    FileReadError(int error_number, const std::string& filename);
    int error_number;
    std::string filename;
};

// The edge-list format: a header line giving the matrix size, then one "row col value"
// line per entry; empty lines and lines beginning with '%' are skipped. A line is
// kept in memory up to its first `line_memory` bytes only: a longer one is read from
// that part, and counts as malformed (or as no header) unless its numbers end in it.
// A line ends at a newline or at a carriage return that no newline follows. Malformed
// lines, and the name of a file that cannot be opened, are echoed with control bytes
// escaped and cut (lines after 200 bytes, names after 4096); after 100 malformed lines
// one closing line counts the rest.
constexpr size_t line_memory = size_t{1} << 20;
SpMat read_sparse_matrix(std::istream& in);
SpMat read_sparse_matrix_from_file(const std::string& filename);

// The two ways the reader takes a data line apart: `_stream` is formatted stream
// extraction of an int, an int and a double; `_fast` gives the same answer for the
// lines it accepts and false for any it is not sure of. Exposed so tests can hold
// them to that.
bool parse_data_line_fast(std::string_view line, NodeIndex& i, NodeIndex& j, double& v);
bool parse_data_line_stream(std::string_view line, NodeIndex& i, NodeIndex& j, double& v);
