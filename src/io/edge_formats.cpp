#include "io/edge_formats.hpp"

#include "graph/types.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The line that starts at pos, without its newline, and where the next one starts.
std::string_view line_at(std::string_view data, size_t pos, size_t& next) {
    const size_t newline = data.find('\n', pos);
    next = newline == std::string_view::npos ? data.size() : newline + 1;
    return data.substr(pos, (newline == std::string_view::npos ? data.size() : newline) - pos);
}

bool is_matrix_market_banner(std::string_view line) { return lowered(line.substr(0, 14)) == "%%matrixmarket"; }

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        if (i > start) out.emplace_back(line.substr(start, i - start));
    }
    return out;
}

[[noreturn]] void fail(unsigned long long line, std::string reason, std::string_view text) {
    throw EdgeFileError(LineFault{line, std::move(reason), std::string(text.substr(0, 1000))});
}

// The lines before the first data line, walked by the header readers.
struct Cursor {
    std::string_view data;
    size_t pos = 0;
    unsigned long long number = 0;  // of the line last read

    // The next line that is neither blank nor a comment; false at the end.
    bool next_data(const std::string& comments, std::string_view& line, size_t& start) {
        while (pos < data.size()) {
            start = pos;
            line = line_at(data, pos, pos);
            ++number;
            const std::string_view kept = trimmed(line);
            if (!kept.empty() && !is_comment(kept, comments)) {
                line = kept;
                return true;
            }
        }
        return false;
    }
};

MatrixMarketHeader matrix_market_header(Cursor& cursor) {
    MatrixMarketHeader header;
    size_t start = 0;
    const std::string_view banner = line_at(cursor.data, 0, cursor.pos);
    cursor.number = 1;
    const std::vector<std::string> w = words(lowered(trimmed(banner)));
    if (!is_matrix_market_banner(banner) || w.size() != 5 || w[1] != "matrix")
        fail(1, "expected the banner %%MatrixMarket matrix coordinate <field> <symmetry>", banner);
    if (w[2] != "coordinate")
        fail(1, "'" + w[2] + "' is not the coordinate format, the only one that lists links", banner);
    if (w[3] != "real" && w[3] != "integer" && w[3] != "pattern")
        fail(1, "'" + w[3] + "' entries are no weights: real, integer or pattern ones are", banner);
    if (w[4] == "general")
        header.mirror = 0;
    else if (w[4] == "symmetric")
        header.mirror = 1;
    else if (w[4] == "skew-symmetric")
        header.mirror = -1;
    else
        fail(1, "symmetry '" + w[4] + "' is not general, symmetric or skew-symmetric", banner);
    header.pattern = w[3] == "pattern";
    std::string_view size_line;
    if (!cursor.next_data("%", size_line, start)) fail(cursor.number, "the file ends before its size line", "");
    SplitLine fields;
    LineLayout blanks;
    long long rows = 0;
    long long columns = 0;
    long long entries = 0;
    if (!split_line(size_line, blanks, fields) || fields.count != 3 || !parse_integer(fields.field[0], rows) ||
        !parse_integer(fields.field[1], columns) || !parse_integer(fields.field[2], entries) || rows < 0 ||
        columns < 0 || entries < 0)
        fail(cursor.number, "expected the size line 'rows columns entries'", size_line);
    if (rows != columns)
        fail(cursor.number,
             "the matrix is " + std::to_string(rows) + " x " + std::to_string(columns) +
                 ", not square: its rows and columns are not the same nodes",
             size_line);
    if (rows > max_nodes) fail(cursor.number, "more than " + std::to_string(max_nodes) + " nodes", size_line);
    header.size = rows;
    header.entries = static_cast<unsigned long long>(entries);
    return header;
}

std::string header_names(const SplitLine& header) {
    std::string out;
    for (size_t k = 0; k < std::min(header.count, SplitLine::kept); ++k)
        out += (k ? ", '" : "'") + unquote(header.field[k]) + "'";
    return out;
}

size_t column_of(const ColumnChoice& choice, const char* what, const SplitLine* header, size_t width,
                 unsigned long long header_line, std::string_view header_text) {
    if (choice.index) {
        if (width != 0 && *choice.index >= width)
            fail(header_line,
                 std::string(what) + "=" + std::to_string(*choice.index) + ", but the header has " +
                     std::to_string(width) + " columns",
                 header_text);
        return *choice.index;
    }
    if (header == nullptr)
        throw std::invalid_argument(std::string(what) + "='" + *choice.name +
                                    "': columns have names only in CSV and TSV files; give its place from 0");
    for (size_t k = 0; k < std::min(header->count, SplitLine::kept); ++k)
        if (unquote(header->field[k]) == *choice.name) return k;
    fail(header_line,
         std::string("no column '") + *choice.name + "' for " + what + " in the header " + header_names(*header),
         header_text);
}

// The first data line with the layout's field count, within the first lines; at the end or
// beyond them, nothing.
bool sample_line(Cursor cursor, const ReadOptions& options, const LineLayout& layout, size_t fields, SplitLine& sample,
                 unsigned long long& number) {
    std::string_view line;
    size_t start = 0;
    for (int tries = 0; tries < 1000 && cursor.next_data(options.comments, line, start); ++tries) {
        if (split_line(line, layout, sample) && (fields == 0 || sample.count == fields)) {
            number = cursor.number;
            return true;
        }
    }
    return false;
}

// A chosen weight column; else the third, where the caller wants one or, by default, where the
// sample line holds a number there.
void choose_weight(const ReadOptions& options, LineLayout& layout, const SplitLine* header, size_t width,
                   unsigned long long header_line, std::string_view header_text, const SplitLine* sample) {
    if (options.weight.given()) {
        layout.weight = column_of(options.weight, "weight", header, width, header_line, header_text);
        return;
    }
    constexpr size_t third = 2;
    if (options.weighting == Weighting::unweighted || layout.source == third || layout.target == third) return;
    double w = 0.0;
    if (options.weighting == Weighting::weighted ||
        (sample != nullptr && sample->count > third && parse_real(sample->field[third], w)))
        layout.weight = third;
}

void table_layout(Cursor& cursor, const ReadOptions& options, FileLayout& file) {
    LineLayout& layout = file.lines;
    layout.delimiter = options.delimiter ? options.delimiter : options.format == EdgeFormat::csv ? ',' : '\t';
    layout.quoted = true;
    std::string_view header_text;
    size_t start = 0;
    if (!cursor.next_data(options.comments, header_text, start)) {
        file.data_offset = cursor.data.size();
        return;
    }
    const unsigned long long header_line = cursor.number;
    SplitLine header;
    if (!split_line(header_text, layout, header)) fail(header_line, "a quote is not closed", header_text);
    const size_t width = header.count;
    if (width < 2)
        fail(header_line, "the header has " + std::to_string(width) + " column; a table of links needs two",
             header_text);
    layout.exact_fields = width;
    layout.fields_rule =
        "expected " + std::to_string(width) + " fields, as the header (line " + std::to_string(header_line) + ") has";
    if (options.source.given())
        layout.source = column_of(options.source, "source", &header, width, header_line, header_text);
    if (options.target.given())
        layout.target = column_of(options.target, "target", &header, width, header_line, header_text);
    file.data_offset = cursor.pos;
    file.first_data_line = cursor.number + 1;
    SplitLine sample;
    unsigned long long number = 0;
    const bool sampled = sample_line(cursor, options, layout, width, sample, number);
    if (!options.weight.given() && options.weighting == Weighting::weighted && width < 3)
        fail(header_line, "weighted=True, but the header has only two columns", header_text);
    choose_weight(options, layout, &header, width, header_line, header_text, sampled ? &sample : nullptr);
}

void edge_list_layout(Cursor& cursor, const ReadOptions& options, FileLayout& file) {
    LineLayout& layout = file.lines;
    layout.delimiter = options.delimiter;
    // A weight named in an edge list is a key of NetworkX's attribute dicts.
    const bool key = options.weight.name.has_value();
    if (key && (options.source.given() || options.target.given()))
        throw std::invalid_argument("weight='" + *options.weight.name +
                                    "' names a key of NetworkX's attribute dicts, which follow the first two fields: "
                                    "source and target cannot be chosen with it");
    if (key) layout.dict_key = *options.weight.name;
    const bool chosen = options.source.given() || options.target.given() || options.weight.index ||
                        options.weighting == Weighting::unweighted;
    if (options.source.given()) layout.source = column_of(options.source, "source", nullptr, 0, 0, "");
    if (options.target.given()) layout.target = column_of(options.target, "target", nullptr, 0, 0, "");
    file.data_offset = cursor.pos;
    file.first_data_line = cursor.number + 1;
    SplitLine sample;
    unsigned long long number = 0;
    if (chosen) {
        const bool sampled = sample_line(cursor, options, layout, 0, sample, number);
        choose_weight(options, layout, nullptr, 0, 0, "", sampled ? &sample : nullptr);
        return;
    }
    // Two or three fields, as the first line that has two or three: a file's lines all alike.
    Cursor probe = cursor;
    std::string_view line;
    size_t start = 0;
    for (int tries = 0; tries < 1000 && probe.next_data(options.comments, line, start); ++tries) {
        if (!split_line(line, layout, sample) || (sample.count != 2 && sample.count != 3)) continue;
        layout.exact_fields = sample.count;
        layout.fields_rule =
            "expected " + std::to_string(sample.count) + " fields, as line " + std::to_string(probe.number) + " has";
        break;
    }
    if (layout.exact_fields == 0) {
        layout.exact_fields = 2;  // no line tells: every line is bad
        layout.fields_rule = "expected 2 or 3 fields (source target [weight])";
        return;
    }
    if (layout.exact_fields == 3 && !sample.field[2].empty() && sample.field[2][0] == '{') {
        layout.dict_weight = true;
        return;
    }
    if (key)
        fail(file.first_data_line,
             "weight='" + layout.dict_key + "' names a key of NetworkX's attribute dicts, but the lines hold none", "");
    if (layout.exact_fields == 3) {
        layout.weight = 2;
        return;
    }
    if (options.weighting == Weighting::weighted)
        fail(file.first_data_line, "weighted=True, but the lines hold no weight", "");
}

}  // namespace

size_t LineLayout::needed_fields() const {
    size_t needed = std::max(source, target) + 1;
    if (weight) needed = std::max(needed, *weight + 1);
    return needed;
}

std::optional<EdgeFormat> format_named(std::string_view name) {
    if (name == "snap") return EdgeFormat::snap;
    if (name == "csv") return EdgeFormat::csv;
    if (name == "tsv") return EdgeFormat::tsv;
    if (name == "mtx") return EdgeFormat::mtx;
    return std::nullopt;
}

EdgeFormat guess_format(std::string_view filename, std::string_view first_line) {
    if (is_matrix_market_banner(first_line)) return EdgeFormat::mtx;
    std::string name = lowered(filename);
    for (const char* packed : {".gz", ".bz2", ".xz"})
        if (ends_with(name, packed)) name.resize(name.size() - std::strlen(packed));
    if (ends_with(name, ".csv")) return EdgeFormat::csv;
    if (ends_with(name, ".tsv")) return EdgeFormat::tsv;
    if (ends_with(name, ".mtx") || ends_with(name, ".mm")) return EdgeFormat::mtx;
    return EdgeFormat::snap;
}

FileLayout layout_of(std::string_view data, const ReadOptions& options) {
    FileLayout file;
    Cursor cursor{data};
    if (options.format == EdgeFormat::mtx) {
        if (options.source.given() || options.target.given() || options.weight.given())
            throw std::invalid_argument("a Matrix Market entry is always 'row column [value]': no columns to choose");
        const MatrixMarketHeader header = matrix_market_header(cursor);
        file.matrix_market = header;
        file.lines.exact_fields = header.pattern ? 2 : 3;
        file.lines.fields_rule = header.pattern ? "expected 2 fields (row column) in a pattern matrix"
                                                : "expected 3 fields (row column value)";
        file.lines.comments = "%";
        if (!header.pattern && options.weighting != Weighting::unweighted) file.lines.weight = 2;
        file.data_offset = cursor.pos;
        file.first_data_line = cursor.number + 1;
        return file;
    }
    file.lines.comments = options.comments;
    if (options.format == EdgeFormat::snap)
        edge_list_layout(cursor, options, file);
    else
        table_layout(cursor, options, file);
    return file;
}

std::string_view trimmed(std::string_view line) {
    size_t begin = 0;
    size_t end = line.size();
    while (begin < end && is_blank(line[begin])) ++begin;
    while (end > begin && is_blank(line[end - 1])) --end;
    return line.substr(begin, end - begin);
}

bool is_comment(std::string_view line, const std::string& comments) {
    return comments.find(line[0]) != std::string::npos;
}

bool split_line(std::string_view line, const LineLayout& layout, SplitLine& out) {
    out.count = 0;
    const char* p = line.data();
    const char* end = p + line.size();
    const auto keep = [&out](const char* begin, const char* stop, bool quoted) {
        if (out.count < SplitLine::kept) {
            out.field[out.count] = std::string_view(begin, static_cast<size_t>(stop - begin));
            out.quoted[out.count] = quoted;
        }
        ++out.count;
    };
    if (layout.delimiter == '\0') {
        while (p != end) {
            while (p != end && is_blank(*p)) ++p;
            if (p == end) break;
            if (layout.comments.find(*p) != std::string::npos) break;  // "1 2 # note"
            if (*p == '{') {  // a NetworkX attribute dict runs to the end, blanks and all
                keep(p, end, false);
                break;
            }
            const char* start = p;
            while (p != end && !is_blank(*p)) ++p;
            keep(start, p, false);
        }
        return true;
    }
    const char delimiter = layout.delimiter;
    const auto is_padding = [delimiter](char c) { return c != delimiter && is_blank(c); };
    for (;;) {
        while (p != end && is_padding(*p)) ++p;
        if (layout.quoted && p != end && *p == '"') {
            const char* start = ++p;
            for (;;) {
                p = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
                if (p == nullptr) return false;
                if (p + 1 != end && p[1] == '"') {
                    p += 2;
                    continue;
                }
                break;
            }
            keep(start, p, true);
            ++p;
            while (p != end && is_padding(*p)) ++p;
            if (p != end && *p != delimiter) return false;
        } else {
            const char* start = p;
            while (p != end && *p != delimiter) ++p;
            const char* stop = p;
            while (stop != start && is_padding(stop[-1])) --stop;
            keep(start, stop, false);
        }
        if (p == end) return true;
        ++p;  // the delimiter
    }
}

std::string unquote(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') ++i;
    }
    return out;
}

namespace {

// The characters from_chars reads: after one leading '+', which it does not take, and never
// '+' then '-'. Nothing where none are left.
std::optional<std::pair<const char*, const char*>> number_span(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    if (p != end && *p == '+') {
        ++p;
        if (p != end && *p == '-') return std::nullopt;
    }
    if (p == end) return std::nullopt;
    return std::pair{p, end};
}

}  // namespace

bool parse_integer(std::string_view text, long long& value) {
    const auto span = number_span(text);
    if (!span) return false;
    const auto [stop, error] = std::from_chars(span->first, span->second, value);
    return error == std::errc() && stop == span->second;
}

bool parse_real(std::string_view text, double& value) {
    const auto span = number_span(text);
    if (!span) return false;
    const auto [stop, error] = std::from_chars(span->first, span->second, value);
    // Out of range: from_chars leaves value as it was, where the number is a huge or tiny one.
    if (error == std::errc::result_out_of_range && stop == span->second) {
        value = std::strtod(std::string(text).c_str(), nullptr);
        return true;
    }
    return error == std::errc() && stop == span->second;
}

bool dict_weight(std::string_view dict, const std::string& key, double& value) {
    if (dict.size() < 2 || dict.front() != '{' || dict.back() != '}') return false;
    for (const char quote : {'\'', '"'}) {
        const std::string quoted = quote + key + quote;
        size_t at = dict.find(quoted);
        if (at == std::string_view::npos) continue;
        at += quoted.size();
        while (at < dict.size() && is_blank(dict[at])) ++at;
        if (at == dict.size() || dict[at] != ':') return false;
        ++at;
        size_t stop = at;
        while (stop < dict.size() && dict[stop] != ',' && dict[stop] != '}') ++stop;
        return parse_real(trimmed(dict.substr(at, stop - at)), value);
    }
    value = 1.0;
    return true;
}
