"""Every public MATPOWER case reads, and survives a write to MATPOWER, to
PowerModels JSON and to EGRET JSON and a read back, except for the losses the
writer names."""

import math
import os
from pathlib import Path

import pytest

from kelvane import _kelvane as k

KM = k._KvnModule
TESTDATA = Path(os.environ.get("KELVANE_TESTDATA",
                               Path(__file__).resolve().parents[2].parent / "shared" / "testdata"))
CASES = sorted(p for d in ("matpower", "matpower-edge") for p in (TESTDATA / d).glob("*.m"))
TABLES = ("buses", "branches", "generators", "loads", "shunts")
# Kinds of writer diagnostics that name a loss.
LOSS_KINDS = {"RECORD_DROPPED", "FIELD_DROPPED", "VALUE_DEFAULTED", "VALUE_COLLAPSED",
              "VALUE_SUBSTITUTED", "VALUE_TRUNCATED", "EXTRAS_DROPPED", "NOT_A_NUMBER"}


def same(a, b):
    """Equal, floats within a few units of rounding (per-unit and radian
    conversions of PowerModels JSON are not exact in binary)."""
    if isinstance(a, float) and isinstance(b, float):
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        return a == b or math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12)
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[x], b[x]) for x in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def unit_tap(row):
    return dict(row, tap=1.0) if row["tap"] == 0.0 else row


def tables(module):
    network = module.as_balanced_network()
    return {t: getattr(network, t) for t in TABLES}


@pytest.mark.skipif(not CASES, reason="public MATPOWER cases not present")
@pytest.mark.parametrize("path", CASES, ids=lambda p: f"{p.parent.name}/{p.name}")
@pytest.mark.parametrize("fmt,name", [("matpower", "case.m"), ("powermodels-json", "case.json"),
                                      ("egret-json", "case.json")])
def test_case_survives_round_trip(path, fmt, name):
    module = KM._parse_path(str(path))
    before = tables(module)
    out = module._copy().sever_source()._emit_memory(fmt)
    assert out["fidelity"] == "canonical"
    losses = {d.code.rsplit(".", 1)[1] for d in out["diagnostics"]} & LOSS_KINDS
    after = tables(KM._parse_memory(out["artifacts"][0]["data"], name))
    for table in TABLES:
        rows_before, rows_after = before[table], after[table]
        if fmt in ("powermodels-json", "egret-json") and table == "buses":
            # PowerModels and EGRET keep buses in number order.
            rows_before = sorted(rows_before, key=lambda r: r["id"])
            rows_after = sorted(rows_after, key=lambda r: r["id"])
        if fmt == "egret-json" and table == "branches":
            # A phase shifter of tap 0 (ratio 1) is written as a transformer of
            # ratio 1.0: the same ratio.
            rows_before = [unit_tap(r) for r in rows_before]
            rows_after = [unit_tap(r) for r in rows_after]
        if not same(rows_before, rows_after):
            assert losses, f"{table} changed without a diagnostic naming a loss"
