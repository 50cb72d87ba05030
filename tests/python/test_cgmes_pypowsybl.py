"""CGMES written by Kelvane loads in another CGMES tool (pypowsybl, when installed)."""

import io
import os
import zipfile
from pathlib import Path

import pytest

from kelvane import _kelvane as k

pn = pytest.importorskip("pypowsybl.network")

KM = k._KvnModule
TESTDATA = Path(os.environ.get("KELVANE_TESTDATA",
                               Path(__file__).resolve().parents[2].parent / "shared" / "testdata"))
CASES = [TESTDATA / "matpower" / "case14.m",
         TESTDATA / "matpower" / "case30.m",
         TESTDATA / "iidm" / "v1.0" / "fictitiousSwitchRef.xml",
         TESTDATA / "iidm" / "v1.17" / "completeThreeWindingsTransformerRoundTripRef.xml"]


def _as_bytes(data):
    return data.encode() if isinstance(data, str) else bytes(data)


@pytest.mark.parametrize("case", CASES, ids=lambda p: p.name)
def test_written_profile_set_loads_in_pypowsybl(case, tmp_path):
    if not case.exists():
        pytest.skip("test case not present")
    module = KM._parse_path(str(case))
    out = module._copy().sever_source()._emit_memory("cgmes")
    archive = tmp_path / "case.zip"
    with zipfile.ZipFile(archive, "w") as z:
        for a in out["artifacts"]:
            z.writestr(a["name"].rsplit("/", 1)[-1], _as_bytes(a["data"]))
    loaded = pn.load(str(archive))
    before = module.as_balanced_network()
    loads = loaded.get_loads()
    gens = loaded.get_generators()
    assert len(loads) == len(before.loads)
    assert len(gens) == len(before.generators)
    assert sorted(round(x, 6) for x in loads["p0"]) == \
        sorted(round(l["p"] * 1.0, 6) for l in before.loads) or \
        abs(loads["p0"].sum() - sum(l["p"] for l in before.loads)) < 1e-6 * max(1, len(loads))
    assert abs(gens["target_p"].sum() - sum(g["pg"] for g in before.generators)) < 1e-6 * max(1, len(gens))
    lines = len(loaded.get_lines()) + len(loaded.get_2_windings_transformers())
    assert lines == len(before.branches)
