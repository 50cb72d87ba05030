"""The extension shares its host process with other C++ extensions."""

import subprocess
import sys

import pytest

from handle_cases import CASE9

SCRIPT = """
from kelvane import _kelvane as k
rows = k._KvnModule._parse_path({path!r}).as_balanced_network().buses
import numpy
print(len(rows), int(numpy.arange(4).sum()))
"""


def test_numpy_loads_after_the_extension():
    pytest.importorskip("numpy")
    out = subprocess.run([sys.executable, "-c", SCRIPT.format(path=str(CASE9))],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split() == ["9", "6"]
