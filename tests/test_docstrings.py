"""The module's docstrings are the stub's: help() and a type checker show the same text."""

import ast
import pathlib
import pydoc
import re
import textwrap
import types

import pytest

import quavel


def stub_path():
    # The stub installed beside the module is the one built into it; a module run from the
    # build tree has none beside it.
    installed = pathlib.Path(quavel.__file__).with_name("quavel.pyi")
    if installed.exists():
        return installed
    return pathlib.Path(__file__).resolve().parents[1] / "src" / "pybind" / "quavel.pyi"


STUB = stub_path()


def stub_entries():
    """Qualified name -> (kind, the docstring of each definition in stub order, "" for none)."""
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    entries = {"quavel": ("module", [ast.get_docstring(tree) or ""])}

    def functions(body, prefix):
        for node in body:
            if not isinstance(node, ast.FunctionDef):
                continue
            decorators = [ast.unparse(d) for d in node.decorator_list]
            if any(d.endswith((".setter", ".deleter")) for d in decorators):
                continue  # a property shows its getter's text
            kind = "property" if "property" in decorators else "function"
            entries.setdefault(prefix + node.name, (kind, []))[1].append(ast.get_docstring(node) or "")

    functions(tree.body, "")
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            entries[node.name] = ("class", [ast.get_docstring(node) or ""])
            functions(node.body, node.name + ".")
    return entries


ENTRIES = stub_entries()


def runtime_object(name):
    if name == "quavel":
        return quavel
    scope, _, member = name.rpartition(".")
    # From the class dict: a property itself rather than its value.
    value = vars(getattr(quavel, scope))[member] if scope else getattr(quavel, name)
    return value.__func__ if isinstance(value, staticmethod) else value


def overload_texts(doc, name):
    """The text of each overload, without the signature lines pybind11 puts before it."""
    overloaded = f"{name}(*args, **kwargs)\nOverloaded function.\n\n"
    if doc.startswith(overloaded):
        parts = re.split(rf"^\d+\. {re.escape(name)}\(.*\n", doc[len(overloaded) :], flags=re.MULTILINE)
        assert parts[0] == "", doc
        return [part.strip("\n") for part in parts[1:]]
    signature, _, text = doc.partition("\n")
    assert signature.startswith(name + "("), doc
    return [text.strip("\n")]


@pytest.mark.parametrize("name", list(ENTRIES))
def test_runtime_docstring_is_the_stub_docstring(name):
    kind, expected = ENTRIES[name]
    doc = runtime_object(name).__doc__ or ""
    if kind != "function":
        assert doc == expected[0]
        return
    texts = overload_texts(doc, name.rpartition(".")[2])
    # A stub overload may stand for several bound ones (Graph(filename) for str and
    # os.PathLike): every bound text is a stub text, and they come in the stub's order.
    assert list(dict.fromkeys(texts)) == list(dict.fromkeys(expected))


def public_runtime_names():
    names = [name for name in vars(quavel) if not name.startswith("_")]
    for cls in (quavel.Graph, quavel.ReducedGoogleMatrix):
        for name, value in vars(cls).items():
            if name == "__init__" and isinstance(value, types.WrapperDescriptorType):
                continue  # no constructor bound: pybind11's own refuses every call
            if not name.startswith("_") or name == "__init__":
                names.append(f"{cls.__name__}.{name}")
    return names


@pytest.mark.parametrize("name", public_runtime_names())
def test_public_name_has_a_stub_docstring(name):
    assert name in ENTRIES, f"{name} is not in {STUB}"
    _, docs = ENTRIES[name]
    assert all(docs), f"{name} has no docstring in {STUB}"


def help_text(obj):
    # pydoc indents blank lines too, on some Python versions.
    return "\n".join(line.rstrip() for line in pydoc.render_doc(obj, renderer=pydoc.plaintext).splitlines())


def test_help_shows_the_stub_text():
    method = help_text(quavel.Graph.reduced_google_matrix)
    assert textwrap.indent(ENTRIES["Graph.reduced_google_matrix"][1][0], "    ") in method
    assert quavel.Graph.__doc__ == ENTRIES["Graph"][1][0]
    assert textwrap.indent(ENTRIES["Graph"][1][0], " |  ") in help_text(quavel.Graph)
