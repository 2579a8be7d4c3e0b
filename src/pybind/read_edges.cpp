#include "io/edge_formats.hpp"
#include "io/edges.hpp"
#include "io/table_parser.hpp"
#include "runtime/callbacks.hpp"
#include "bindings.hpp"
#include "docstrings.hpp"  // generated from quavel.pyi
#include "labels.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace py = pybind11;

// read_edges: the field's file formats, read by the core's table parser from the whole text in
// memory: a plain file mapped, a compressed one decompressed by Python's own modules.

namespace {

constexpr size_t read_block = size_t{1} << 23;

// The text of the file and what keeps it alive: an mmap or a bytearray.
struct Text {
    py::object owner = py::none();
    std::string_view data;

    void release() {
        data = {};
        if (!owner.is_none() && py::hasattr(owner, "close")) owner.attr("close")();
        owner = py::none();
    }
};

std::string_view view_of(const py::object& buffer) {
    const py::buffer_info info = py::buffer(buffer).request();
    return {static_cast<const char*>(info.ptr), static_cast<size_t>(info.size)};
}

unsigned long long lines_in(const py::bytearray& text) {
    const std::string_view data = view_of(text);
    return static_cast<unsigned long long>(std::count(data.begin(), data.end(), '\n'));
}

[[noreturn]] void refuse_data(const std::string& name, const char* kind, py::error_already_set& e) {
    py::raise_from(e, PyExc_ValueError,
                   (name + ": not valid " + kind + " data (" + py::str(e.value()).cast<std::string>() + ")").c_str());
    throw py::error_already_set();
}

// Everything a (decompressing) stream gives, read in blocks, with a check for Ctrl-C after each.
py::bytearray read_all(const py::object& stream, const std::string& name, const char* kind) {
    py::bytearray text;
    for (;;) {
        check_interrupt();
        py::object block;
        try {
            block = stream.attr("read")(read_block);
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_EOFError))
                throw py::value_error(name + ", line " + std::to_string(lines_in(text) + 1) + ": the " + kind +
                                      " data ends before its end marker: the file is cut short");
            const bool data_fault =
                kind != std::string("plain") &&
                ((e.matches(PyExc_OSError) && e.value().attr("errno").is_none()) || !e.matches(PyExc_OSError)) &&
                !quavel_detail::must_propagate(e);
            if (data_fault) refuse_data(name, kind, e);
            throw;
        }
        if (py::len(block) == 0) return text;
        text.attr("extend")(block);
    }
}

Text read_text(const py::object& path, const std::string& name) {
    const py::module_ builtins = py::module_::import("builtins");
    const py::module_ os = py::module_::import("os");
    py::object file = builtins.attr("open")(path, "rb");
    Text text;
    try {
        const py::bytes head = file.attr("peek")(6);
        const std::string magic = head.cast<std::string>();
        const auto starts = [&magic](std::string_view signature) {
            return magic.compare(0, signature.size(), signature) == 0;
        };
        py::object stream = py::none();
        const char* kind = "plain";
        if (starts("\x1f\x8b")) {
            stream = py::module_::import("gzip").attr("GzipFile")(py::arg("fileobj") = file, py::arg("mode") = "rb");
            kind = "gzip";
        } else if (starts("BZh")) {
            stream = py::module_::import("bz2").attr("BZ2File")(file);
            kind = "bzip2";
        } else if (starts(std::string_view("\xfd"
                                           "7zXZ\0",
                                           6))) {
            stream = py::module_::import("lzma").attr("LZMAFile")(file);
            kind = "xz";
        }
        if (stream.is_none()) {
            const py::object status = os.attr("fstat")(file.attr("fileno")());
            const bool regular = py::module_::import("stat").attr("S_ISREG")(status.attr("st_mode")).cast<bool>();
            if (regular && status.attr("st_size").cast<long long>() > 0) {
                const py::module_ mmap = py::module_::import("mmap");
                text.owner = mmap.attr("mmap")(file.attr("fileno")(), 0, py::arg("access") = mmap.attr("ACCESS_READ"));
            } else {
                text.owner = read_all(file, name, kind);
            }
        } else {
            text.owner = read_all(stream, name, kind);
        }
        text.data = view_of(text.owner);
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();  // a map stays valid after its file is closed
    return text;
}

// The line as a message shows it: escaped, at most 80 characters.
std::string shown_line(const std::string& text) {
    py::object line = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace"));
    if (!line) throw py::error_already_set();
    if (py::len(line) > 80) line = line.attr("__getitem__")(py::slice(0, 77, 1)) + py::str("...");
    return py::repr(line).cast<std::string>();
}

std::string fault_text(const std::string& name, const LineFault& fault) {
    std::string message = name;
    if (fault.line != 0) message += ", line " + std::to_string(fault.line);
    message += ": " + fault.reason;
    if (!fault.text.empty()) message += ": " + shown_line(fault.text);
    return message;
}

std::string type_name(const py::handle& value) {
    return py::str(py::type::of(value).attr("__name__")).cast<std::string>();
}

// A str argument, or TypeError naming it.
std::string text_of(const py::object& value, const char* what) {
    if (!PyUnicode_Check(value.ptr()))
        throw py::type_error(std::string(what) + " must be a str or None, got " + type_name(value));
    return value.cast<std::string>();
}

ColumnChoice column_choice(const py::object& value, const char* what) {
    ColumnChoice choice;
    if (value.is_none()) return choice;
    if (PyUnicode_Check(value.ptr())) {
        choice.name = value.cast<std::string>();
    } else if (PyIndex_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
        const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
        if (!number) throw py::error_already_set();
        int overflow = 0;
        const long long index = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
        if (overflow > 0)
            throw py::value_error(std::string(what) + " = " + py::str(number).cast<std::string>() + " is no column");
        if (index < 0 || overflow < 0)
            throw py::value_error(std::string(what) + " must be a column name or a place from 0, got " +
                                  py::str(number).cast<std::string>());
        choice.index = static_cast<size_t>(index);
    } else {
        throw py::type_error(std::string(what) + " must be a column name (str) or a place from 0 (int), got " +
                             type_name(value));
    }
    return choice;
}

std::optional<bool> tristate(const py::object& value, const char* what) {
    if (value.is_none()) return std::nullopt;
    if (!PyBool_Check(value.ptr()))
        throw py::type_error(std::string(what) + " must be True, False or None, got " +
                             py::repr(value).cast<std::string>());
    return value.cast<bool>();
}

ReadOptions read_options(const py::object& delimiter, const py::object& source, const py::object& target,
                         const py::object& weight, const py::object& weighted, const py::object& comments) {
    ReadOptions options;
    if (!delimiter.is_none()) {
        const std::string text = text_of(delimiter, "delimiter");
        if (text.size() != 1 || text == "\n" || text == "\"")
            throw py::value_error("delimiter must be one character (not a newline or a quote), got " +
                                  py::repr(delimiter).cast<std::string>());
        options.delimiter = text[0];
    }
    options.comments = comments.is_none() ? std::string() : text_of(comments, "comments");
    options.source = column_choice(source, "source");
    options.target = column_choice(target, "target");
    options.weight = column_choice(weight, "weight");
    const std::optional<bool> w = tristate(weighted, "weighted");
    options.weighting = !w ? Weighting::automatic : *w ? Weighting::weighted : Weighting::unweighted;
    if (options.weighting == Weighting::unweighted && options.weight.given())
        throw py::value_error("weight names a column, but weighted=False");
    return options;
}

py::array read_only(py::array array) {
    array.attr("setflags")(py::arg("write") = false);
    return array;
}

py::object labels_of(const LinkTable& table) {
    if (!table.named) {
        py::array_t<long long> ids(static_cast<py::ssize_t>(table.ids.size()));
        std::copy(table.ids.begin(), table.ids.end(), ids.mutable_data());
        return read_only(ids);
    }
    // Filled in place: np.array over a list of them would be one call of a tenth of a second
    // per million names, deaf to Ctrl-C.
    py::array names = py::module_::import("numpy").attr("empty")(table.names.size(), py::arg("dtype") = "object");
    auto** items = static_cast<PyObject**>(names.mutable_data());
    InterruptPacer pacer(1 << 16);
    for (size_t k = 0; k < table.names.size(); ++k) {
        pacer.tick();
        const std::string& name = table.names[k];
        PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape");
        if (text == nullptr) throw py::error_already_set();
        PyObject* none = items[k];
        items[k] = text;
        Py_XDECREF(none);
    }
    return read_only(names);
}

quavel_labels::LabelledGraph graph_of(LinkTable table, bool relabel) {
    py::object labels = relabel ? labels_of(table) : py::none();
    if (table.num_nodes == 0) return {Graph(), labels};  // Graph(SpMat) would say "Empty Graph" on fd 2
    const double* w = table.weight.empty() ? nullptr : table.weight.data();
    SpMat A = adjacency_from_node_numbers(table.source.data(), table.target.data(), w, table.source.size(),
                                          static_cast<NodeIndex>(table.num_nodes));
    table = LinkTable{};
    return {Graph(std::move(A)), labels};
}

quavel_labels::LabelledGraph read_edges(const py::object& path, const py::object& format, const py::object& relabel,
                                        const py::object& weighted, const py::object& delimiter,
                                        const py::object& source, const py::object& target, const py::object& weight,
                                        const py::object& comments, const std::string& on_error) {
    if (on_error != "raise" && on_error != "warn")
        throw py::value_error("on_error must be 'raise' or 'warn', got '" + on_error + "'");
    std::optional<EdgeFormat> chosen;
    if (!format.is_none()) {
        chosen = format_named(text_of(format, "format"));
        if (!chosen)
            throw py::value_error("format must be 'snap', 'csv', 'tsv', 'mtx' or None, got " +
                                  py::repr(format).cast<std::string>());
    }
    ReadOptions options = read_options(delimiter, source, target, weight, weighted, comments);
    const std::optional<bool> relabelled = tristate(relabel, "relabel");
    const py::module_ os = py::module_::import("os");
    const py::object fspath = os.attr("fspath")(path);
    const std::string name = (PyBytes_Check(fspath.ptr()) ? os.attr("fsdecode")(fspath) : fspath).cast<std::string>();

    Text text = read_text(fspath, name);
    try {
        const std::string_view data = text.data;
        options.format = chosen ? *chosen : guess_format(name, data.substr(0, std::min<size_t>(data.find('\n'), 200)));
        LinkRequest request{data, layout_of(data, options), relabelled.value_or(options.format != EdgeFormat::mtx),
                            on_error == "raise" ? OnError::raise : OnError::skip};
        LinkTable table = read_links(request);
        text.release();
        if (table.bad_lines != 0) {
            const std::string message = "read_edges skipped " + std::to_string(table.bad_lines) + " bad line" +
                                        (table.bad_lines == 1 ? "" : "s") +
                                        "; the first: " + fault_text(name, table.first_bad);
            if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0) throw py::error_already_set();
        }
        return graph_of(std::move(table), request.relabel);
    } catch (const EdgeFileError& e) {
        text.release();
        throw py::value_error(fault_text(name, e.fault));
    } catch (...) {
        text.release();
        throw;
    }
}

}  // namespace

void register_read_edges(py::module_& m) {
    m.def("read_edges", &read_edges, py::arg("path"), py::kw_only(), py::arg("format") = py::none(),
          py::arg("relabel") = py::none(), py::arg("weighted") = py::none(), py::arg("delimiter") = py::none(),
          py::arg("source") = py::none(), py::arg("target") = py::none(), py::arg("weight") = py::none(),
          py::arg("comments") = "#%", py::arg("on_error") = "raise", doc::read_edges);
}
