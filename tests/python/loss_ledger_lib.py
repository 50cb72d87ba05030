"""The loss ledger: a network written to every writable target and read back
must come back the same, except for what the write's diagnostics name.

Shared by tests/python/test_loss_ledger.py (a bounded set of samples) and
bench/loss_ledger.py (every sample, the whole matrix).

A difference is a cell `table.field` (or `table.count` when the number of
records differs, `network.<field>` for the case-level values). A difference is
covered when a loss diagnostic of that write names the element kind and the
field (see `COVER_WORDS` and `FIELD_WORDS`), or drops the records of that
kind."""

import json
import math
import os
import re
import tempfile
from pathlib import Path

from kelvane import _kelvane as k
from shared_data import TESTDATA  # noqa: E402

KM = k._KvnModule
REPO = Path(__file__).resolve().parents[2]
ROWS = REPO / "src" / "tx" / "format" / "registry" / "format_rows.hpp"

TABLES = ("buses", "branches", "generators", "loads", "shunts", "switches", "hvdc", "storage",
          "transformers_3w", "areas", "static_var_compensators")
NETWORK_FIELDS = ("base_mva", "base_frequency")
# Fields that are a record's identity or label, not its electrical or
# operational value.
SKIP_FIELDS = {"uid", "extras", "name", "from_id", "to_id", "bus", "id"}
# Fields that name a bus, compared through the buses' renumbering.
BUS_FIELDS = {"from", "to", "regulated_bus"}

# Kinds of writer diagnostics that name a loss.
LOSS_KINDS = {"RECORD_DROPPED", "FIELD_DROPPED", "VALUE_DEFAULTED", "VALUE_COLLAPSED",
              "VALUE_SUBSTITUTED", "VALUE_TRUNCATED", "EXTRAS_DROPPED", "NOT_A_NUMBER",
              "ELEMENT_RELABELED", "RATING_SET_DROPPED", "AREAS_DROPPED", "VALUE_CLAMPED",
              "VALUE_ROUNDED", "DROPPED_ON_WRITE", "FREQUENCY_CHANGED", "REFERENCE_MISSING"}

# The words by which a message names an element kind.
COVER_WORDS = {
    "buses": r"\bbus(es)?\b|\bnode",
    "branches": r"branch|\bline|transformer|phase shift|\btap",
    "generators": r"generat|\bgen\b|\bunit|machine",
    "loads": r"\bload",
    "shunts": r"shunt",
    "switches": r"switch|breaker",
    "hvdc": r"hvdc|dc ?line|dc link|direct current|converter",
    "storage": r"storage",
    "transformers_3w": r"3-winding|three[- ]winding|3w\b",
    "areas": r"\barea",
    "static_var_compensators": r"static var|svc",
    "network": r"frequency|base mva|base power|\bhz\b",
}

# The words by which a message names a field (besides the field's own name).
FIELD_WORDS = {
    "vm": r"voltage|solved|\bvm\b|magnitude",
    "va": r"angle|solved|\bva\b",
    "kind": r"type|kind|reference|slack|isolated|\bpv\b|\bpq\b",
    "evhi": r"emergency", "evlo": r"emergency",
    "vmax": r"voltage limit|voltage band|vmax", "vmin": r"voltage limit|voltage band|vmin",
    "area": r"\barea", "zone": r"\bzone", "base_kv": r"base kv|nominal voltage",
    "g_fr": r"admittance|conductance|charging", "g_to": r"admittance|conductance|charging",
    "b_fr": r"admittance|susceptance|charging", "b_to": r"admittance|susceptance|charging",
    "b": r"susceptance|charging",
    "rating_sets": r"rating set", "rate_a": r"rating|rate", "rate_b": r"rating|rate",
    "rate_c": r"rating|rate",
    "c_rating_a": r"current rating", "c_rating_b": r"current rating",
    "c_rating_c": r"current rating", "current_rating": r"current rating",
    "angmin": r"angle limit|angle difference|angmin", "angmax": r"angle limit|angle difference|angmax",
    "control": r"control|regulat",
    "pf": r"solution|flow", "qf": r"solution|flow", "pt": r"solution|flow", "qt": r"solution|flow",
    "qmax": r"reactive|q bound|qmax", "qmin": r"reactive|q bound|qmin",
    "qmaxf": r"reactive limit", "qminf": r"reactive limit", "qmaxt": r"reactive limit",
    "qmint": r"reactive limit",
    "vf": r"terminal voltage|voltage set ?point", "vt": r"terminal voltage|voltage set ?point",
    "mbase": r"machine base",
    "pmax": r"active power limit|p bound|pmax", "pmin": r"active power limit|p bound|pmin",
    "p": r"demand|\bpd\b", "q": r"demand|\bqd\b",
    "area_type": r"classification", "tolerance": r"interchange|tolerance",
    "net_interchange": r"interchange", "slack_bus": r"swing|reference bus",
    "windings": r"winding", "caps": r"capabilit|ramp", "cost": r"cost",
    "voltage_regulation_on": r"regulat|voltage control", "regulated_bus": r"remote|regulat",
    "regulating_terminal": r"remote|regulat|terminal",
    "active_power_control": r"active power control|droop|participation",
    "energy_source": r"fuel|energy source|source type",
    "mag_g": r"magneti", "mag_b": r"magneti", "star_vm": r"star", "star_va": r"star",
    "section_count": r"section|switched", "voltage_model": r"voltage dependent|model|zip",
    "closed": r"open|closed|state", "in_service": r"out of service|in service|status",
    "base_frequency": r"frequency", "base_mva": r"base",
    "tap": r"\btap|ratio", "shift": r"shift|phase", "r": r"impedance|resistance",
    "x": r"impedance|reactance",
}

REL = 1e-9

# Targets whose reader numbers the buses in file order while the writer
# orders them otherwise (UCTE: by country), so that a read-back bus id, and
# the uid generated from it, names another bus. Their buses are paired by
# name (see `_buses_by_node_code`).
NODE_CODE_TARGETS = {"ucte"}


def writable_targets():
    """The format rows' tokens that name a network output: (token, file
    extension or None for a directory)."""
    text = ROWS.read_text()
    start = text.index("make_rows() {")
    out = []
    for block in re.findall(r"\{\.code = C::.*?(?=\n    \{\.code|\n\};)", text[start:], re.S):
        token = re.search(r'\.token = "([^"]+)"', block).group(1)
        write = re.search(r"\.write = WriteShape::(\w+)", block)
        if "can_emit = true" not in block or not write:
            continue
        if write.group(1) not in ("Network", "Folder", "ProfileSet"):
            continue
        ext = re.search(r'\.output_extension = "([^"]+)"', block)
        directory = "is_directory = true" in block or write.group(1) != "Network"
        out.append((token, None if directory else (ext.group(1) if ext else "txt")))
    return out


def readable_samples(max_bytes=None):
    """Every transmission sample of the test data that reads: (label, path)."""
    found = []
    for sub, pattern in (("matpower", "*.m"), ("matpower-edge", "*.m"), ("psse-raw", "*.raw"),
                         ("psse-rawx", "*.rawx"), ("ieee-cdf", "*.txt"), ("ucte", "*.uct"),
                         ("egret-json", "*.json"), ("powermodels-json", "*.json"),
                         ("pandapower-json", "*.json"), ("iidm", "**/*.xml"),
                         ("iidm", "**/*.jiidm")):
        for p in sorted((TESTDATA / sub).glob(pattern)):
            if p.name.startswith("LICENSE"):
                continue
            if max_bytes is None or p.stat().st_size <= max_bytes:
                found.append((f"{sub}/{p.relative_to(TESTDATA / sub)}", p))
    for sub in ("pypsa-csv", "cgmes", "cgmes-more"):
        for p in sorted(d for d in (TESTDATA / sub).glob("*") if d.is_dir()):
            found.append((f"{sub}/{p.name}", p))
    return found


# The samples the CI ledger reads: every transmission sample up to this size
# (the large MATPOWER cases and the CGMES node-breaker sets are left to the
# bench script).
CI_MAX_BYTES = 160 * 1024
CI_SKIP_DIRECTORIES = {"cgmes-more"}


def ci_samples():
    return [(label, path) for label, path in readable_samples(CI_MAX_BYTES)
            if label.split("/", 1)[0] not in CI_SKIP_DIRECTORIES]


def read_path(path):
    try:
        module = KM._parse_path(str(path))
        return module, module.as_balanced_network()
    except Exception:  # a sample this build does not read (or not as a balanced network)
        return None, None


def _local(row):
    """A generator regulating its own bus states the same as one that names
    no regulated bus."""
    if row.get("regulated_bus") is not None and row["regulated_bus"] == row.get("bus"):
        row = dict(row, regulated_bus=None)
    return row


def snapshot(network):
    tables = {t: list(getattr(network, t)) for t in TABLES}
    tables["generators"] = [_local(r) for r in tables["generators"]]
    tables["network"] = [{f: getattr(network, f) for f in NETWORK_FIELDS}]
    return tables


def bus_names(module):
    """(id, name) of every bus, from the stored form (the network's tables
    do not show bus names)."""
    document = json.loads(module._serialize_memory()["artifacts"][0]["data"])
    return [(b["id"], b.get("name")) for b in document["value"]["data"]["buses"]]


def write_and_read(module, token, ext):
    """Writes a severed copy of `module` to `token` and reads it back:
    (the read-back tables or None, the diagnostics, an error text)."""
    out = module._copy().sever_source()._emit_memory(token)
    diagnostics = list(out["diagnostics"])
    artifacts = out["artifacts"]
    try:
        if ext is not None and len(artifacts) == 1:
            back = KM._parse_memory(artifacts[0]["data"], f"case.{ext}")
        else:
            with tempfile.TemporaryDirectory() as tmp:
                names = [a.get("path") or a["name"] for a in artifacts]
                for a, name in zip(artifacts, names):
                    target = Path(tmp) / name
                    target.parent.mkdir(parents=True, exist_ok=True)
                    data = a["data"]
                    target.write_bytes(data if isinstance(data, bytes) else data.encode())
                root = Path(tmp) / Path(names[0]).parts[0] if len(Path(names[0]).parts) > 1 else Path(tmp)
                back = KM._parse_path(str(root))
        after = snapshot(back.as_balanced_network())
        if token in NODE_CODE_TARGETS:
            after["_bus_names"] = bus_names(back)
        return after, diagnostics, None
    except Exception as e:  # the written output does not read back
        return None, diagnostics, f"{type(e).__name__}: {str(e)[:200]}"


def _same(a, b):
    if isinstance(a, bool) or isinstance(b, bool):
        return a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        a, b = float(a), float(b)
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        return a == b or math.isclose(a, b, rel_tol=REL, abs_tol=REL)
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(_same(a[x], b[x]) for x in a)
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    return a == b


def _ends(table, row):
    """The buses an element connects, as a sorted tuple."""
    if table == "branches":
        return tuple(sorted((row["from_id"], row["to_id"])))
    if table in ("switches", "hvdc"):
        pair = [row.get(k) for k in ("from", "to", "from_id", "to_id", "from_bus", "to_bus")
                if row.get(k) is not None]
        return tuple(sorted(pair))
    if table == "transformers_3w":
        return tuple(sorted(w["bus"] for w in row["windings"]))
    if table == "areas":
        return (row.get("number"),)
    if "bus" in row:
        return (row["bus"],)
    return ()


def _agreement(a, b):
    """How many fields two rows state alike."""
    return sum(1 for f in a if f not in SKIP_FIELDS and _same(a.get(f), b.get(f)))


def _is_line(row):
    """Whether a branch row is a line (no tap, no shift); other rows count
    as one kind."""
    return not row.get("tap") and not row.get("shift")


def _match(table, before, after, bus_map):
    """Pairs of rows matched by their buses (through `bus_map`), in order
    among rows on the same buses."""
    def key(row, mapping):
        ends = _ends(table, row)
        return tuple(sorted(mapping.get(e, e) for e in ends)) if mapping is not None else ends

    groups = {}
    for row in after:
        groups.setdefault(key(row, None), []).append(row)
    pairs, unmatched = [], 0
    for row in before:
        bucket = groups.get(key(row, bus_map))
        if bucket:
            # A writer may reorder the elements of one bus (pandapower's
            # gen, ext_grid and sgen tables): the row agreeing in the most
            # fields, the first among equals.
            # A line pairs with a line and a transformer with a transformer
            # first (a writer may write them in two sections).
            best = max(range(len(bucket)),
                       key=lambda i: (_is_line(row) == _is_line(bucket[i]),
                                      _agreement(row, bucket[i]), -i))
            pairs.append((row, bucket.pop(best)))
        else:
            unmatched += 1
    return pairs, unmatched


def _buses_through_elements(before, after):
    """The renumbering of the buses that the elements keeping their uids
    show (a writer may renumber and rename buses while it keeps element ids,
    and turn a branch around): a one-to-one map of every bus, or None when
    the elements do not show one."""
    def buses_of(table, row):
        if table == "transformers_3w":
            return [w["bus"] for w in row["windings"]]
        if table == "branches":
            return [row["from_id"], row["to_id"]]
        return [row["bus"]] if "bus" in row else []

    pairs = []  # (buses before, buses after, whether their order may differ)
    for table in ("loads", "generators", "shunts", "static_var_compensators", "storage",
                  "transformers_3w", "branches"):
        later = {}
        for r in after[table]:
            if r.get("uid") is not None:
                later.setdefault(r["uid"], []).append(r)
        for r in before[table]:
            twins = later.get(r.get("uid"), [])
            if len(twins) == 1:
                pairs.append((buses_of(table, r), buses_of(table, twins[0]), table == "branches"))
    mapping = {}
    size = -1
    while len(mapping) != size:  # until a pass places no more buses
        size = len(mapping)
        for a, b, turnable in pairs:
            if len(a) != len(b):
                return None
            if turnable and (mapping.get(a[0]) == b[1] or mapping.get(a[1]) == b[0]):
                b = b[::-1]
            elif turnable and a[0] not in mapping and a[1] not in mapping:
                continue  # its orientation is not known yet
            for x, y in zip(a, b):
                if mapping.setdefault(x, y) != y:
                    return None
    ids0 = {r["id"] for r in before["buses"]}
    ids1 = {r["id"] for r in after["buses"]}
    if set(mapping) != ids0 or set(mapping.values()) != ids1 or len(ids0) != len(ids1):
        return None
    return mapping


def _buses_by_node_code(before, after):
    """The buses of a UCTE round trip, paired by node code: a bus keeps its
    name when that is a node code, else the writer makes the code
    <country letter><bus id in base 36, five characters><level><busbar>.
    A one-to-one map of every bus id, or None."""
    names0, names1 = before.get("_bus_names"), after.get("_bus_names")
    if names0 is None or names1 is None or len(names0) != len(names1):
        return None
    by_name = {}
    for j, name in names1:
        by_name.setdefault(name, []).append(j)
    mapping = {}
    for i, name in names0:
        hits = by_name.get(name) if name else None
        if hits and len(hits) == 1:
            mapping[i] = hits[0]
    taken = set(mapping.values())
    by_number = {}
    for j, name in names1:
        if j in taken or not name or len(name) != 8 or not name[1:6].isalnum():
            continue
        by_number.setdefault(int(name[1:6], 36), []).append(j)
    for i, _ in names0:
        if i not in mapping:
            hits = by_number.get(i)
            if not hits or len(hits) != 1:
                return None
            mapping[i] = hits[0]
    return mapping if len(set(mapping.values())) == len(mapping) else None


def differences(before, after):
    """The cells `table.field` that differ between two snapshots."""
    cells = set()
    # Buses: by node code where the target renumbers them; by uid when each
    # bus keeps its own, else by id when the ids survive, else in order
    # (renumbered).
    b0, b1 = before["buses"], after["buses"]
    ids0, ids1 = [r["id"] for r in b0], [r["id"] for r in b1]
    uids0, uids1 = [r.get("uid") for r in b0], [r.get("uid") for r in b1]
    through = _buses_through_elements(before, after)
    by_code = _buses_by_node_code(before, after)
    if by_code is not None:
        bus_map = by_code
        by_id = {r["id"]: r for r in b1}
        bus_pairs = [(r, by_id[by_code[r["id"]]]) for r in b0]
    elif None not in uids0 and len(set(uids0)) == len(b0) and set(uids0) == set(uids1):
        by_uid = {r["uid"]: r for r in b1}
        bus_map = {r["id"]: by_uid[r["uid"]]["id"] for r in b0}
        bus_pairs = [(r, by_uid[r["uid"]]) for r in b0]
    elif through is not None:
        bus_map = through
        by_id = {r["id"]: r for r in b1}
        bus_pairs = [(r, by_id[through[r["id"]]]) for r in b0]
    elif set(ids0) == set(ids1):
        bus_map = {i: i for i in ids0}
        by_id = {r["id"]: r for r in b1}
        bus_pairs = [(r, by_id[r["id"]]) for r in b0]
    elif len(b0) == len(b1):
        bus_map = dict(zip(ids0, ids1))
        bus_pairs = list(zip(b0, b1))
    else:
        bus_map = None
        bus_pairs = []
        cells.add("buses.count")
    for table in ("network",) + TABLES:
        rows0, rows1 = before[table], after[table]
        if table == "buses":
            pairs = bus_pairs
        elif table == "network":
            pairs = list(zip(rows0, rows1))
        else:
            if len(rows0) != len(rows1):
                cells.add(f"{table}.count")
            if bus_map is None:
                continue
            pairs, unmatched = _match(table, rows0, rows1, bus_map)
            if unmatched and len(rows0) == len(rows1):
                cells.add(f"{table}.buses")
        for r0, r1 in pairs:
            for field in sorted(set(r0) | set(r1)):
                if field in SKIP_FIELDS:
                    continue
                v0 = r0.get(field)
                if field in BUS_FIELDS and bus_map is not None:
                    v0 = bus_map.get(v0, v0)  # a bus reference, through the renumbering
                elif field == "windings" and bus_map is not None:
                    v0 = [dict(w, bus=bus_map.get(w["bus"], w["bus"])) for w in v0]
                if not _same(v0, r1.get(field)):
                    cells.add(f"{table}.{field}")
    return cells


def covered(cell, diagnostics):
    """Whether a loss diagnostic of the write names the cell's element kind
    and field (or drops that kind's records)."""
    table, field = cell.split(".", 1)
    kind_words = re.compile(COVER_WORDS[table], re.I)
    field_words = re.compile(
        "|".join(w for w in (rf"\b{re.escape(field)}\b", FIELD_WORDS.get(field)) if w), re.I)
    for d in diagnostics:
        kind = d.code.rsplit(".", 1)[-1]
        if kind not in LOSS_KINDS:
            continue
        message = d.message
        if table == "network":
            if field_words.search(message):
                return True
            continue
        if not kind_words.search(message):
            continue
        if kind == "RECORD_DROPPED" or field in ("count", "buses"):
            if kind in ("RECORD_DROPPED", "ELEMENT_RELABELED", "VALUE_COLLAPSED",
                        "AREAS_DROPPED"):
                return True
        if field_words.search(message):
            return True
    return False


def ledger_cell(module, token, ext, before=None):
    """One source x target cell: ('identical' | 'reported' | 'silent' |
    'unreadable', the silent cells, the reported cells, an error text)."""
    if before is None:
        before = snapshot(module.as_balanced_network())
    if token in NODE_CODE_TARGETS:
        before = dict(before, _bus_names=bus_names(module))
    try:
        after, diagnostics, error = write_and_read(module, token, ext)
    except Exception as e:  # the writer refused the network
        return "refused", set(), set(), f"{type(e).__name__}: {str(e)[:200]}"
    if after is None:
        return "unreadable", set(), set(), error
    diff = differences(before, after)
    silent = {c for c in diff if not covered(c, diagnostics)}
    if not diff:
        return "identical", set(), set(), None
    return ("silent" if silent else "reported"), silent, diff - silent, None


def _ir_data(path):
    document = json.loads(KM._parse_path(str(path))._serialize_memory()["artifacts"][0]["data"])
    return document


def generated_networks():
    """Networks that carry the fields the sample files leave out, built on
    a PSS/E case (3-winding transformer, switched shunts, transformer
    controls, a DC line, an area): storage, switches, zones, angle limits,
    three ratings, solved voltages, costs, remote and switched-off voltage
    regulation and DC line losses. (label, module); none without the test
    data."""
    base, store = TESTDATA / "psse-raw" / "frankenstein_70.raw", TESTDATA / "matpower-edge" / "case5_strg.m"
    if not (base.exists() and store.exists()):
        return []
    document = _ir_data(base)
    net = document["value"]["data"]
    donor = _ir_data(store)["value"]["data"]
    ids = [b["id"] for b in net["buses"]]
    for i, b in enumerate(net["buses"]):
        b["vm"], b["va"] = 0.97 + 0.01 * i, -2.5 * i
        b["zone"] = 1 + i % 3
        b["vmax"], b["vmin"] = 1.07, 0.93
    for i, br in enumerate(net["branches"]):
        br["angmin"], br["angmax"] = -30.0 - i, 30.0 + i
        br["rate_a"], br["rate_b"], br["rate_c"] = 100.0 + i, 120.0 + i, 140.0 + i
    cost = donor["generators"][0]["cost"]
    for i, g in enumerate(net["generators"]):
        g["cost"] = dict(cost, coeffs=[0.01 * i, 14.0 + i, 2.0])
        g["in_service"] = True
    net["generators"][1]["regulated_bus"] = ids[-1]
    net["generators"][2]["voltage_regulation_on"] = False
    for h in net["hvdc"]:
        h.update(in_service=True, loss0=0.5, loss1=0.01, qminf=-10.0, qmaxf=10.0, qmint=-12.0,
                 qmaxt=12.0, vf=1.01, vt=0.99)
    storage = []
    for s, bus in zip(donor["storage"], ids[1:]):
        storage.append(dict(s, bus=bus, uid=f"S{bus}"))
    net["storage"] = storage
    switch = {"thermal_rating": None, "current_rating": None, "pf": None, "qf": None,
              "pt": None, "qt": None, "extras": {}}
    # Switches join buses of one voltage, as a substation's do.
    by_kv = {}
    for b in net["buses"]:
        by_kv.setdefault(b["base_kv"], []).append(b["id"])
    pairs = [ends[:2] for ends in by_kv.values() if len(ends) > 1]
    net["switches"] = [dict(switch, **{"from": a, "to": b, "closed": i % 2 == 0, "uid": f"SW{i}"})
                       for i, (a, b) in enumerate((pairs * 2)[:2])]
    text = json.dumps(document).encode()
    return [("generated/every-field", KM._deserialize_memory(text))]
