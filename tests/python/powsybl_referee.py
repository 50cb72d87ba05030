"""pypowsybl as the referee of the transmission formats: helpers shared by the
agreement tests and bench/pypowsybl_agreement.py.

A network is summarised in pypowsybl's own terms (its frames after loading a
file), in per unit on 100 MVA and the voltage levels' nominal voltages, so that
pypowsybl's view of a source file and its view of what Kelvane wrote from it
compare value by value:

- branches (lines and two-winding transformers): z_pu = z * S / Vn2^2 with the
  current steps' deviations, tap = (ratedU1/Vn1) / (ratedU2/Vn2) / rho and the
  shift alpha; a line between levels of two nominal voltages on Vn1 * Vn2;
- three-winding legs on ratedU0 with their tap (ratedU/Vn) / rho;
- shunts in MVAr at 1 pu (b * Vn^2), generators' set points and limits, loads;
- static var compensators' b limits in MVAr at 1 pu, voltage set point in pu
  and regulation mode;
- boundary lines in per unit on their voltage level's nominal voltage, with
  their boundary injection;
- the solved state of pypowsybl's AC load flow, per element end.
"""

import collections
import math
import os
import re
import zipfile
from pathlib import Path
from shared_data import TESTDATA  # noqa: E402

S_BASE = 100.0




# Output formats written by Kelvane, with the file suffix pypowsybl chooses
# its importer by.
WRITE_FORMATS = {"xiidm": ".xiidm", "jiidm": ".jiidm", "psse35": ".raw", "psse": ".raw",
                 "ucte": ".uct", "cgmes": ".zip"}

# pypowsybl's bundled networks used as sources (saved by pypowsybl itself).
# Every factory network pypowsybl makes without arguments.
BUNDLED = ["create_eurostag_tutorial_example1_network", "create_four_substations_node_breaker_network",
           "create_ieee9", "create_ieee14", "create_ieee30", "create_ieee57", "create_ieee118",
           "create_ieee300", "create_micro_grid_be_network", "create_micro_grid_nl_network",
           "create_metrix_tutorial_six_buses_network",
           "create_eurostag_tutorial_example1_with_more_generators_network",
           "create_eurostag_tutorial_example1_with_power_limits_network",
           "create_eurostag_tutorial_example1_with_tie_lines_and_areas",
           "create_four_substations_node_breaker_network_with_extensions",
           "create_ac_dc_monopolar_network", "create_ac_dc_bipolar_network",
           "create_ac_dc_bipolar_network_with_metallic_return",
           "create_dc_detailed_dc_switch_2_nodes",
           "create_dc_detailed_lcc_bipole_ground_return_network",
           "create_dc_detailed_lcc_bipole_ground_return_negative_pole_outage_network",
           "create_dc_detailed_lcc_bipole_ground_return_with_dc_line_segments_network",
           "create_dc_detailed_lcc_bipole_metallic_return_network",
           "create_dc_detailed_vsc_asymmetrical_monopole_network",
           "create_dc_detailed_vsc_symmetrical_monopole_network",
           "create_empty"]
BUNDLED_FORMATS = {"XIIDM": ".xiidm", "JIIDM": ".jiidm", "CGMES": ".zip", "UCTE": ".uct",
                   "PSS/E": ".raw"}


def public_sources():
    """(name, path) of the public files both tools may read."""
    out = []
    for group in ("cgmes", "cgmes-more"):
        for d in sorted((TESTDATA / group).glob("v*")):
            out.append((d.name, d))
    for pattern in ("iidm/v*/*.xml", "iidm/json/*.jiidm", "ucte/*.uct", "ieee-cdf/*.txt",
                    "psse-raw/*.raw", "psse-rawx/*.rawx", "psse-nodebreaker/*.raw",
                    "psse-nodebreaker/*.rawx"):
        for p in sorted(TESTDATA.glob(pattern)):
            if p.name != "LICENSE.txt":
                out.append((p.name, p))
    return out


def as_bytes(data):
    return data.encode() if isinstance(data, str) else bytes(data)


def zip_folder(folder, target):
    """A CGMES profile folder as the zip archive pypowsybl reads."""
    with zipfile.ZipFile(target, "w") as z:
        for p in sorted(Path(folder).iterdir()):
            if p.suffix.lower() == ".xml":
                z.write(p, p.name)
    return target


def pypowsybl_input(path, tmp):
    path = Path(path)
    if path.is_dir():
        return zip_folder(path, Path(tmp) / (path.name + ".zip"))
    return path


def kelvane_source(path):
    """What Kelvane parses for a source: a CGMES folder as is, a file as is."""
    return str(path)


def write_with_kelvane(module, fmt, target_stem, notes=None):
    """Writes `module` as `fmt`; returns the path pypowsybl loads. The
    write's notes (code, message) are appended to `notes` where given."""
    out = module._copy().sever_source()._emit_memory(fmt)
    if notes is not None:
        notes.extend((d.code, d.message) for d in out["diagnostics"])
    arts = out["artifacts"]
    target = Path(str(target_stem) + "." + fmt + WRITE_FORMATS[fmt])
    if fmt == "cgmes":
        with zipfile.ZipFile(target, "w") as z:
            for a in arts:
                z.writestr(a["name"].rsplit("/", 1)[-1], as_bytes(a["data"]))
    else:
        target.write_bytes(as_bytes(arts[0]["data"]))
    return target


def first_line(error):
    text = str(error).strip().splitlines()
    return text[0][:160] if text else type(error).__name__


# ---- pypowsybl's view ----------------------------------------------------------------


def _steps(net, changer):
    """(id, side) -> (rho, r%, x%, alpha) of the current step of each tap changer."""
    if changer == "ratio":
        tcs, steps = net.get_ratio_tap_changers(all_attributes=True), net.get_ratio_tap_changer_steps(all_attributes=True)
    else:
        tcs, steps = net.get_phase_tap_changers(all_attributes=True), net.get_phase_tap_changer_steps(all_attributes=True)
    out = {}
    if tcs.empty:
        return out
    tcs = tcs.reset_index()
    steps = steps.reset_index()
    has_side = "side" in steps.columns
    index = {}
    for row in steps.itertuples(index=False):
        side = getattr(row, "side", "") if has_side else ""
        index[(row.id, side or "", int(row.position))] = row
    for row in tcs.itertuples(index=False):
        side = getattr(row, "side", "") or ""
        st = index.get((row.id, side, int(row.tap)))
        if st is None:
            continue
        out[(row.id, side)] = (st.rho, st.r, st.x, getattr(st, "alpha", 0.0))
    return out


def line_per_unit(r, x, b1, b2, v1, v2):
    """r, x and total charging b per unit of a line in ohms and siemens
    between levels of nominal voltages v1 and v2: the series impedance on
    v1 * v2, each end's susceptance on its own voltage with the current the
    voltage difference drives through the series admittance (none between
    levels of one voltage)."""
    zb = v1 * v2 / S_BASE
    z = complex(r, x)
    ys = 1 / z if z != 0 else 0
    c1 = (b1 * v1 * v1 + (ys * v1 * (v1 - v2)).imag) / S_BASE
    c2 = (b2 * v2 * v2 + (ys * v2 * (v2 - v1)).imag) / S_BASE
    return {"r": r / zb, "x": x / zb, "b": c1 + c2}


def tie_lines(module):
    """The tie lines of Kelvane's reading (its detailed connectivity)."""
    return len((module.as_balanced_network().detailed_connectivity or {}).get("tie_lines", []))


def summarise(net):
    """Counts and per-unit values of a pypowsybl network."""
    vls = net.get_voltage_levels()
    vn = vls["nominal_v"].to_dict()
    counts, values = {}, {}
    buses = net.get_buses()
    counts["buses"] = len(buses)
    ratio, phase = _steps(net, "ratio"), _steps(net, "phase")

    lines = net.get_lines()
    counts["lines"] = len(lines)
    for i, r in lines.iterrows():
        v1, v2 = vn[r.voltage_level1_id], vn[r.voltage_level2_id]
        values[("branch", i)] = dict(line_per_unit(r.r, r.x, r.b1, r.b2, v1, v2), tap=1.0, shift=0.0)
    t2 = net.get_2_windings_transformers()
    counts["2wt"] = len(t2)
    for i, r in t2.iterrows():
        v1, v2 = vn[r.voltage_level1_id], vn[r.voltage_level2_id]
        zb = v2 ** 2 / S_BASE
        rho, fr, fx, alpha = 1.0, 1.0, 1.0, 0.0
        for tc in (ratio.get((i, "")), phase.get((i, ""))):
            if tc is not None:
                rho *= tc[0]
                fr *= 1 + tc[1] / 100
                fx *= 1 + tc[2] / 100
        ph = phase.get((i, ""))
        if ph is not None:
            alpha = ph[3]
        values[("branch", i)] = {"r": r.r * fr / zb, "x": r.x * fx / zb,
                                 "tap": (r.rated_u1 / v1) / (r.rated_u2 / v2) / rho, "shift": alpha}
    t3 = net.get_3_windings_transformers()
    counts["3wt"] = len(t3)
    for i, r in t3.iterrows():
        zb = r.rated_u0 ** 2 / S_BASE
        for k, side in ((1, "ONE"), (2, "TWO"), (3, "THREE")):
            rho, fr, fx, alpha = 1.0, 1.0, 1.0, 0.0
            for tc in (ratio.get((i, side)), phase.get((i, side))):
                if tc is not None:
                    rho *= tc[0]
                    fr *= 1 + tc[1] / 100
                    fx *= 1 + tc[2] / 100
            ph = phase.get((i, side))
            if ph is not None:
                alpha = ph[3]
            values[("leg", i, k)] = {"r": r[f"r{k}"] * fr / zb, "x": r[f"x{k}"] * fx / zb,
                                     "tap": r[f"rated_u{k}"] / vn[r[f"voltage_level{k}_id"]] / rho,
                                     "shift": alpha}
    gens = net.get_generators()
    counts["generators"] = len(gens)
    for i, r in gens.iterrows():
        values[("generator", i)] = {"p": r.target_p, "pmax": r.max_p, "pmin": r.min_p,
                                    "qmax": r.max_q, "qmin": r.min_q,
                                    "v": r.target_v / vn[r.voltage_level_id] if r.voltage_regulator_on else 0.0}
    loads = net.get_loads()
    counts["loads"] = len(loads)
    for i, r in loads.iterrows():
        values[("load", i)] = {"p": r.p0, "q": r.q0}
    shunts = net.get_shunt_compensators()
    counts["shunts"] = len(shunts)
    for i, r in shunts.iterrows():
        values[("shunt", i)] = {"mvar": r.b * vn[r.voltage_level_id] ** 2 if r.connected else 0.0}
    svcs = net.get_static_var_compensators()
    counts["svcs"] = len(svcs)
    for i, r in svcs.iterrows():
        v = vn[r.voltage_level_id]
        values[("svc", i)] = {"bmin": r.b_min * v ** 2, "bmax": r.b_max * v ** 2,
                              "v": r.target_v / v if r.regulation_mode == "VOLTAGE" else 0.0,
                              "voltage_mode": 1.0 if r.regulation_mode == "VOLTAGE" else 0.0}
    hvdc = net.get_hvdc_lines()
    counts["hvdc"] = len(hvdc)
    for i, r in hvdc.iterrows():
        sign = 1.0 if r.converters_mode == "SIDE_1_RECTIFIER_SIDE_2_INVERTER" else -1.0
        values[("hvdc", i)] = {"p": sign * r.target_p}
    boundary = net.get_boundary_lines()
    counts["boundary_lines"] = len(boundary)
    for i, r in boundary.iterrows():
        zb = vn[r.voltage_level_id] ** 2 / S_BASE
        values[("boundary", i)] = {"r": r.r / zb, "x": r.x / zb, "g": r.g * zb, "b": r.b * zb,
                                   "p0": r.p0, "q0": r.q0}
    # A boundary line may be read as a line to a bus of its boundary node:
    # the two together compare across that choice.
    counts["lines+boundary"] = counts["lines"] + counts["boundary_lines"]
    # Kept apart from the compared counts: a format without tie lines
    # carries their halves as lines or boundary lines.
    links = {"tie_lines": len(net.get_tie_lines()), "boundary_lines": counts["boundary_lines"],
             "hvdc": counts["hvdc"]}
    return {"counts": counts, "values": values, "links": links}


def _close(a, b, rel=1e-4, abs_=1e-6):
    if a is None or b is None:
        return a is None and b is None
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    if abs(a) > 9000 and abs(b) > 9000:  # both "unlimited"
        return (a > 0) == (b > 0)
    return abs(a - b) <= abs_ + rel * max(abs(a), abs(b))


def compare_values(ref, got):
    """(compared, agreeing, worst list) between two summaries' values.

    Elements are matched by identifier where most identifiers are shared;
    otherwise each quantity is compared as a sorted multiset (formats that
    rename elements, as UCTE and PSS/E do)."""
    rv, gv = ref["values"], got["values"]
    shared = set(rv) & set(gv)
    compared = agree = 0
    worst = []
    if len(shared) >= 0.8 * max(1, min(len(rv), len(gv))):
        for key in sorted(shared, key=str):
            for q, a in rv[key].items():
                b = gv[key].get(q)
                if b is None:
                    continue
                compared += 1
                if _close(a, b):
                    agree += 1
                else:
                    worst.append((key, q, a, b))
        return compared, agree, worst
    by_kind = {}
    for src, store in ((0, rv), (1, gv)):
        for key, qs in store.items():
            for q, v in qs.items():
                by_kind.setdefault((key[0], q), ([], []))[src].append(v)
    for (kind, q), (a, b) in sorted(by_kind.items()):
        if kind == "hvdc":
            # Unmatched lines have no common side order (a PSS/E two-terminal
            # record states its rectifier first): the power is compared
            # without its side sign, the solved state sees the direction.
            a, b = [abs(x) for x in a], [abs(x) for x in b]
        a, b = sorted(a), sorted(b)
        if len(a) != len(b):
            continue
        # Matched as multisets within the tolerance: one value off does not
        # shift the pairs after it.
        i = j = 0
        unmatched = []
        while i < len(a) and j < len(b):
            if _close(a[i], b[j]):
                agree += 1
                i += 1
                j += 1
            elif a[i] < b[j]:
                unmatched.append((a[i], None))
                i += 1
            else:
                unmatched.append((None, b[j]))
                j += 1
        unmatched += [(x, None) for x in a[i:]] + [(None, y) for y in b[j:]]
        compared += len(a)
        left_a = [x for x, _ in unmatched if x is not None]
        left_b = [y for _, y in unmatched if y is not None]
        worst += [((kind, "sorted"), q, x, y) for x, y in zip(left_a, left_b)]
    return compared, agree, worst


def compare_counts(ref, got, kinds=None):
    """Kinds whose counts differ, as {kind: (ref, got)}."""
    out = {}
    for kind, n in ref["counts"].items():
        if kinds and kind not in kinds:
            continue
        if got["counts"].get(kind) != n:
            out[kind] = (n, got["counts"].get(kind))
    return out


# ---- solved state ----------------------------------------------------------------------


def names_slack(net):
    """Whether pypowsybl's reading of a file names a slack bus (its
    slackTerminal extension; its CGMES and UCTE readings name none)."""
    return not net.get_extensions("slackTerminal").empty


def solve(net, read_slack=True):
    """Runs pypowsybl's AC load flow; returns (converged, voltages) where
    voltages maps element end ids to (vm pu, va deg), and holds the bus list
    under None. Without `read_slack` the load flow chooses the slack bus
    itself, as it does for a file naming none. The active power mismatch is
    spread over the units to within 1e-4 MW: the load flow would otherwise
    leave up to 1 MW on its slack bus, and the bus it picks among equally
    meshed ones follows the order of the file."""
    import pypowsybl.loadflow as lf
    params = lf.Parameters(read_slack_bus=read_slack,
                           provider_parameters={"slackBusPMaxMismatch": "1e-4"})
    try:
        results = lf.run_ac(net, params)
    except Exception:  # a network its load flow does not take (detailed DC without acDcNetwork)
        return False, {None: []}
    ok = any(str(r.status).endswith("CONVERGED") for r in results)
    buses = net.get_buses()
    vn = net.get_voltage_levels()["nominal_v"].to_dict()
    island = buses["synchronous_component"] if "synchronous_component" in buses else None
    bus_v = {i: (r.v_mag / vn[r.voltage_level_id], r.v_angle,
                 None if island is None else island[i])
             for i, r in buses.iterrows() if not math.isnan(r.v_mag)}
    ends = {}
    for frame, cols in ((net.get_generators(), ("bus_id",)), (net.get_loads(), ("bus_id",)),
                        (net.get_shunt_compensators(), ("bus_id",)),
                        (net.get_static_var_compensators(), ("bus_id",)),
                        (net.get_lines(), ("bus1_id", "bus2_id")),
                        (net.get_2_windings_transformers(), ("bus1_id", "bus2_id"))):
        for i, r in frame.iterrows():
            for k, c in enumerate(cols):
                b = r[c]
                if b in bus_v:
                    ends[(i, k)] = bus_v[b]
    ends[None] = list(bus_v.values())
    return ok, ends


def _wrapped(deg):
    """An angle in degrees brought into (-180, 180]."""
    return 180.0 - (180.0 - deg) % 360.0


def _island_relative(states):
    """The sorted angles of (vm, va[, island]) states, each less the mean of
    its synchronous island."""
    islands = collections.defaultdict(list)
    for v in states:
        islands[v[2] if len(v) > 2 else None].append(_wrapped(v[1]))
    return sorted(x - sum(xs) / len(xs) for xs in islands.values() for x in xs)


def voltage_difference(ref, got):
    """(max |dV| pu, max |dθ| deg, matched by id?) between two solved states.

    Angles are compared after removing the mean offset (the reference bus may
    differ between the two networks) of each synchronous island of `ref`
    where the ends are matched (a load flow that names no slack picks one in
    each island, and islands share no angle; unmatched, each island's angles
    are taken from its own mean), and modulo 360 degrees: a load
    flow may give a bus 358 degrees where the other gives it -2."""
    shared = [k for k in ref if k is not None and k in got]
    if len(shared) >= 0.5 * max(1, len(ref) - 1):
        pairs = [(ref[k], got[k]) for k in shared]
        by_id = True
    else:
        a, b = ref[None], got[None]
        if len(a) != len(b) or not a:
            return math.inf, math.inf, False
        vm = max(abs(x - y) for x, y in zip(sorted(v[0] for v in a), sorted(v[0] for v in b)))
        va = max(abs(x - y) for x, y in zip(_island_relative(a), _island_relative(b)))
        return vm, va, False
    if not pairs:
        return math.inf, math.inf, by_id
    islands = collections.defaultdict(list)
    for r, g in pairs:
        islands[r[2] if len(r) > 2 else None].append((r, g))
    vm = max(abs(r[0] - g[0]) for r, g in pairs)
    va = 0.0
    for members in islands.values():
        first = _wrapped(members[0][1][1] - members[0][0][1])
        offset = first + sum(_wrapped(g[1] - r[1] - first) for r, g in members) / len(members)
        va = max(va, max(abs(_wrapped(g[1] - r[1] - offset)) for r, g in members))
    return vm, va, by_id


# ---- one source, end to end ------------------------------------------------------------


def kelvane_summary(module):
    """Counts Kelvane's own reading gives, for the read-back check. Buses
    joined by closed switches count as one: a reading may hold buses with
    closed switches between them (PSS/E system switching devices), which a
    write to another format states as the one bus those switches make."""
    n = module.as_balanced_network()
    node = {b["id"]: b["id"] for b in n.buses}

    def find(b):
        while node[b] != b:
            node[b] = node[node[b]]
            b = node[b]
        return b
    for s in n.switches:
        if s["closed"] and s["from_id"] in node and s["to_id"] in node:
            node[find(s["from_id"])] = find(s["to_id"])
    used = set()
    for rows, keys in ((n.branches, ("from_id", "to_id")), (n.loads, ("bus",)),
                       (n.generators, ("bus",)), (n.shunts, ("bus",))):
        for r in rows:
            used.update(find(r[k]) for k in keys if r[k] in node)
    nodes = {find(b) for b in node}
    return {"buses": len(nodes), "idle_buses": len(nodes - used),
            "branches": n.n_branches, "generators": n.n_generators,
            "loads": n.n_loads, "shunts": n.n_shunts, "3wt": n.n_transformers_3w,
            "hvdc": n.n_hvdc,
            "load_p": round(sum(l["p"] for l in n.loads if l["in_service"]), 6),
            "gen_p": round(sum(g["pg"] for g in n.generators if g["in_service"]), 6)}


OPENED_ENDS = re.compile(r"(\d+) disconnected terminal\(s\) sit in a node breaker voltage level "
                         r"with no switch;.* open fictitious breaker")


IDLE_GENERATION = re.compile(r"(\d+) boundary line\(s\) state generation of no output that "
                             r"regulates no voltage;")


def reads_back(rec, w):
    """Kelvane reads its XIIDM output back to the network it wrote. IIDM
    has no place for a bus that no voltage level holds and no element uses
    (a CGMES boundary node without lines), so such buses may be missing; a
    boundary line's generation of no output, which a CGMES boundary point
    does not carry, reads back as no generator, as the write's note says."""
    back = w["read_back"]
    if back is True:
        return True
    if not isinstance(back, dict):
        return False
    if "generators" in back:
        idle = sum(int(m.group(1)) for _, text in w.get("notes", [])
                   for m in [IDLE_GENERATION.match(text)] if m)
        gens = back["generators"]
        if gens[0] - gens[1] == idle:
            back = {a: v for a, v in back.items() if a != "generators"}
    if set(back) - {"buses", "idle_buses", "branches", "loads", "tie_lines"}:
        return False
    if not back:
        return True
    # Two lines through a boundary node written as a tie line read back as
    # one line: a bus and a branch fewer, and the node's cancelling loads
    # (the merged models' boundary injections) gone, for each tie line.
    # A source that already names its tie lines (UCTE X-nodes of two lines)
    # may hold them as two lines each all the same: all of them fold.
    ties = back.get("tie_lines", (0, 0))
    buses, idle = back.get("buses", (0, 0)), back.get("idle_buses", (0, 0))
    branches, loads = back.get("branches", (0, 0)), back.get("loads", (0, 0))
    # A disconnected end at a node-breaker node, written at a node of its
    # own behind an open breaker, reads back on a bus of its own; the node
    # it leaves may hold nothing else then.
    opened = sum(int(m.group(1)) for _, text in w.get("notes", [])
                 for m in [OPENED_ENDS.match(text)] if m)
    left = min(opened, idle[1])
    # A tie line written as its halves at an X-node (UCTE) reads back as
    # the halves, their X-node and its load: a bus, a branch and at most a
    # load more for each.
    n = ties[1]
    if n and ties[0] == n and idle[0] == idle[1] and buses[1] - buses[0] == n and \
            branches[1] - branches[0] == n and 0 <= loads[1] - loads[0] <= n:
        return True
    return any(0 <= buses[0] - idle[0] - folded + opened - (buses[1] - idle[1]) <= left
               and branches[0] - folded == branches[1] and 0 <= loads[0] - loads[1] <= 2 * folded
               for folded in {ties[1] - ties[0], ties[1]})


def survey(name, path, tmp, formats=tuple(WRITE_FORMATS), solved=True, kelvane_path=None,
           solved_formats=("xiidm",)):
    """Everything the agreement report says about one source file.

    `path` is what pypowsybl loads, `kelvane_path` what Kelvane parses (the
    same file unless given); the rewrites in `solved_formats` are solved
    with pypowsybl's AC load flow."""
    import pypowsybl.network as pn
    from kelvane import _kelvane as k
    tmp = Path(tmp)
    rec = {"name": name, "writes": {}}
    try:
        ref_net = pn.load(str(pypowsybl_input(path, tmp)))
        rec["ref"] = summarise(ref_net)
    except Exception as e:  # pypowsybl refuses the source
        ref_net = None
        rec["ref_error"] = first_line(e)
    try:
        module = k._KvnModule._parse_path(str(kelvane_path or path))
        rec["kelvane"] = kelvane_summary(module)
    except Exception as e:
        rec["read_error"] = first_line(e)
        return rec
    if ref_net is not None and solved:
        rec["ref_slack"] = names_slack(ref_net)  # before a load flow writes one
        rec["ref_solved"] = solve(ref_net)
    # A plain file name: pypowsybl takes a CGMES archive's name into URIs.
    stem = tmp / re.sub(r"[^A-Za-z0-9._-]", "_", name)
    for fmt in formats:
        w = {}
        rec["writes"][fmt] = w
        notes = []
        try:
            target = write_with_kelvane(module, fmt, stem, notes)
        except Exception as e:
            w["write_error"] = first_line(e)
            w["write_code"] = getattr(e, "code", None)
            continue
        w["notes"] = notes
        try:
            back = k._KvnModule._parse_path(str(target))
            w["read_back"] = kelvane_summary(back) == rec["kelvane"] or \
                {a: (v, kelvane_summary(back).get(a)) for a, v in rec["kelvane"].items()
                 if kelvane_summary(back).get(a) != v}
            ties = (tie_lines(module), tie_lines(back))
            if isinstance(w["read_back"], dict):
                w["read_back"]["tie_lines"] = ties
        except Exception as e:
            w["read_back"] = first_line(e)
        try:
            net = pn.load(str(target))
        except Exception as e:
            w["refused"] = first_line(e)
            continue
        got = summarise(net)
        w["counts"] = got["counts"]
        w["links"] = got["links"]
        if "ref" in rec:
            w["count_diff"] = compare_counts(rec["ref"], got)
            w["compared"], w["agree"], w["worst"] = compare_values(rec["ref"], got)
        if fmt in solved_formats and solved and "ref_solved" in rec:
            # The XIIDM names the slack bus Kelvane read (a CGMES angle
            # reference, a UCTE slack node); where pypowsybl's reading of the
            # source names none, its load flow chooses one in both, so that
            # the two solve the same network with the same slack.
            # A rewrite whose reading names no slack though the source's does
            # (pypowsybl's CGMES and UCTE readings name none) is set against
            # the source solved with the load flow's own choice as well: what
            # of the mismatch the units cannot take stays on the slack bus,
            # which would otherwise be another in each.
            reference = rec["ref_solved"]
            if rec["ref_slack"] and not names_slack(net):
                if "ref_solved_own_slack" not in rec:
                    rec["ref_solved_own_slack"] = solve(ref_net, read_slack=False)
                reference = rec["ref_solved_own_slack"]
                w["slack_chosen"] = True
            ok, ends = solve(net, read_slack=rec["ref_slack"])
            w["solved"] = ok
            if ok and reference[0]:
                w["dv"], w["dtheta"], w["by_id"] = voltage_difference(reference[1], ends)
    return rec
