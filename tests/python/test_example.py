"""The example the README runs (`scripts/run-example.sh`): one read of each
family and one conversion, to the end, with the extension under test."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from shared_data import TESTDATA

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "read_case.py"


def test_the_example_reads_each_family_and_converts():
    if not (TESTDATA / "opendss" / "ieee13_feeder.dss").exists():
        pytest.skip("public samples absent")
    done = subprocess.run([sys.executable, str(EXAMPLE)], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr
    for line in ("case9.m: kelvane.BalancedNetwork", "case14.raw: kelvane.BalancedNetwork",
                 "v2.4.15-microgrid-be: kelvane.BalancedNetwork",
                 "ieee13_feeder.dss: kelvane.MulticonductorNetwork",
                 "case14.raw written as matpower", "  read back:"):
        assert line in done.stdout, line
    assert "not found" not in done.stdout
