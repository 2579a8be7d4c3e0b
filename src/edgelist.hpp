#pragma once

#include "common.hpp"

#include <istream>
#include <string>
#include <string_view>

// The edge-list format: a header line giving the matrix size, then one "row col value"
// line per entry; empty lines and lines beginning with '%' are skipped.
SpMat read_sparse_matrix(std::istream& in);
SpMat read_sparse_matrix_from_file(const std::string& filename);

// The two ways the reader takes a data line apart: `_stream` is formatted stream
// extraction of an int, an int and a double; `_fast` gives the same answer for the
// lines it accepts and false for any it is not sure of. Exposed so tests can hold
// them to that.
bool parse_data_line_fast(std::string_view line, NodeIndex& i, NodeIndex& j, double& v);
bool parse_data_line_stream(std::string_view line, NodeIndex& i, NodeIndex& j, double& v);
