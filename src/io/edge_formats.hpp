#pragma once

// The text formats that graphs are shared in: whitespace edge lists (SNAP, KONECT, NetworkX),
// CSV and TSV tables with a header row, and Matrix Market coordinate files. This part knows how
// a file of each format begins and how one of its data lines splits into two nodes and a
// weight; table_parser.hpp reads the lines.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

enum class EdgeFormat { snap, csv, tsv, mtx };

// "snap", "csv", "tsv" or "mtx"; nothing for any other name.
std::optional<EdgeFormat> format_named(std::string_view name);
// From the name's extension (.txt, .edges, .el, .edgelist, .snap; .csv; .tsv; .mtx, .mm; after
// a .gz, .bz2 or .xz is taken off), a Matrix Market banner on the first line winning over it;
// snap when neither tells.
EdgeFormat guess_format(std::string_view filename, std::string_view first_line);

// A fault of one line. The line's number counts from 1; text is the line as read.
struct LineFault {
    unsigned long long line = 0;
    std::string reason;
    std::string text;
};

// A fault that ends reading whatever on_error says: a bad header, a column that does not exist.
class EdgeFileError : public std::runtime_error {
public:
    explicit EdgeFileError(LineFault fault) : std::runtime_error(fault.reason), fault(std::move(fault)) {}
    LineFault fault;
};

// A column chosen by the caller: by its place from 0, or by its name in the header.
struct ColumnChoice {
    std::optional<size_t> index;
    std::optional<std::string> name;
    bool given() const { return index || name; }
};

enum class Weighting { automatic, weighted, unweighted };

struct ReadOptions {
    EdgeFormat format = EdgeFormat::snap;
    char delimiter = '\0';  // '\0': the format's own (blanks for snap)
    std::string comments = "#%";
    ColumnChoice source, target, weight;
    Weighting weighting = Weighting::automatic;
};

// How the data lines of one file split into fields, settled from its first lines.
struct LineLayout {
    char delimiter = '\0';  // '\0': runs of blanks and tabs
    bool quoted = false;    // fields in double quotes, "" for a quote inside
    std::string comments;
    size_t source = 0;
    size_t target = 1;
    std::optional<size_t> weight;
    bool dict_weight = false;  // NetworkX's "u v {'weight': w}": the weight comes from the dict
    std::string dict_key = "weight";
    size_t exact_fields = 0;  // 0: at least the chosen columns' count
    std::string fields_rule;  // what a line with the wrong count is told: "expected 3 fields, as line 4 has"
    size_t needed_fields() const;
};

// What a Matrix Market file declares before its entries.
struct MatrixMarketHeader {
    bool pattern = false;
    int mirror = 0;  // 0 general, +1 symmetric, -1 skew-symmetric: (i, j, w) brings (j, i, mirror * w)
    long long size = 0;
    unsigned long long entries = 0;
};

// Where the data lines begin and how they read. data_offset is the byte after the header
// lines, first_data_line that line's number.
struct FileLayout {
    LineLayout lines;
    std::optional<MatrixMarketHeader> matrix_market;
    size_t data_offset = 0;
    unsigned long long first_data_line = 1;
};

// Reads the header (CSV, TSV), the banner and size line (Matrix Market), or the first data line
// (snap, for the field count and whether a weight follows the nodes). Throws EdgeFileError.
FileLayout layout_of(std::string_view data, const ReadOptions& options);

// One data line split. Tokens are views into the line; quoted ones without their quotes, a
// doubled quote still doubled (unquote() takes it out).
struct SplitLine {
    static constexpr size_t kept = 8;
    std::string_view field[kept];
    bool quoted[kept] = {};
    size_t count = 0;  // every field, also those after `kept`
};

// Leading and trailing blanks, tabs and a carriage return taken off.
std::string_view trimmed(std::string_view line);
bool is_comment(std::string_view trimmed_line, const std::string& comments);
// Splits a trimmed, non-empty line. False for an unclosed quote.
bool split_line(std::string_view line, const LineLayout& layout, SplitLine& out);
std::string unquote(std::string_view quoted_text);

// An integer of int64 ([+-]digits), or a real number as C++ writes and reads them (inf, nan).
bool parse_integer(std::string_view text, long long& value);
bool parse_real(std::string_view text, double& value);
// The weight in a NetworkX attribute dict: 1.0 when it has no `key`; false when the dict or
// the value cannot be read.
bool dict_weight(std::string_view dict, const std::string& key, double& value);
