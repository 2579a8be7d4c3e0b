"""quavel.__version__: the version of pyproject.toml, as the installed distribution and
CITATION.cff give it."""

import importlib.metadata
import re
from pathlib import Path

import pytest

import quavel

ROOT = Path(__file__).resolve().parents[1]


def test_version_is_the_installed_distributions():
    try:
        distribution = importlib.metadata.distribution("quavel")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("quavel is not installed as a distribution")
    files = {Path(distribution.locate_file(f)).resolve() for f in distribution.files or []}
    if Path(quavel.__file__).resolve() not in files:
        pytest.skip("the module imported is not the installed distribution's")
    assert quavel.__version__ == importlib.metadata.version("quavel")


def test_version_is_pyprojects_and_the_citations():
    tomllib = pytest.importorskip("tomllib")
    with (ROOT / "pyproject.toml").open("rb") as file:
        version = tomllib.load(file)["project"]["version"]
    assert quavel.__version__ == version
    citation = re.search(r"^version: (.+)$", (ROOT / "CITATION.cff").read_text(), re.MULTILINE)
    assert citation is not None and citation.group(1) == version
