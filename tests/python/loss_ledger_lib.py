"""The loss ledger: a network written to every writable target and read back
must come back the same, except for what the write's diagnostics name.

Shared by tests/python/test_loss_ledger.py (a bounded set of samples) and
bench/loss_ledger.py (every sample, the whole matrix).

A difference is a cell `table.field` (or `table.count` when the number of
records differs, `network.<field>` for the case-level values). A difference is
covered only when a loss diagnostic of that write names the element kind and
the field (see `COVER_WORDS` and `FIELD_WORDS`); a count, or the buses a kind's
records sit on, is covered by a note that drops, merges or relabels records of
that kind.

The samples are the shared test data's, or every case under any folder of
public files (`folder_samples`), such as the corpus `build_corpus` writes from
the tools that ship networks."""

import json
import math
import os
import re
import tempfile
from collections import Counter
from pathlib import Path

from kelvane import _kelvane as k
from shared_data import TESTDATA  # noqa: E402

KM = k._KvnModule
REPO = Path(__file__).resolve().parents[2]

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
    "buses": r"\bbus(es)?\b|\bnode|topologicalnode",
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
    "va": r"angle|solved|\bva\b|svvoltage",
    "kind": r"type|kind|reference|slack|isolated|\bpv\b|\bpq\b",
    "evhi": r"emergency", "evlo": r"emergency",
    "vmax": r"voltage limit|voltage band|vmax", "vmin": r"voltage limit|voltage band|vmin",
    "area": r"\barea", "zone": r"\bzone", "base_kv": r"base kv|nominal voltage",
    "g_fr": r"admittance|conductance|charging", "g_to": r"admittance|conductance|charging",
    "b_fr": r"admittance|susceptance|charging", "b_to": r"admittance|susceptance|charging",
    "b": r"susceptance|charging|admittance|\bbs\b", "g": r"conductance|admittance|\bgs\b",
    "rating_sets": r"rating set|named mva rating", "rate_a": r"rating|rate", "rate_b": r"rating|rate",
    "rate_c": r"rating|rate",
    "c_rating_a": r"current rating", "c_rating_b": r"current rating",
    "c_rating_c": r"current rating", "current_rating": r"current rating",
    "angmin": r"angle limit|angle difference|angmin", "angmax": r"angle limit|angle difference|angmax",
    "control": r"control|regulat",
    "pf": r"solution|flow|from-side active power", "qf": r"solution|flow|from-side reactive power",
    "pt": r"solution|flow|to-side active power", "qt": r"solution|flow|to-side reactive power",
    "thermal_rating": r"thermal rating",
    "qmax": r"reactive|q bound|qmax", "qmin": r"reactive|q bound|qmin",
    "qmaxf": r"reactive limit|maxq", "qminf": r"reactive limit|minq", "qmaxt": r"reactive limit|maxq",
    "qmint": r"reactive limit|minq",
    "converter1": r"converter station|power factor", "converter2": r"converter station|power factor",
    "vf": r"terminal voltage|voltage set ?point", "vt": r"terminal voltage|voltage set ?point",
    "vg": r"voltage set ?point",
    "mbase": r"machine base",
    "pmax": r"active power limit|p bound|pmax", "pmin": r"active power limit|p bound|pmin",
    "p": r"demand|\bpd\b", "q": r"demand|\bqd\b",
    "area_type": r"classification", "tolerance": r"interchange|tolerance",
    "net_interchange": r"interchange", "slack_bus": r"swing|reference bus",
    "windings": r"winding", "caps": r"capabilit|ramp", "cost": r"cost",
    "voltage_regulation_on": r"regulat|voltage control", "regulated_bus": r"remote|regulat",
    "regulating_terminal": r"remote|regulat|terminal",
    "active_power_control": r"active[- ]power control|droop|participation",
    "energy_source": r"fuel|energy source|source type",
    "mag_g": r"magneti", "mag_b": r"magneti", "star_vm": r"star", "star_va": r"star",
    "section_count": r"section|switched", "voltage_model": r"voltage dependent|model|zip",
    "closed": r"open|closed|state", "in_service": r"out of service|in service|status",
    "base_frequency": r"frequency", "base_mva": r"base",
    "tap": r"\btap|ratio", "shift": r"shift|phase", "r": r"impedance|resistance",
    "x": r"impedance|reactance",
}

REL = 1e-9

# The start of a write's note confirming a loss its read predicted: content
# the reader did not model (a PSS/E section), which names no table.
PREDICTED = "dropped by this write (predicted on reading as "

# Targets whose reader numbers the buses in file order while the writer
# orders them otherwise (UCTE: by country), so that a read-back bus id, and
# the uid generated from it, names another bus. Their buses are paired by
# name (see `_buses_by_node_code`).
NODE_CODE_TARGETS = {"ucte"}

# The elements whose buses draw the graph by which renumbered buses pair.
GRAPH_TABLES = ("branches", "hvdc", "transformers_3w")

# Where a bus that pairs with none is mapped (ids below it name no bus).
UNPAIRED = -(10 ** 15)


def case_rows():
    """The case rows of the row list: (token, text of its facts), read as
    the output digest reads them."""
    import importlib.util
    spec = importlib.util.spec_from_file_location("output_digest",
                                                  REPO / "scripts" / "output_digest.py")
    digest = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(digest)
    return digest.case_rows()


def writable_targets():
    """The format rows' tokens that name a network output: (token, file
    extension or None for a directory)."""
    out = []
    for token, block in case_rows():
        write = re.search(r"\.write = WriteShape::(\w+)", block)
        if "can_emit = true" not in block or not write:
            continue
        if write.group(1) not in ("Network", "Folder", "ProfileSet", "Dataset"):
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
    for p in sorted((TESTDATA / "psse-nodebreaker").glob("*.raw")):
        if max_bytes is None or p.stat().st_size <= max_bytes:
            found.append((f"psse-nodebreaker/{p.name}", p))
    for sub in ("pypsa-csv", "cgmes", "cgmes-more"):
        for p in sorted(d for d in (TESTDATA / sub).glob("*") if d.is_dir()):
            found.append((f"{sub}/{p.name}", p))
    return found


# The suffixes of the files a folder of public cases may hold, read one by
# one; a folder of CSV tables or of XML profiles is read as one case.
CASE_SUFFIXES = {".m", ".raw", ".rawx", ".txt", ".cdf", ".uct", ".json", ".xml", ".xiidm",
                 ".iidm", ".jiidm", ".epc", ".aux", ".pwd", ".zip"}


def _is_case_folder(d):
    names = [p.name.lower() for p in d.iterdir() if p.is_file()]
    return "buses.csv" in names or sum(n.endswith(".xml") and "_" in n for n in names) >= 2


def folder_samples(root, max_bytes=None):
    """Every case under `root`, at any depth: (label, path), labelled
    `<folder name>/<path from it>` so that the ledger's source is the first
    folder below `root` (the format a corpus folder holds). A folder of
    PyPSA tables or of CGMES profiles is one case; every other file whose
    suffix a case may have is one case of its own."""
    root = Path(root)
    found, cases = [], set()
    for d in sorted([root] + [d for d in root.rglob("*") if d.is_dir()]):
        if d != root and _is_case_folder(d) and not any(c in d.parents for c in cases):
            cases.add(d)
    for d in sorted(cases):
        found.append((d.relative_to(root).as_posix(), d))
    for p in sorted(root.rglob("*")):
        if (not p.is_file() or p.suffix.lower() not in CASE_SUFFIXES
                or p.name.lower().startswith("license") or any(c in p.parents for c in cases)):
            continue
        if max_bytes is None or p.stat().st_size <= max_bytes:
            found.append((p.relative_to(root).as_posix(), p))
    return [(label if "/" in label else f"{root.name}/{label}", p) for label, p in found]


# The samples the CI ledger reads: every transmission sample up to this size
# (the large MATPOWER cases and the CGMES node-breaker sets are left to the
# bench script).
CI_MAX_BYTES = 160 * 1024
CI_SKIP_DIRECTORIES = {"cgmes-more", "psse-nodebreaker"}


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
    """A generator regulating its own bus, or its own terminal, states the
    same as one that names no regulated bus or terminal."""
    if row.get("regulated_bus") is not None and row["regulated_bus"] == row.get("bus"):
        row = dict(row, regulated_bus=None)
    terminal = row.get("regulating_terminal")
    if (isinstance(terminal, dict) and row.get("uid") is not None
            and terminal.get("equipment") == {"component_type": "generator",
                                              "local_id": row["uid"]}):
        row = dict(row, regulating_terminal=None)
    return row


def snapshot(network):
    tables = {t: list(getattr(network, t)) for t in TABLES}
    tables["generators"] = [_local(r) for r in tables["generators"]]
    tables["network"] = [{f: getattr(network, f) for f in NETWORK_FIELDS}]
    return tables


# Bus fields the network's tables do not show, taken from the stored form.
STORED_BUS_FIELDS = ("evhi", "evlo")


def _stored_buses(module):
    document = json.loads(module._serialize_memory()["artifacts"][0]["data"])
    return document["value"]["data"]["buses"]


def bus_names(module, stored=None):
    """(id, name) of every bus, from the stored form (the network's tables
    do not show bus names)."""
    return [(b["id"], b.get("name")) for b in (stored or _stored_buses(module))]


def _stored_snapshot(module, network):
    """The snapshot with the bus names and the bus fields of the stored form."""
    stored = _stored_buses(module)
    tables = snapshot(network)
    by_id = {b["id"]: b for b in stored}
    for row in tables["buses"]:
        held = by_id.get(row["id"], {})
        for f in STORED_BUS_FIELDS:
            row[f] = held.get(f)
    tables["_bus_names"] = bus_names(module, stored)
    return tables


def source_snapshot(module, network=None):
    """The snapshot of a source, with the names of its buses."""
    if network is None:
        network = module.as_balanced_network()
    return _stored_snapshot(module, network)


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
                if back._type_name.startswith("kelvane.ScenarioSet"):  # a dataset: its one scenario
                    back = back._scenario_get(back._scenario_entries()[0][0])
        after = _stored_snapshot(back, back.as_balanced_network())
        after["_node_codes"] = token in NODE_CODE_TARGETS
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


# The set points that tell the elements of one bus apart: a generator by its
# dispatch and voltage set point, a load by its demand.
SET_POINTS = {"generators": ("pg", "qg", "vg"), "loads": ("p", "q"), "shunts": ("g", "b"),
              "storage": ("ps", "qs"), "branches": ("r", "x", "b")}
SET_POINT_WEIGHTS = {"r": 2, "x": 2}


def _set_point_agreement(table, a, b):
    return sum(SET_POINT_WEIGHTS.get(f, 1) for f in SET_POINTS.get(table, ())
               if f in a and _same(a.get(f), b.get(f)))


def _is_line(row):
    """Whether a branch row is a line (no tap, no shift); other rows count
    as one kind."""
    return not row.get("tap") and not row.get("shift")


def _pair_score(table, a, b):
    """How well two rows on the same buses pair: the set points and kind
    they agree in (then kind), then how many fields. Being a line or a
    transformer counts as one set point: a writer may write them in two
    sections (and move a transformer's charging elsewhere), and one may
    state a unity-ratio transformer as a line (GridFM's tap of 0). A
    branch's resistance and reactance count twice: a row of its impedance
    pairs before a row of its kind and charging."""
    kind = _is_line(a) == _is_line(b)
    return (_set_point_agreement(table, a, b) + kind, kind, _agreement(a, b))


def _match(table, before, after, bus_map):
    """Pairs of rows matched by their buses (through `bus_map`), in order
    among rows on the same buses."""
    def key(row, mapping):
        ends = _ends(table, row)
        return tuple(sorted(mapping.get(e, e) for e in ends)) if mapping is not None else ends

    groups, sources = {}, {}
    for row in after:
        groups.setdefault(key(row, None), []).append(row)
    for row in before:
        sources.setdefault(key(row, bus_map), []).append(row)
    # Where a write dropped some of a bus's records, the rows kept pair
    # with the source rows they agree with best, not the first ones.
    chosen = {}
    for k, rows0 in sources.items():
        bucket = groups.get(k)
        if not bucket or len(rows0) <= len(bucket):
            continue
        # The best pairs first, the first rows among equals.
        ranked = sorted(((i, j) for i in range(len(rows0)) for j in range(len(bucket))),
                        key=lambda p: (_pair_score(table, rows0[p[0]], bucket[p[1]]),
                                       -p[0], -p[1]), reverse=True)
        rows_taken, taken = set(), set()
        for i, j in ranked:
            if i not in rows_taken and j not in taken:
                chosen[id(rows0[i])] = bucket[j]
                rows_taken.add(i)
                taken.add(j)
        groups[k] = []
    pairs, unmatched = [], 0
    for row in before:
        if id(row) in chosen:
            pairs.append((row, chosen[id(row)]))
            continue
        bucket = groups.get(key(row, bus_map))
        if bucket:
            # A writer may reorder the elements of one bus (pandapower's
            # gen, ext_grid and sgen tables): the row that pairs best, the
            # first among equals.
            best = max(range(len(bucket)), key=lambda i: (*_pair_score(table, row, bucket[i]), -i))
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
        if table == "hvdc":  # its ends keep their converters and set points
            return [row.get("from"), row.get("to")]
        return [row["bus"]] if "bus" in row else []

    pairs = []  # (buses before, buses after, whether their order may differ)
    for table in ("loads", "generators", "shunts", "static_var_compensators", "storage",
                  "transformers_3w", "hvdc", "branches"):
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
    name when that is a node code (its level digit that of its base kV),
    else the writer makes the code <country letter><bus id in base 36, five
    characters><level><busbar>.
    A one-to-one map of every bus id, or None."""
    names0, names1 = before.get("_bus_names"), after.get("_bus_names")
    if not after.get("_node_codes") or names0 is None or names1 is None or len(names0) != len(names1):
        return None
    by_name = {}
    for j, name in names1:
        by_name.setdefault(name, []).append(j)
    mapping = {}
    for i, name in names0:
        hits = by_name.get(name) if name else None
        if hits and len(hits) == 1:
            mapping[i] = hits[0]
    # A node code whose level digit names another level than the bus's base
    # kV is written with the digit of that level (and the note says so).
    taken = set(mapping.values())
    by_code = {}
    for j, name in names1:
        if j not in taken and name and len(name) == 8:
            by_code.setdefault(name[:6] + name[7], []).append(j)
    for i, name in names0:
        if i not in mapping and name and len(name) == 8:
            hits = by_code.get(name[:6] + name[7])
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


def _buses_by_name(before, after):
    """The buses that carry a name unique among the buses on each side of a
    round trip, paired by it: bus id before -> bus id after."""
    def unique(names):
        seen = Counter(name for _, name in names or () if name)
        return {name: i for i, name in names or () if name and seen[name] == 1}
    names1 = unique(after.get("_bus_names"))
    return {i: names1[name] for name, i in unique(before.get("_bus_names")).items()
            if name in names1}


def _with_names(bus_map, by_name):
    """`bus_map` with every bus that pairs by name sent to its namesake: the
    bus that went there before takes the place the named one leaves, so
    the map stays one-to-one (two buses alike in the graph may pair either
    way round, their names do not)."""
    mapping = dict(bus_map)
    holder = {j: i for i, j in mapping.items()}
    for i, j in by_name.items():
        old = mapping.get(i)
        if old == j:
            continue
        k = holder.get(j)
        mapping[i] = j
        holder[j] = i
        if k is not None:
            mapping[k] = old
            holder[old] = k
        else:
            holder.pop(old, None)
    return mapping


def _neighbours(tables, labelled=False):
    """Each bus's neighbours through the branches, DC lines and 3-winding
    transformers: (bus, label), the label a branch's impedance to six
    digits when `labelled` (else empty)."""
    adj = {r["id"]: [] for r in tables["buses"]}
    for table in GRAPH_TABLES:
        for r in tables[table]:
            label = f"{r['r']:.6g} {r['x']:.6g}" if labelled and table == "branches" else ""
            ends = [e for e in _ends(table, r) if e in adj]
            for a in ends:
                adj[a].extend((b, label) for b in ends if b != a)
    return adj


def _colours(tables, facts=None, rounds=64):
    """Colours of the buses refined over the network's graph: round 0 is
    the base voltage (and, given `facts`, the bus type and the demand and
    generation on it), round k adds the colours of the neighbours of round
    k-1 (two buses of one colour at round k look alike k branches deep),
    given `facts` with the impedance of the branch to each (the buses of a
    radial feeder tell apart only deep in it, by the lines that feed them).
    Hashes of tuples, comparable between two networks of one process."""
    adj = _neighbours(tables, labelled=facts is not None)
    colour = {}
    for r in tables["buses"]:
        start = (round(float(r.get("base_kv") or 0.0), 3),)
        if facts is not None:
            f = facts[r["id"]]
            start += (r.get("kind"),) + tuple(round(f.get(t, 0.0), 4) for t in COLOUR_KEYS)
        colour[r["id"]] = hash(start)
    levels = [colour]
    for _ in range(rounds):
        colour = {b: hash((c, tuple(sorted((colour[n], label) for n, label in adj[b]))))
                  for b, c in colour.items()}
        if len(set(colour.values())) == len(set(levels[-1].values())):
            break  # refining separates no more buses
        levels.append(colour)
    return levels


# What sits on a bus: (table, field) summed per bus, kept under the key
# `table` for the first field of a table and `table.field` for the others.
# A unit's voltage set point and active power limit tell apart two buses of
# units alike in all else (case_ieee30's idle 11 kV condensers at 1.082 and
# 1.071 pu; case_ACTIVSg200's units of one dispatch and other limits).
# A unit's reactive limits and a shunt's conductance tell apart buses alike
# in the graph (case_ACTIVSg500's idle units of one rating, reactive limits
# 1.54 / -0.4 and 1.68 / -0.37; case145's shunts of one susceptance), but
# colour no bus: a write may change them, and they would then keep apart
# buses alike in all else (case59's units as CGMES).
FACTS = (("loads", "p"), ("generators", "pg"), ("shunts", "b"), ("generators", "vg"),
         ("generators", "pmax"), ("generators", "qmax"), ("generators", "qmin"),
         ("shunts", "g"))
FACT_KEYS = ("loads", "generators", "shunts", "generators.vg", "generators.pmax",
             "generators.qmax", "generators.qmin", "shunts.g")
COLOUR_KEYS = FACT_KEYS[:5]


def _bus_facts(tables):
    """What a bus holds besides its graph: its own fields and the demand,
    generation and shunts on it."""
    facts = {r["id"]: dict(r) for r in tables["buses"]}
    for (table, field), key in zip(FACTS, FACT_KEYS):
        for r in tables[table]:
            f = facts.get(r.get("bus"))
            v = float(r.get(field) or 0.0)
            # A NaN (or the NaN of two infinite limits) would colour a bus apart.
            if f is not None and math.isfinite(v):
                f[key] = f.get(key, 0.0) + v
    return facts


def _pair_in_bucket(ids0, ids1, facts0, facts1, position0, position1):
    """Pairs buses that look alike in the graph by the fields they state
    alike, then by the same id, then by the nearest position."""
    if len(ids0) * len(ids1) > 900:
        return list(zip(sorted(ids0, key=position0.get), sorted(ids1, key=position1.get)))
    scored = sorted(((-_agreement(facts0[a], facts1[b]), a != b,
                      abs(position0[a] - position1[b]), position0[a], position1[b], a, b)
                     for a in ids0 for b in ids1))
    pairs, used0, used1 = [], set(), set()
    for *_, a, b in scored:
        if a not in used0 and b not in used1:
            pairs.append((a, b))
            used0.add(a)
            used1.add(b)
    return pairs


def _buses_by_topology(before, after):
    """The buses of a round trip that renumbers them, paired by the graph
    the branches draw: first the buses that look alike deepest in it, then
    shallower, down to those of one base voltage; first with what sits on
    each bus, then by the graph alone. A one-to-one map of the buses it
    pairs; a bus a write merged into another, or one it added (a star bus),
    stays unpaired.
    Buses alike in the graph pair bucket by bucket, or one pair at a time,
    each pair pairing its neighbours out along the branches: bucket by
    bucket may take one of two alike feeders' heads with the other's tail
    (case1197's 222 laterals of one impedance), one pair at a time may
    start from a wrong guess (case59); the pairing that keeps more branches
    on their buses holds."""
    ways = [_topology_pairing(before, after, along) for along in (False, True)]
    return max(ways, key=lambda m: _fit(before, after, m))


def _topology_pairing(before, after, along):
    b0, b1 = before["buses"], after["buses"]
    facts0, facts1 = _bus_facts(before), _bus_facts(after)
    position0 = {r["id"]: i for i, r in enumerate(b0)}
    position1 = {r["id"]: i for i, r in enumerate(b1)}
    stages = []
    for with_facts in (True, False):
        levels0 = _colours(before, facts0 if with_facts else None)
        levels1 = _colours(after, facts1 if with_facts else None)
        adj = (_neighbours(before, labelled=with_facts), _neighbours(after, labelled=with_facts))
        stages += [(levels0[k], levels1[k]) + adj
                   for k in range(min(len(levels0), len(levels1)))][::-1]
    mapping, taken = {}, set()

    def pair(a, b, colours0, colours1, adj0, adj1):
        """Pairs a with b, then the neighbours of each new pair that look
        alike and hang on a branch of one impedance."""
        mapping[a] = b
        taken.add(b)
        queue = [(a, b)]
        while queue:
            x, y = queue.pop()
            groups = {}
            for n, label in adj0[x]:
                if n not in mapping:
                    group = groups.setdefault((colours0[n], label), ([], []))[0]
                    if n not in group:
                        group.append(n)
            for n, label in adj1[y]:
                group = groups.get((colours1[n], label))
                if n not in taken and group is not None and n not in group[1]:
                    group[1].append(n)
            for ids0, ids1 in groups.values():
                if not (ids0 and ids1):
                    continue
                for u, v in _pair_in_bucket(ids0, ids1, facts0, facts1, position0, position1):
                    if u not in mapping and v not in taken:
                        mapping[u] = v
                        taken.add(v)
                        queue.append((u, v))

    for colours0, colours1, adj0, adj1 in stages:
        while True:
            buckets = {}
            for r in b0:
                if r["id"] not in mapping:
                    buckets.setdefault(colours0[r["id"]], ([], []))[0].append(r["id"])
            for r in b1:
                if r["id"] not in taken:
                    key = colours1[r["id"]]
                    if key in buckets:
                        buckets[key][1].append(r["id"])
            shared = [(ids0, ids1) for ids0, ids1 in buckets.values() if ids0 and ids1]
            if not shared:
                break
            if not along:
                for ids0, ids1 in shared:
                    for a, b in _pair_in_bucket(ids0, ids1, facts0, facts1, position0, position1):
                        mapping[a] = b
                        taken.add(b)
                break
            # The buses alone in their colour at once; else the best pair of
            # the first bucket of alike buses.
            single = [(ids0[0], ids1[0]) for ids0, ids1 in shared
                      if len(ids0) == 1 and len(ids1) == 1]
            if not single:
                ids0, ids1 = shared[0]
                single = _pair_in_bucket(ids0, ids1, facts0, facts1, position0, position1)[:1]
            for a, b in single:
                if a not in mapping and b not in taken:
                    pair(a, b, colours0, colours1, adj0, adj1)
    return mapping


def _merged_through_switches(before, graph):
    """The unpaired buses a closed switch joins to a paired one: a write
    that has no switches makes them one bus, where what sat on them now
    sits. bus -> the bus it became."""
    merged = {}
    for _ in range(len(before["switches"])):  # along chains of switches
        size = len(merged)
        for r in before["switches"]:
            if not r.get("closed"):
                continue
            ends = _ends("switches", r)
            if len(ends) != 2:
                continue
            for x, y in (ends, ends[::-1]):
                if x not in graph and x not in merged:
                    to = graph.get(y, merged.get(y))
                    if to is not None:
                        merged[x] = to
        if len(merged) == size:
            break
    return merged


def _fit(before, after, bus_map):
    """How well a pairing of the buses fits: how many branches, DC lines and
    3-winding transformers of `before` find one on the same buses in `after`,
    then how many fields the paired buses state alike."""
    there = {}
    for table in GRAPH_TABLES:
        for r in after[table]:
            key = (table, tuple(sorted(_ends(table, r))))
            there[key] = there.get(key, 0) + 1
    kept = 0
    for table in GRAPH_TABLES:
        for r in before[table]:
            key = (table, tuple(sorted(bus_map.get(e, e) for e in _ends(table, r))))
            if there.get(key):
                there[key] -= 1
                kept += 1
    facts0, facts1 = _bus_facts(before), _bus_facts(after)
    alike = sum(_agreement(facts0[a], facts1[b]) for a, b in bus_map.items() if b in facts1)
    return kept, alike


def _machine_base(mbase, tables):
    """A machine base of 0 or below states none: the unit's base is the
    system base, as the network's own checks repair it."""
    if isinstance(mbase, (int, float)) and not mbase > 0:
        return tables["network"][0]["base_mva"]
    return mbase


def differences(before, after):
    """The cells `table.field` that differ between two snapshots."""
    cells = set()
    # Buses: by node code where the target renumbers them; by uid when each
    # bus keeps its own, else by id when the ids survive, else in order
    # (renumbered); and over all of these, by a name unique on both sides.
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
    elif len(b0) == len(b1):
        # The buses are renumbered, or their ids name other buses: by id
        # when the ids survive, else in order, unless pairing them by the
        # graph keeps more branches on the same buses.
        if set(ids0) == set(ids1):
            bus_map = {i: i for i in ids0}
        else:
            bus_map = dict(zip(ids0, ids1))
        graph = _buses_by_topology(before, after)
        if _fit(before, after, graph) > _fit(before, after, bus_map):
            # A bus left unpaired (merged into another, or given up for an
            # added one) is a cell of its own, and what sits on it pairs
            # with nothing.
            if len(graph) < len(b0):
                cells.add("buses.buses")
            merged = _merged_through_switches(before, graph)
            bus_map = {i: graph.get(i, merged.get(i, UNPAIRED - n)) for n, i in enumerate(ids0)}
        by_id = {r["id"]: r for r in b1}
        bus_pairs = [(r, by_id[bus_map[r["id"]]]) for r in b0 if bus_map[r["id"]] in by_id]
    else:
        bus_map = None
        bus_pairs = []
        cells.add("buses.count")
    if bus_map is not None:
        # A name unique on both sides names one bus: it pairs buses that
        # the pairings above could take either way round. Unless it keeps
        # fewer branches on their buses: a writer that writes some buses
        # under their ids (names that are another bus's id) gives the names
        # to other buses, and pairing by them would shift the network.
        by_name = _buses_by_name(before, after)
        named = (_with_names(bus_map, by_name)
                 if any(bus_map.get(i) != j for i, j in by_name.items()) else None)
        if named is not None and _fit(before, after, named)[0] >= _fit(before, after, bus_map)[0]:
            bus_map = named
            by_id = {r["id"]: r for r in b1}
            bus_pairs = [(r, by_id[bus_map[r["id"]]]) for r in b0 if bus_map.get(r["id"]) in by_id]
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
                v1 = r1.get(field)
                if table == "generators" and field == "mbase":
                    v0, v1 = _machine_base(v0, before), _machine_base(v1, after)
                if not _same(v0, v1):
                    cells.add(f"{table}.{field}")
    return cells


# How a note of another kind says that records are not written.
RECORDS_GONE = re.compile(r"\bdropped\b|\bhave no (distinct )?\w+ (table|row)", re.I)


def covered(cell, diagnostics):
    """Whether a loss diagnostic of the write names the cell's element kind
    and field (the count of a kind's records, or the buses they sit on: a
    note that drops, merges or relabels records of the kind)."""
    table, field = cell.split(".", 1)
    kind_words = re.compile(COVER_WORDS[table], re.I)
    field_words = re.compile(
        "|".join(w for w in (rf"\b{re.escape(field)}\b", FIELD_WORDS.get(field)) if w), re.I)
    for d in diagnostics:
        kind = d.code.rsplit(".", 1)[-1]
        if kind not in LOSS_KINDS or d.message.startswith(PREDICTED):
            continue
        message = d.message
        if table == "network":
            if field_words.search(message):
                return True
            continue
        if not kind_words.search(message):
            continue
        # A note that drops, merges or relabels records of the kind covers
        # how many there are and on which buses they sit; any other field
        # only a note naming it.
        if field in ("count", "buses") and (
                kind in ("RECORD_DROPPED", "ELEMENT_RELABELED", "VALUE_COLLAPSED",
                         "AREAS_DROPPED") or RECORDS_GONE.search(message)):
            return True
        if field_words.search(message):
            return True
    return False


def ledger_cell(module, token, ext, before=None):
    """One source x target cell: ('identical' | 'reported' | 'silent' |
    'unreadable', the silent cells, the reported cells, an error text)."""
    if before is None:
        before = source_snapshot(module)
    elif "_bus_names" not in before:
        stored = _stored_snapshot(module, module.as_balanced_network())
        before = dict(before, buses=stored["buses"], _bus_names=stored["_bus_names"])
    return _cell(lambda: write_and_read(module, token, ext), before, differences, covered)


def _cell(write_and_read_back, before, compare, cover):
    """A round trip's status, silent cells, reported cells and error text."""
    try:
        after, diagnostics, error = write_and_read_back()
    except Exception as e:  # the writer refused the network
        return "refused", set(), set(), f"{type(e).__name__}: {str(e)[:200]}"
    if after is None:
        return "unreadable", set(), set(), error
    diff = compare(before, after)
    silent = {c for c in diff if not cover(c, diagnostics)}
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


# The distribution side: a multiconductor network written to the OpenDSS,
# PowerModelsDistribution and BMOPF writers and read back, its tables compared
# element by element (by name) and field by field, a kept extra field (an
# OpenDSS property the tables have no column for) as a field of its own.

DIST_TARGETS = ("dss", "pmd-json", "bmopf-json")
DIST_TABLES = ("buses", "line_codes", "lines", "switches", "transformers", "loads", "generators",
               "ibrs", "shunts", "capacitors", "voltage_sources", "control_profiles",
               "untyped_objects")
DIST_COVER_WORDS = {
    "buses": r"\bbus(es)?\b", "line_codes": r"line ?code", "lines": r"\blines?\b",
    "switches": r"switch", "transformers": r"transformer", "loads": r"\bloads?\b",
    "generators": r"generator", "ibrs": r"\bibr|inverter|pvsystem|storage",
    "shunts": r"shunt|reactor|capacitor", "capacitors": r"capacitor", "voltage_sources": r"source",
    "control_profiles": r"control|profile|loadshape", "untyped_objects": r"class|object|untyped",
    "network": r"frequency",
}


# Extras that state the unit of the typed values, which compare in SI: a
# writer that restates lengths in metres changes them and nothing else.
DIST_RESTATED_EXTRAS = {"units"}

# OpenDSS properties the reader turns into typed values, kept as written for
# the OpenDSS writer: another target states them through those typed values
# (compared themselves), so only the OpenDSS round trip compares the
# properties. A load's `kv`, `pf` and `model` are its nominal voltage and
# powers and its voltage model; a shunt's `kv`, `kvar` and `conn` its
# susceptance matrix; a source's `basekv`, `pu` and `angle` its voltage
# phasors.
DIST_TYPED_PROPERTIES = {
    "loads": {"kv", "pf", "model", "conn"},
    "shunts": {"kv", "kvar", "conn"},
    "voltage_sources": {"basekv", "pu", "angle"},
}
# A transformer's no-load shunt, which OpenDSS and PMD state as the
# percentages `%noloadloss` and `%imag` and BMOPF as the `no_load_shunt`
# admittance of winding 2: one spelling is restated by the other.
DIST_NO_LOAD = ({"%noloadloss", "%imag"}, {"no_load_shunt"})
# A source's short circuit data, which the PMD writer states as the
# impedance matrices `rs` and `xs`: restated where the read-back source holds
# both.
DIST_SOURCE_IMPEDANCE = {"mvasc1", "mvasc3", "isc1", "isc3", "x1r1", "x0r0", "r1", "x1", "r0",
                         "x0", "basemva"}

# The loss codes of a distribution writer's own family beyond the shared
# kinds ("EMIT.BMOPF.TRANSFORMER_EXTRA_DROPPED", "...REGCONTROL_DROPPED",
# "...TRANSFORMER_WYE_WYE_DECOMPOSED"): the word that ends the kind.
DIST_LOSS_ENDINGS = ("_DROPPED", "_COLLAPSED", "_CLAMPED", "_MERGED", "_DECOMPOSED", "_LOSSY",
                     "_UNREPRESENTABLE", "_UNCONVERTIBLE")
# Those of them that drop whole records.
DIST_RECORD_DROPS = {"REGCONTROL_DROPPED", "AUTOTRANSFORMER_DROPPED"}


def dist_samples(max_bytes=None):
    """The OpenDSS scripts of the test data that make a circuit: (label,
    path); the published feeders (staged where their line codes sit one
    folder up) only without a size bound."""
    import dss_referee
    out = []
    for label, path in dss_referee.scripts():
        feeder = "opendss-feeders" in str(path)
        if max_bytes is not None and (feeder or path.stat().st_size > max_bytes):
            continue
        out.append((("opendss-feeders/" if feeder else "opendss/") + label, path))
    return out


# The distribution scripts the CI ledger reads: the test data's own OpenDSS
# cases (the published feeders are left to the bench script).
CI_DIST_MAX_BYTES = 64 * 1024


def dist_sources(max_bytes=None):
    """Every distribution source: (label, script, via): each script as read,
    and as its PMD and BMOPF documents read back ("pmd-json/<script>")."""
    return [(label if via is None else via + "/" + label.split("/", 1)[1], path, via)
            for label, path in dist_samples(max_bytes) for via in (None,) + DIST_TARGETS[1:]]


def read_dist(path, tmp, via=None):
    """A script read as a multiconductor network: the module, or None. With
    `via` a distribution target, the module that target's document of the
    script reads as (the PMD and BMOPF sources, which the test data has none
    of)."""
    import dss_referee
    try:
        module = KM._parse_path(str(dss_referee.stage(path, tmp)))
        module.as_multiconductor_network()
    except Exception:  # a script this build does not read as a multiconductor network
        return None
    if via is None:
        return module
    try:
        return dist_write_and_read(module, via, keep_module=True)[0]
    except Exception:  # the writer refuses the network
        return None


def dist_snapshot(network):
    tables = {t: [dict(r) for r in getattr(network, t)()] for t in DIST_TABLES}
    tables["network"] = [{"base_frequency": network.base_frequency()}]
    return tables


def dist_write_and_read(module, token, keep_module=False):
    """Writes a severed copy to a distribution target and reads it back:
    (the read-back tables, or with `keep_module` the read-back module, or
    None; the diagnostics; an error text)."""
    out = module._copy().sever_source()._emit_memory(token)
    diagnostics = list(out["diagnostics"])
    with tempfile.TemporaryDirectory() as tmp:
        try:
            paths = []
            for a in out["artifacts"]:
                name = a.get("path") or a["name"]
                if token != "dss":
                    name += ".json"
                target = Path(tmp) / name
                target.parent.mkdir(parents=True, exist_ok=True)
                data = a["data"]
                target.write_bytes(data if isinstance(data, bytes) else data.encode())
                paths.append(target)
            fmt = {"dss": None, "pmd-json": "pmd", "bmopf-json": "bmopf"}[token]
            # The master script (a written folder also holds the bus
            # coordinates and profiles it redirects to).
            master = next((p for p in paths if p.suffix == ".dss"), paths[0])
            back = (KM._parse_path(str(master)) if fmt is None
                    else KM._parse_path(str(master), format=fmt))
            network = back.as_multiconductor_network()
            return (back.sever_source() if keep_module else dist_snapshot(network)), diagnostics, None
        except Exception as e:  # the written output does not read back
            return None, diagnostics, f"{type(e).__name__}: {str(e)[:200]}"


def _dist_key(row):
    """An element's name, as OpenDSS compares names: without case; an
    untyped object's with its class (OpenDSS names are unique per class:
    `capacitor.1` and `reactor.1` are two objects)."""
    key = row.get("name", row.get("id"))
    key = key.lower() if isinstance(key, str) else key
    if "class" in row and "props" in row:
        return (str(row["class"]).lower(), key)
    return key


def _location(v):
    """A bus location with the kind `source` (coordinates the source file
    states, as every written coordinate file reads back) as one without a
    kind."""
    if isinstance(v, dict) and v.get("kind") == "source":
        return {k: x for k, x in v.items() if k != "kind"}
    return v


def _voltage_model(v):
    """A load's voltage model with a nominal voltage stated once for every
    phase as a list of that voltage (the PMD document states one `vm_nom`)."""
    if isinstance(v, dict) and isinstance(v.get("v_nom"), list) and v["v_nom"]:
        nom = v["v_nom"]
        if all(_same(x, nom[0]) for x in nom):
            return dict(v, v_nom=[nom[0]])
    return v


def _dist_value(v):
    """A value as OpenDSS compares it: a name without case, a number given
    as text (a property the reader keeps as written) as the number."""
    if isinstance(v, str):
        try:
            return float(v)
        except ValueError:
            return v.lower()
    if isinstance(v, (list, tuple)):
        return [_dist_value(x) for x in v]
    if isinstance(v, dict):
        return {k: _dist_value(x) for k, x in v.items()}
    return v


def _restated(table, field, x0, x1, token):
    """Whether an extra of the source is stated by the target in another
    spelling (see DIST_TYPED_PROPERTIES, DIST_NO_LOAD and the PMD keys
    below)."""
    if token is None:
        return False
    if table == "transformers":
        percentages, admittance = DIST_NO_LOAD
        other = admittance if field in percentages else percentages if field in admittance else ()
        if other and (any(k in x1 for k in other) or _dist_value(x0.get(field)) == 0.0):
            return True
    if token == "dss":
        return False
    if field in DIST_TYPED_PROPERTIES.get(table, ()):
        return True
    # `enabled` yes is an element in service, which every target writes; no
    # is PMD's status DISABLED.
    if field == "enabled":
        if str(x0.get(field)).lower() in ("y", "yes", "true", "t", "1"):
            return True
        return x1.get("pmd_status") == "DISABLED"
    # OpenDSS's default `leadlag` lag is every target's default; PMD states
    # lead by the windings' polarity.
    if table == "transformers" and field == "leadlag":
        return str(x0[field]).lower() in ("lag", "ansi") or "pmd_polarity" in x1
    return (table == "voltage_sources" and field in DIST_SOURCE_IMPEDANCE
            and "rs" in x1 and "xs" in x1)


def _pmd_restated(table, field, r0, x1, token):
    """Whether a value a PMD read kept verbatim (for writing PMD again) is
    stated by another target through the typed values: the tap settings
    when they are the windings' taps, the default polarity (all 1) or one
    written as OpenDSS's `leadlag`, the status as OpenDSS's `enabled`, and
    line code susceptances split evenly between the ends (the typed line
    code's shunt admittance)."""
    if token in (None, "pmd-json") or not field.startswith("pmd_"):
        return False
    v = (r0.get("extras") or {})[field]
    if table == "transformers" and field == "pmd_tm_set":
        taps = [w.get("tap") for w in r0.get("windings") or []]
        rows = [x if isinstance(x, list) else [x] for x in v] if isinstance(v, list) else None
        return (rows is not None and len(rows) == len(taps)
                and all(all(_same(t, y) for y in row) for t, row in zip(taps, rows)))
    if table == "transformers" and field == "pmd_polarity":
        return (isinstance(v, list) and all(x == 1 for x in v)) or "leadlag" in x1
    if field == "pmd_status":
        # OpenDSS's `enabled`: ENABLED is every element's default.
        return v == "ENABLED" or (v == "DISABLED" and str(x1.get("enabled", "")).lower()
                                  in ("n", "no", "false", "f", "0"))
    if table == "line_codes" and field in ("pmd_b_fr", "pmd_b_to"):
        x0 = r0.get("extras") or {}
        return _same(x0.get("pmd_b_fr"), x0.get("pmd_b_to"))
    return False


def _same_configuration(table, r0, r1):
    """A generator's `single_phase` is PMD's WYE on two terminals (the last
    one the return): the same connection."""
    spelled = {r0.get("configuration"), r1.get("configuration")}
    return (table == "generators" and spelled == {"single_phase", "wye"}
            and len(r0.get("terminal_map") or []) == 2)


def _leads(row):
    return str((row.get("extras") or {}).get("leadlag", "")).lower() in ("lead", "euro")


def _lead_swapped(windings):
    """The windings with phases 2 and 3 of every terminal map swapped: how
    BMOPF states OpenDSS's `leadlag` lead (the reversed phase order)."""
    out = []
    for w in windings:
        m = list(w.get("terminal_map") or [])
        if len(m) >= 3:
            m[1], m[2] = m[2], m[1]
        out.append(dict(w, terminal_map=m))
    return out


def _two_winding_circuit(row, windings):
    """A two-winding transformer as the circuit it makes: buses, phases,
    terminals, connections, ratings and neutrals of its windings, the ratio
    of the tapped voltages and the series resistance and reactance in ohms
    referred to the first winding at its tap. None for any other
    transformer."""
    if len(windings) != 2 or len(row.get("xsc_pct") or []) != 1:
        return None
    w0, w1 = windings
    try:
        v0, v1, s0 = w0["v_ref"] * w0["tap"], w1["v_ref"] * w1["tap"], w0["s_rating"]
        z = v0 * v0 / s0 / 100.0
        circuit = {"ratio": v0 / v1, "r": (w0["r_pct"] + w1["r_pct"]) * z,
                   "x": row["xsc_pct"][0] * z}
    except (KeyError, TypeError, ZeroDivisionError):
        return None
    keep = ("bus", "conn", "s_rating", "r_neutral", "x_neutral", "terminal_map")
    circuit["windings"] = [{k: _dist_value(w.get(k)) for k in keep} for w in windings]
    # A one-phase winding across two terminals is the same coil, delta or
    # wye (BMOPF writes an open-delta leg as a wye unit on the phase pair).
    for w in circuit["windings"]:
        if row.get("phases") == 1 and len(w["terminal_map"] or []) == 2:
            w["conn"] = "wye"
    circuit["phases"] = row.get("phases")
    return circuit


def _same_circuit(r0, r1):
    """Two transformers that differ only in how they are spelled: BMOPF
    states OpenDSS's lead by the reversed phase order, one tap ratio on the
    from side and the series impedance referred to it."""
    w0 = r0.get("windings") or []
    if _leads(r0):
        w0 = _lead_swapped(w0)
        if _same(_dist_value(w0), _dist_value(r1.get("windings"))) and _same(
                r0.get("xsc_pct"), r1.get("xsc_pct")):
            return True
    a, b = _two_winding_circuit(r0, w0), _two_winding_circuit(r1, r1.get("windings") or [])
    return a is not None and b is not None and _same(a, b)


def dist_differences(before, after, token=None):
    """The cells `table.field` that differ between two multiconductor
    snapshots; elements paired by name, `table.names` when one of a table's
    names is not found again. With `token` the target written: the OpenDSS
    properties another target restates are not compared."""
    cells = set()
    for table in ("network",) + DIST_TABLES:
        rows0, rows1 = before[table], after[table]
        if len(rows0) != len(rows1):
            cells.add(f"{table}.count")
        by_name = {_dist_key(r): r for r in rows1}
        for r0 in rows0:
            r1 = by_name.get(_dist_key(r0))
            if r1 is None:
                if table != "network":
                    if len(rows0) == len(rows1):
                        cells.add(f"{table}.names")
                    continue
                r1 = rows1[0]
            for field in sorted(set(r0) | set(r1)):
                if field in ("name", "id", "extras"):
                    continue
                a, b = _dist_value(r0.get(field)), _dist_value(r1.get(field))
                if field == "voltage_model":
                    a, b = _voltage_model(a), _voltage_model(b)
                if field == "location":
                    a, b = _location(a), _location(b)
                if _same(a, b):
                    continue
                if field == "configuration" and _same_configuration(table, r0, r1):
                    continue
                if (table == "transformers" and field in ("windings", "xsc_pct")
                        and _same_circuit(r0, r1)):
                    continue
                cells.add(f"{table}.{field}")
            # An extra field the read-back adds (a target's own column the
            # reader keeps) is no loss; one of the source lost or changed is.
            x0, x1 = r0.get("extras") or {}, r1.get("extras") or {}
            for field in sorted(set(x0) - DIST_RESTATED_EXTRAS):
                if (table == "transformers" and field == "leadlag" and _leads(r0)
                        and _same_circuit(r0, r1) and not _same_circuit(dict(r0, extras={}), r1)):
                    continue  # the lead is the phase order of the windings read back
                if _restated(table, field, x0, x1, token) or _pmd_restated(table, field, r0, x1,
                                                                            token):
                    continue
                if not _same(_dist_value(x0.get(field)), _dist_value(x1.get(field))):
                    cells.add(f"{table}.{field}")
    return cells


def dist_covered(cell, diagnostics):
    """Whether a loss diagnostic of the write names the cell's element kind
    and field (in its text, or in its details' `field`, `elements` and
    `kinds`)."""
    table, field = cell.split(".", 1)
    kind_words = re.compile(DIST_COVER_WORDS[table], re.I)
    # OpenDSS names start with "%" ("%cutin"), where no word boundary is.
    field_words = re.compile(
        "|".join(w for w in (rf"(?<![\w%]){re.escape(field)}(?!\w)", FIELD_WORDS.get(field))
                 if w), re.I)
    for d in diagnostics:
        kind = d.code.rsplit(".", 1)[-1]
        if kind not in LOSS_KINDS and not kind.endswith(DIST_LOSS_ENDINGS):
            continue
        details = d.details if isinstance(d.details, dict) else {}
        named = " ".join([d.message] + [str(e) for e in details.get("elements", [])]
                         + [str(k) for k in details.get("kinds", [])])
        if not kind_words.search(named):
            continue
        if field in ("count", "names") and (kind in ("RECORD_DROPPED", "ELEMENT_RELABELED",
                                                     "VALUE_COLLAPSED")
                                            or kind.endswith(("_MERGED", "_DECOMPOSED"))
                                            or kind in DIST_RECORD_DROPS
                                            or (kind == "VALUE_SUBSTITUTED"
                                                and re.search(r"written as \d+ ", d.message))):
            return True
        if details.get("field") == field or field_words.search(d.message):
            return True
    return False


def dist_ledger_cell(module, token, before=None):
    """One script x distribution target: like `ledger_cell`."""
    if before is None:
        before = dist_snapshot(module.as_multiconductor_network())
    return _cell(lambda: dist_write_and_read(module, token), before,
                 lambda b, a: dist_differences(b, a, token), dist_covered)


# Building a corpus of public networks from the tools that ship them: the
# networks bundled with pandapower (saved by pandapower), pypowsybl's factory
# networks (saved by pypowsybl in each format it writes) and PyPSA networks
# (PyPSA's own examples are downloaded on first use, so the pandapower
# networks PyPSA imports stand in for them where none is cached).

# pandapower.networks functions that take no argument and build no network
# (the element helpers it re-exports take a network and are passed over).
PANDAPOWER_SKIP = {"create_empty_network", "from_json", "sorted_from_json", "deepcopy", "runpp",
                   "select_subnet", "drop_elements", "change_std_type", "connected_components",
                   "create_nxgraph", "get_connected_elements", "get_element_index", "dumps",
                   "pp_elements", "pq_from_cosphi", "convert_geodata_to_geojson"}
# pypowsybl's save formats: folder name, format, suffix (None: a folder of
# files named after the network).
POWSYBL_FORMATS = (("pypowsybl-xiidm", "XIIDM", ".xiidm"), ("pypowsybl-jiidm", "JIIDM", ".jiidm"),
                   ("pypowsybl-cgmes", "CGMES", None), ("pypowsybl-ucte", "UCTE", ".uct"),
                   ("pypowsybl-psse", "PSS/E", ".raw"))
# The formats pypowsybl saves the shared samples it reads in, as more
# sources: each folder holds the samples of every other format as pypowsybl
# writes them (CGMES to PSS/E and UCTE, PSS/E to CGMES, ...).
SAVED_FORMATS = (("pypowsybl-saved-psse", "PSS/E", ".raw"), ("pypowsybl-saved-ucte", "UCTE", ".uct"),
                 ("pypowsybl-saved-xiidm", "XIIDM", ".xiidm"), ("pypowsybl-saved-cgmes", "CGMES", None))
# The shared samples pypowsybl reads, by folder and pattern (a CGMES folder
# is one case).
POWSYBL_READS = ("cgmes/v*", "cgmes-more/v*", "iidm/v*/*.xml", "iidm/json/*.jiidm", "ucte/*.uct",
                 "ieee-cdf/*.txt", "psse-raw/*.raw", "psse-rawx/*.rawx", "psse-nodebreaker/*.raw")


def _powsybl_samples():
    """(label, path) of the shared samples pypowsybl may read."""
    return [(p.relative_to(TESTDATA).as_posix(), p) for pattern in POWSYBL_READS
            for p in sorted(TESTDATA.glob(pattern)) if not p.name.startswith("LICENSE")]


def _powsybl_load(pn, path):
    """pypowsybl's network of a shared sample (a CGMES folder through a zip
    archive of its profiles)."""
    import zipfile
    if not path.is_dir():
        return pn.load(str(path))
    with tempfile.TemporaryDirectory() as tmp:
        archive = Path(tmp) / f"{path.name}.zip"
        with zipfile.ZipFile(archive, "w") as z:
            for f in sorted(path.iterdir()):
                if f.suffix.lower() == ".xml":
                    z.write(f, f.name)
        return pn.load(str(archive))


# The IIDM version pypowsybl writes: the latest this build reads (pypowsybl
# writes its own latest by default).
POWSYBL_PARAMETERS = {fmt: {"iidm.export.xml.version": "1.17"} for fmt in ("XIIDM", "JIIDM")}
# The pandapower networks PyPSA imports for its folders when its examples
# are not cached (small ones of every kind: transmission cases, a CIGRE
# network, a multi-voltage example).
PYPSA_FROM_PANDAPOWER = ("case9", "case14", "case30", "case39", "case57", "case118",
                         "create_cigre_network_mv", "example_simple", "example_multivoltage",
                         "mv_oberrhein")


def _quiet(call):
    import contextlib
    import io
    import warnings
    with warnings.catch_warnings(), contextlib.redirect_stdout(io.StringIO()), \
            contextlib.redirect_stderr(io.StringIO()):
        warnings.simplefilter("ignore")
        return call()


def _needs_arguments(f):
    import inspect
    return any(p.default is inspect.Parameter.empty and p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)
               for p in inspect.signature(f).parameters.values())


def pandapower_networks(max_buses=None):
    """pandapower's bundled networks: (name, net), those that build without
    arguments and, with `max_buses`, have at most that many buses."""
    import inspect
    import pandapower.networks as pn
    out = []
    for name, f in sorted(inspect.getmembers(pn, inspect.isfunction)):
        if name in PANDAPOWER_SKIP:
            continue
        try:
            if _needs_arguments(f):
                continue
            net = _quiet(f)
        except Exception:  # a network that needs a download or arguments
            continue
        if not hasattr(net, "bus") or (max_buses is not None and len(net.bus) > max_buses):
            continue
        out.append((name, net))
    return out


def _save_powsybl(put, name, n, formats):
    """Saves pypowsybl network `n` as `name` in each of `formats` (folder,
    format, suffix or None for a folder of files named after it)."""
    for folder, fmt, suffix in formats:
        if suffix is None:
            put(folder, name, lambda d, s, fmt=fmt: (
                (d / s).mkdir(exist_ok=True), n.save(str(d / s / s), format=fmt)))
        else:
            put(folder, name, lambda d, s, fmt=fmt, suffix=suffix:
                n.save(str(d / f"{s}{suffix}"), format=fmt,
                       parameters=POWSYBL_PARAMETERS.get(fmt, {})))


def powsybl_sample_networks(log=print):
    """(stem, pypowsybl network) of the shared samples pypowsybl reads, each
    named by its folder and file (or CGMES folder), unique in a corpus and
    without dots, which pypowsybl takes for a suffix."""
    import pypowsybl.network as pn
    for name, path in _powsybl_samples():
        try:
            n = _quiet(lambda path=path: _powsybl_load(pn, path))
        except Exception as e:  # a sample pypowsybl does not read
            log(f"not read by pypowsybl: {name}: {type(e).__name__}")
            continue
        folder, rest = name.split("/", 1)
        stem = f"{folder}-{rest if path.is_dir() else Path(rest).with_suffix('')}"
        yield stem.replace("/", "-").replace(".", "_"), n


def pypsa_from_pandapower(net):
    """PyPSA's import of pandapower network `net`, its components named
    apart first (PyPSA names them by the pandapower names, which need not
    be unique)."""
    import copy
    import pypsa
    net = copy.deepcopy(net)
    for table in ("bus", "load", "sgen", "gen", "ext_grid", "line", "trafo", "shunt", "storage"):
        if table in net and len(net[table]):
            net[table]["name"] = [f"{table}{i}" for i in net[table].index]
    n = pypsa.Network()
    n.import_from_pandapower_net(net)
    return n


def build_corpus(root, max_buses=None, log=print):
    """Writes the corpus under `root` (one folder per source tool and
    format) and returns how many cases each folder got."""
    import shutil
    import pandapower as pp
    root = Path(root)
    counts = {}

    def put(folder, name, save):
        target = root / folder
        target.mkdir(parents=True, exist_ok=True)
        before = set(target.iterdir())
        try:
            _quiet(lambda: save(target, name))
            counts[folder] = counts.get(folder, 0) + 1
        except Exception as e:  # the tool does not save this network in this format
            log(f"not saved: {folder}/{name}: {type(e).__name__}: {str(e)[:120]}")
            for p in set(target.iterdir()) - before:  # what it left half written
                shutil.rmtree(p) if p.is_dir() else p.unlink()

    nets = pandapower_networks(max_buses)
    for name, net in nets:
        put("pandapower-networks", name,
            lambda d, n, net=net: pp.to_json(net, str(d / f"{n}.json")))
    try:
        import pypowsybl.network as pn
        for fname in sorted(x for x in dir(pn) if x.startswith("create_")):
            f = getattr(pn, fname)
            try:
                if _needs_arguments(f):
                    continue
                n = _quiet(f)
            except Exception:  # not a network factory
                continue
            if not isinstance(n, pn.Network) or (max_buses is not None
                                                 and len(n.get_buses()) > max_buses):
                continue
            _save_powsybl(put, fname[len("create_"):], n, POWSYBL_FORMATS)
        for stem, n in powsybl_sample_networks(log):
            _save_powsybl(put, stem, n, SAVED_FORMATS)
    except ImportError:
        log("pypowsybl is not installed: no factory networks")
    try:
        import pypsa  # noqa: F401
        import pypsa.examples as pe
        examples, folder = [], "pypsa-examples"
        for ex in ("ac_dc_meshed", "storage_hvdc", "scigrid_de"):
            try:
                examples.append((ex, _quiet(getattr(pe, ex))))
            except Exception:  # not cached, and no internet
                pass
        if not examples:
            folder = "pypsa-from-pandapower"
            by_name = dict(nets)
            for name in PYPSA_FROM_PANDAPOWER:
                if name in by_name:
                    try:
                        examples.append((name, _quiet(lambda net=by_name[name]:
                                                      pypsa_from_pandapower(net))))
                    except Exception as e:  # PyPSA does not import this network
                        log(f"not imported to PyPSA: {name}: {type(e).__name__}")
        for name, n in examples:
            put(folder, name, lambda d, s, n=n: n.export_to_csv_folder(str(d / s)))
    except ImportError:
        log("pypsa is not installed: no PyPSA folders")
    return counts
