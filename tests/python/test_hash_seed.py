"""The identity tables hash texts under a key drawn per process; what a read
gives and a write makes must not depend on it. The same reads and writes run
in two processes under two fixed keys (KELVANE_HASH_SEED) give the same bytes."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

DATA = Path(__file__).resolve().parents[2].parent / "shared" / "testdata"
if not DATA.is_dir():
    DATA = Path("/work/shared/testdata")

SAMPLES = [
    ("cgmes/v2.4.15-microgrid-be", ("xiidm", "cgmes", "matpower")),
    ("iidm/v1.17/eurostag-tutorial-example1.xml", ("xiidm", "cgmes", "psse")),
    ("iidm/json/shuntCompensator.jiidm", ("xiidm", "matpower")),
    ("pypsa-csv/ac-dc-meshed", ()),
    ("matpower/case118.m", ("xiidm", "cgmes", "psse", "powermodels-json")),
]

PROBE = """
import hashlib, sys
from kelvane import _kelvane as k
for arg in sys.argv[1:]:
    path, targets = arg.split("=")
    module = k._KvnModule._parse_path(path)
    digest = hashlib.sha256(repr(module.diagnostics).encode())
    digest.update(repr(module._serialize_memory()).encode())
    for target in filter(None, targets.split(",")):
        out = module._copy().sever_source()._emit_memory(target)
        digest.update(repr(out).encode())
    print(path, digest.hexdigest())
"""


def test_reads_and_writes_do_not_depend_on_the_hash_key():
    present = [(DATA / p, t) for p, t in SAMPLES if (DATA / p).exists()]
    if not present:
        pytest.skip("shared test data absent")
    args = [f"{p}={','.join(t)}" for p, t in present]
    outs = []
    for seed in ("1", "0x9e3779b97f4a7c15"):
        done = subprocess.run([sys.executable, "-c", PROBE, *args], capture_output=True,
                              text=True, timeout=300,
                              env=dict(os.environ, KELVANE_HASH_SEED=seed))
        assert done.returncode == 0, done.stderr
        outs.append(done.stdout)
    assert outs[0] == outs[1]
    assert len(outs[0].splitlines()) == len(present)
