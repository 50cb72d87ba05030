"""GridFM datasets: the export read by pyarrow with exact types, the manifest
bytes, the read back into networks, scenario sets and the reader's refusals."""

import json

import pytest

from handle_cases import CASE9, TESTDATA
from kelvane import _kelvane as k

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")

KM = k._KvnModule
CASE14 = TESTDATA / "case14.m"

COLUMNS = {
    "bus_data": ["scenario", "load_scenario_idx", "bus", "Pd", "Qd", "Pg", "Qg", "Vm", "Va", "PQ",
                 "PV", "REF", "vn_kv", "min_vm_pu", "max_vm_pu", "GS", "BS"],
    "gen_data": ["scenario", "load_scenario_idx", "idx", "bus", "p_mw", "q_mvar", "min_p_mw",
                 "max_p_mw", "min_q_mvar", "max_q_mvar", "cp0_eur", "cp1_eur_per_mw",
                 "cp2_eur_per_mw2", "in_service", "is_slack_gen"],
    "branch_data": ["scenario", "load_scenario_idx", "idx", "from_bus", "to_bus", "pf", "qf", "pt",
                    "qt", "r", "x", "b", "Yff_r", "Yff_i", "Yft_r", "Yft_i", "Ytf_r", "Ytf_i",
                    "Ytt_r", "Ytt_i", "tap", "shift", "ang_min", "ang_max", "rate_a", "br_status"],
    "y_bus_data": ["scenario", "load_scenario_idx", "index1", "index2", "G", "B"],
}
INTS = {"scenario", "load_scenario_idx", "bus", "PQ", "PV", "REF", "idx", "in_service",
        "is_slack_gen", "from_bus", "to_bus", "br_status", "index1", "index2"}


@pytest.fixture(scope="module")
def exported(tmp_path_factory):
    case = CASE14 if CASE14.is_file() else CASE9
    module = KM._parse_path(str(case))
    out = tmp_path_factory.mktemp("gridfm") / "case"
    result = module._emit_path("gridfm", str(out))
    return module, out, result


def test_export_tables_read_by_pyarrow_with_exact_types(exported):
    module, out, result = exported
    names = sorted(p.name for p in (out / "raw").iterdir())
    assert names == ["branch_data.parquet", "bus_data.parquet", "gen_data.parquet",
                     "gridfm_meta.json", "y_bus_data.parquet"]
    net = module.as_balanced_network()
    for table, columns in COLUMNS.items():
        t = pq.read_table(out / "raw" / f"{table}.parquet")
        assert t.column_names == columns
        for field in t.schema:
            assert not field.nullable
            assert field.type == (pa.int64() if field.name in INTS else pa.float64()), field.name
        meta = pq.ParquetFile(out / "raw" / f"{table}.parquet").metadata
        assert meta.schema.to_arrow_schema() is not None
        if meta.num_row_groups:
            assert meta.row_group(0).column(0).compression == "SNAPPY"
    bus = pq.read_table(out / "raw" / "bus_data.parquet").to_pydict()
    assert bus["bus"] == list(range(net.n_buses))
    assert set(bus["scenario"]) == {0}
    ybus = pq.read_table(out / "raw" / "y_bus_data.parquet").to_pydict()
    keys = list(zip(ybus["index1"], ybus["index2"]))
    assert keys == sorted(keys) and len(set(keys)) == len(keys)
    assert all(g != 0 or b != 0 for g, b in zip(ybus["G"], ybus["B"]))


def test_manifest_bytes(exported):
    module, out, _ = exported
    text = (out / "raw" / "gridfm_meta.json").read_bytes()
    assert not text.endswith(b"\n")
    doc = json.loads(text)
    assert list(doc) == ["case_name", "base_mva", "scenario", "n_scenarios", "schema", "n_buses",
                         "n_branches", "n_branches_in_service", "n_gens", "reference_bus",
                         "dropped_zero_impedance", "degenerate_cost_gens", "missing_cost_gens",
                         "unsupported_cost_gens", "zeroed_cost_gens", "cost_policy",
                         "synthesized_gen_costs", "patched_gen_costs", "files", "kelvane_version"]
    assert doc["kelvane_version"] == "0.11.5" and doc["n_scenarios"] == 1
    assert doc["files"] == ["bus_data.parquet", "gen_data.parquet", "branch_data.parquet",
                            "y_bus_data.parquet"]
    assert b'  "cost_policy": {\n    "mode": "preserve"\n  },\n' in text
    assert b'"base_mva": 100.0,' in text


def test_export_reads_back_as_the_same_grid(exported):
    module, out, _ = exported
    back = KM._parse_path(str(out))
    assert back._type_name == "kelvane.ScenarioSet<kelvane.BalancedNetwork>"
    assert [e[0] for e in back._scenario_entries()] == ["0"]
    a = module.as_balanced_network()
    b = back._scenario_get("0").as_balanced_network()
    assert (b.n_buses, b.n_branches, b.n_generators) == (a.n_buses, a.n_branches, a.n_generators)
    again = KM._parse_path(str(out), format="gridfm")
    assert again._scenario_entries() == back._scenario_entries()


def write_dataset(root, scenarios, extra=None, prefix="raw"):
    """A two-bus dataset with one row per bus, generator and branch per scenario."""
    d = root / prefix
    d.mkdir(parents=True)
    n = len(scenarios)
    bus = {"scenario": [s for s in scenarios for _ in range(2)], "bus": [0, 1] * n,
           "PV": [0, 0] * n, "REF": [1, 0] * n, "Vm": [1.0, 0.99] * n, "Va": [0.0, -1.0] * n,
           "vn_kv": [110.0] * 2 * n, "min_vm_pu": [0.9] * 2 * n, "max_vm_pu": [1.1] * 2 * n,
           "Pd": [0.0, 50.0] * n, "Qd": [0.0, 10.0] * n, "GS": [0.0, 0.01] * n, "BS": [0.0] * 2 * n}
    gen = {"scenario": scenarios, "bus": [0] * n, "p_mw": [50.0] * n, "q_mvar": [10.0] * n,
           "min_p_mw": [0.0] * n, "max_p_mw": [100.0] * n, "min_q_mvar": [-50.0] * n,
           "max_q_mvar": [50.0] * n, "cp0_eur": [300.0] * n, "cp1_eur_per_mw": [20.0] * n,
           "cp2_eur_per_mw2": [0.01] * n, "in_service": [1] * n}
    branch = {"scenario": scenarios, "from_bus": [0] * n, "to_bus": [1] * n, "r": [0.01] * n,
              "x": [0.1] * n, "b": [0.02] * n, "tap": [1.0] * n, "shift": [0.0] * n,
              "ang_min": [-360.0] * n, "ang_max": [360.0] * n, "rate_a": [100.0] * n,
              "br_status": [1] * n, "pf": [50.0] * n, "qf": [10.0] * n, "pt": [-49.0] * n,
              "qt": [-9.0] * n}
    tables = {"bus_data": bus, "gen_data": gen, "branch_data": branch}
    for name, cols in (extra or {}).items():
        tables[name].update(cols)
    for name, cols in tables.items():
        arrays = {}
        for key, values in cols.items():
            if isinstance(values, pa.Array):
                arrays[key] = values
            elif all(isinstance(v, int) for v in values):
                arrays[key] = pa.array(values, pa.int64())
            else:
                arrays[key] = pa.array(values, pa.float64())
        pq.write_table(pa.table(arrays), d / f"{name}.parquet")
    return root


def test_scenarios_read_in_ascending_order_with_manifest_findings(tmp_path):
    root = write_dataset(tmp_path / "grid7", [3, 0, -2])
    m = KM._parse_path(str(root))
    assert [e[0] for e in m._scenario_entries()] == ["-2", "0", "3"]
    codes = [(d.code, d.message) for d in m.diagnostics]
    assert codes == [("READ.GRIDFM.VALUE_DEFAULTED",
                      "gridfm_meta.json could not be acquired; base_mva defaulted to 100")] * 3
    net = m._scenario_get("0").as_balanced_network()
    assert (net.n_buses, net.n_loads, net.n_generators, net.n_branches) == (2, 1, 1, 1)
    assert net.name == "grid7"


def drop_vm(root):
    t = pq.read_table(root / "raw" / "bus_data.parquet").drop(["Vm"])
    pq.write_table(t, root / "raw" / "bus_data.parquet")


REFUSALS = [
    ("missing column", {}, drop_vm, "gridfm read error: missing column `Vm`"),
    ("float32", {"bus_data": {"Vm": pa.array([1.0, 1.0], pa.float32())}}, None,
     "gridfm read error: column `Vm` is not Float64"),
    ("int32", {"gen_data": {"bus": pa.array([0], pa.int32())}}, None,
     "gridfm read error: column `bus` is not Int64"),
    ("nulls", {"branch_data": {"r": pa.array([None], pa.float64())}}, None,
     "gridfm read error: column `r` has nulls"),
    ("negative bus", {"bus_data": {"bus": [-1, 1]}}, None,
     "gridfm read error: negative dense bus index -1"),
    ("partial", {"gen_data": {"scenario": [5]}}, None,
     "gridfm read error: scenario 0 has no gen_data rows, but the table holds 1 row(s) for other "
     "scenarios \u2014 a partial or corrupt dataset"),
]


@pytest.mark.parametrize("case", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_reader_refusals(tmp_path, case):
    _, extra, change, message = case
    root = write_dataset(tmp_path, [0], extra)
    if change:
        change(root)
    with pytest.raises(k.KelvaneError) as info:
        KM._parse_path(str(root), format="gridfm")
    assert info.value.code == "PARSE.SOURCE.MALFORMED"
    assert str(info.value) == "PARSE.SOURCE.MALFORMED: " + message


def test_location_and_short_file_refusals(tmp_path):
    for case in ("a", "b"):
        write_dataset(tmp_path / "two" / case, [0], prefix="raw")
    with pytest.raises(k.KelvaneError) as info:
        KM._parse_path(str(tmp_path / "two"), format="gridfm")
    assert str(info.value) == ("PARSE.SOURCE.MALFORMED: gridfm read error: 2 <case>/raw/ dataset directories found; "
                               "open one of them directly")
    root = write_dataset(tmp_path / "short", [0])
    (root / "raw" / "bus_data.parquet").write_bytes(b"PAR1x")
    with pytest.raises(k.KelvaneError) as info:
        KM._parse_path(str(root), format="gridfm")
    assert str(info.value) == ("PARSE.SOURCE.MALFORMED: gridfm read error: reading raw/bus_data.parquet: EOF: Parquet file "
                               "too small. Size is 5 but need 8")


def test_empty_bus_table_gives_an_empty_set(tmp_path):
    root = write_dataset(tmp_path, [])
    m = KM._parse_path(str(root), format="gridfm")
    assert m._type_name == "kelvane.ScenarioSet<kelvane.BalancedNetwork>"
    assert m._scenario_entries() == [] and list(m.diagnostics) == []


def test_expansion_bombs_are_refused_before_they_decode(tmp_path, monkeypatch):
    # 4 million rows of one repeated value: a dictionary page and a few
    # bytes of run-length indices a page declare 96 MB of decoded rows.
    root = tmp_path / "bomb" / "raw"
    root.mkdir(parents=True)
    rows = 4_000_000
    table = pa.table({"scenario": pa.repeat(pa.scalar(0, pa.int64()), rows),
                      "Vm": pa.repeat(pa.scalar(1.0, pa.float64()), rows)})
    path = root / "bus_data.parquet"
    pq.write_table(table, path, use_dictionary=True, compression="zstd")
    size = path.stat().st_size
    assert size < 200_000
    with pytest.raises(k.KelvaneError) as info:
        KM._parse_path(str(tmp_path / "bomb"), format="gridfm")
    assert info.value.code == "PARSE.SOURCE.MALFORMED"
    assert str(info.value) == (
        "PARSE.SOURCE.MALFORMED: gridfm read error: decoding raw/bus_data.parquet: file declares "
        f"{rows} rows of 2 columns, more decoded bytes than the fixed 200:1 expansion ratio over "
        f"the file's {size} bytes")
    # Within the ratio, the byte budget bounds what a file decodes to.
    root = write_dataset(tmp_path / "small", list(range(1000)))
    assert max(p.stat().st_size for p in (root / "raw").iterdir()) < 100_000
    monkeypatch.setenv("KELVANE_MAX_REFERENCED_BYTES", "100000")
    with pytest.raises(k.KelvaneError) as info:
        KM._parse_path(str(root), format="gridfm")
    assert "more decoded bytes than the 100000 byte input limit set by KELVANE_MAX_REFERENCED_BYTES" \
        in str(info.value)


def test_later_scenarios_read_as_each_alone(tmp_path):
    # Scenarios 1 and 2 change values (a signed zero and a NaN among them),
    # scenario 2 drops a load and takes a branch out, scenario 3 repeats 0:
    # each reads as the same network as a dataset of that scenario alone,
    # also after the bodies made from the first scenario are given back.
    ids = [0, 1, 2, 3]
    nan = float("nan")
    extra = {"bus_data": {"Vm": [1.0, 0.99, 1.0, 0.98, 1.02, 0.97, 1.0, 0.99],
                          "Pd": [0.0, 50.0, 0.0, 55.0, 0.0, 0.0, 0.0, 50.0],
                          "Qd": [0.0, 10.0, 0.0, 11.0, 0.0, 0.0, 0.0, 10.0]},
             "gen_data": {"p_mw": [50.0, 55.0, nan, 50.0], "cp1_eur_per_mw": [20.0, 21.0, 20.0, 20.0]},
             "branch_data": {"pf": [50.0, 55.0, 0.0, 50.0], "shift": [0.0, 0.0, -0.0, 0.0],
                             "br_status": [1, 1, 0, 1]}}

    def write(root, keep):
        picked = {t: {c: [v for j, v in enumerate(vals) if ids[j // (len(vals) // 4)] in keep]
                      for c, vals in cols.items()} for t, cols in extra.items()}
        write_dataset(root, keep, picked)
        (root / "raw" / "gridfm_meta.json").write_text('{"case_name": "grid"}')
        return KM._parse_path(str(root), format="gridfm")

    def outputs(net):
        one = KM.from_balanced_network(net)
        frames = [repr(getattr(net, t)) for t in ("buses", "loads", "shunts", "branches", "generators")]
        # (The stored value; the sources it was read from differ.)
        stored = [json.dumps(json.loads(a["data"])["value"])
                  for a in one._serialize_memory()["artifacts"]]
        return stored, frames, [a["data"] for a in one._emit_memory("matpower")["artifacts"]]

    whole = write(tmp_path / "all", ids)
    alone = [outputs(write(tmp_path / str(s), [s])._scenario_get(str(s)).as_balanced_network())
             for s in ids]
    nets = [whole._scenario_get(str(s)).as_balanced_network() for s in ids]
    assert [outputs(n) for n in nets] == alone
    if not hasattr(k, "_testing"):
        pytest.skip("built without the test hooks")
    assert k._testing("release_made_bodies") >= 1
    assert [outputs(n) for n in nets] == alone
    assert [n.n_loads for n in nets] == [1, 1, 0, 1]


def test_three_winding_transformers_are_named_as_written():
    # GridFM has no three-winding transformer: one in service is written as
    # its star (a star bus and three branches), one out of service is
    # dropped; each write says so with the count and the ids.
    case = TESTDATA.parent / "psse-raw" / "three_winding_test.raw"
    if not case.is_file():
        pytest.skip("public PSS/E cases not present")
    document = json.loads(KM._parse_path(str(case))._serialize_memory()["artifacts"][0]["data"])
    net = document["value"]["data"]
    live = net["transformers_3w"][0]
    net["transformers_3w"].append(dict(live, uid="T3W-OFF", in_service=False))
    module = KM._deserialize_memory(json.dumps(document).encode())
    notes = [(d.code, d.message) for d in module._emit_memory("gridfm")["diagnostics"]]
    stars = [m for c, m in notes if c == "EMIT.GRIDFM.VALUE_COLLAPSED" and "star" in m]
    dropped = [m for c, m in notes if c == "EMIT.GRIDFM.FIELD_DROPPED" and "out-of-service" in m]
    n_live = sum(t["in_service"] for t in net["transformers_3w"])
    n_off = len(net["transformers_3w"]) - n_live
    assert len(stars) == 1 and stars[0].startswith(f"{n_live} three-winding transformer(s)")
    assert len(dropped) == 1 and dropped[0].startswith(f"{n_off} out-of-service")
    # The first ids, in table order.
    named = [t["uid"] for t in net["transformers_3w"]]
    assert [u for u in named if u in stars[0] or u in dropped[0]] == named[:5] or "T3W-OFF" in \
        dropped[0]


def test_phase_shifter_of_tap_zero_is_named():
    # A tap of 0 is a ratio of 1: GridFM's tap column states it as 1.
    text = b"""function mpc = t
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
1 3 0 0 0 0 1 1 0 230 1 1.1 0.9;
2 1 50 10 0 0 1 1 0 230 1 1.1 0.9;
];
mpc.gen = [
1 50 0 100 -100 1 100 1 100 0;
];
mpc.branch = [
1 2 0.01 0.1 0.02 100 100 100 0 5 1 -360 360;
];
"""
    notes = [d.message for d in KM._parse_memory(text, "t.m")._emit_memory("gridfm")["diagnostics"]]
    assert ("1 branch row(s) shift phase with a tap of 0 (a ratio of 1), which the GridFM tap "
            "column states as 1") in notes
