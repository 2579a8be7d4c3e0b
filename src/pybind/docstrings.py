"""Writes the docstrings of the stub as a C++ header, so that the bindings show the stub's text.

    python3 docstrings.py quavel.pyi docstrings.hpp

One constant per entry that has a docstring, named by its place in the stub:

    module docstring                 doc::module_
    class docstring                  doc::Graph::class_
    method, property                 doc::Graph::rank, doc::Graph::N
    dunder method                    doc::Graph::getstate (for __getstate__)
    each @overload, in stub order    doc::Graph::init_0, doc::Graph::init_1, ...
    module function                  doc::from_numpy

A property's text is its getter's. An entry without a docstring gets no constant, so a
binding that asks for one does not compile. Standard library only: this runs at build time.
"""

import ast
import keyword
import sys

# C++ keywords that are not Python keywords and could name a Python method.
CPP_KEYWORDS = frozenset(
    """alignas alignof asm auto bool case catch char char16_t char32_t const const_cast constexpr
    decltype default delete do double dynamic_cast enum explicit export extern float friend goto
    inline int long mutable namespace new noexcept nullptr operator private protected public
    register reinterpret_cast short signed sizeof static static_assert static_cast struct switch
    template this thread_local throw typedef typeid typename union unsigned using virtual void
    volatile wchar_t""".split()
)
DELIMITER = "doc"


class StubError(Exception):
    pass


def cpp_name(name, where):
    plain = name[2:-2] if name.startswith("__") and name.endswith("__") else name
    if not plain.isidentifier() or plain in CPP_KEYWORDS or "__" in plain or plain.startswith("_"):
        raise StubError(f"{where}{name}: no usable C++ name ({plain!r})")
    return plain


def decorator_names(node):
    return [ast.unparse(d) for d in node.decorator_list]


def scope_entries(body, where):
    """(C++ name, docstring) of the functions of a module or class body, in stub order."""
    overloaded = {}
    for node in body:
        if isinstance(node, ast.FunctionDef) and "overload" in decorator_names(node):
            overloaded[node.name] = overloaded.get(node.name, 0) + 1
    seen = {}
    entries = []
    for node in body:
        if not isinstance(node, ast.FunctionDef):
            continue
        decorators = decorator_names(node)
        if any(d.endswith((".setter", ".deleter")) for d in decorators):
            continue
        name = cpp_name(node.name, where)
        count = seen.get(node.name, 0)
        seen[node.name] = count + 1
        if node.name in overloaded:
            name = f"{name}_{count}"
        elif count:
            raise StubError(f"{where}{node.name} is defined twice without @overload")
        doc = ast.get_docstring(node, clean=True)
        if doc is not None:
            entries.append((name, doc))
    return entries


def literal(doc, where):
    if f'){DELIMITER}"' in doc:
        raise StubError(f"{where}: the docstring holds the raw string's end ){DELIMITER}\"")
    return f'R"{DELIMITER}({doc}){DELIMITER}"'


def constants(entries, where, indent=""):
    names = set()
    lines = []
    for name, doc in entries:
        if name in names:
            raise StubError(f"{where}: two entries are named {name}")
        names.add(name)
        lines.append(f"{indent}inline constexpr char {name}[] = {literal(doc, where + name)};")
    return lines


def header(stub_text, stub_name):
    tree = ast.parse(stub_text, filename=stub_name)
    module_entries = []
    module_doc = ast.get_docstring(tree, clean=True)
    if module_doc is not None:
        module_entries.append(("module_", module_doc))
    module_entries += scope_entries(tree.body, "")
    out = [
        f"// Generated from {stub_name} by docstrings.py at build time: edit the stub, not this file.",
        "#pragma once",
        "",
        "namespace doc {",
        "",
    ]
    out += constants(module_entries, "")
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        if node.name in CPP_KEYWORDS or keyword.iskeyword(node.name):
            raise StubError(f"class {node.name}: no usable C++ name")
        if any(name == node.name for name, _ in module_entries):
            raise StubError(f"class {node.name} has the name of a module function")
        entries = []
        class_doc = ast.get_docstring(node, clean=True)
        if class_doc is not None:
            entries.append(("class_", class_doc))
        entries += scope_entries(node.body, node.name + ".")
        out += ["", f"namespace {node.name} {{"]
        out += constants(entries, node.name + ".")
        out += [f"}}  // namespace {node.name}"]
    out += ["", "}  // namespace doc", ""]
    return "\n".join(out)


def main(argv):
    if len(argv) != 3:
        sys.exit(f"usage: {argv[0]} STUB.pyi HEADER.hpp")
    stub, target = argv[1], argv[2]
    with open(stub, encoding="utf-8") as f:
        text = f.read()
    try:
        result = header(text, stub.replace("\\", "/").rsplit("/", 1)[-1])
    except StubError as e:
        sys.exit(f"{stub}: {e}")
    with open(target, "w", encoding="utf-8", newline="\n") as f:
        f.write(result)


if __name__ == "__main__":
    main(sys.argv)
