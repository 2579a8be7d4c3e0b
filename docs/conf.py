"""Sphinx configuration: Markdown pages (MyST) and an API reference read from the installed module."""

import os
import re
from importlib.metadata import PackageNotFoundError
from importlib.metadata import version as _installed_version

project = "quavel"
author = "the quavel developers"
copyright = "2026, the quavel developers"
try:
    release = _installed_version("quavel")
except PackageNotFoundError:
    release = "unknown"

extensions = ["myst_parser", "sphinx.ext.autodoc", "sphinx.ext.autosummary"]
source_suffix = {".md": "markdown"}
exclude_patterns = ["_build"]
# Links to a section of another page, as [text](page.md#section).
myst_heading_anchors = 3

# autodoc imports the compiled module, so the pages show its run-time __doc__, as help() does.
# Sphinx would otherwise read the quavel.pyi installed beside the extension instead of importing it.
os.environ["SPHINX_AUTODOC_IGNORE_NATIVE_MODULE_TYPE_STUBS"] = "1"
autosummary_generate = False
# pybind11 writes the types of its signatures as annotations of external packages, which have no
# targets here: the build stays offline, with no intersphinx inventories.
nitpick_ignore_regex = [("py:class", r"(numpy|collections\.abc|os|scipy|networkx)\..+")]

html_theme = "furo"
html_title = f"quavel {release}"
html_static_path = ["_static"]

# The module's docstrings are plain text, written for help(): "|value|" or "||S v||" there is no
# reStructuredText markup. Each paragraph is shown as help() shows it, its lines joined and every
# ASCII punctuation mark escaped, so that no character of it is taken as markup.
_PUNCTUATION = re.compile(r"([!-/:-@\[-`{-~])")


def _docstring_as_plain_text(app, what, name, obj, options, lines):
    paragraphs, current = [], []
    for line in [*lines, ""]:
        if line.strip():
            current.append(line.strip())
        elif current:
            paragraphs.append(" ".join(current))
            current = []
    lines[:] = [row for paragraph in paragraphs for row in (_PUNCTUATION.sub(r"\\\1", paragraph), "")]


def setup(app):
    app.connect("autodoc-process-docstring", _docstring_as_plain_text)
