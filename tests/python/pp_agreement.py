"""Solved-state agreement with pandapower, PyPSA and PYPOWER: a network is
converted by kelvane, loaded by the other tool, and solved there; the
solution is compared with the one the tool gives for the original.

Shared by tests/python/test_pandapower_pypsa.py (a bounded subset) and
bench/pandapower_pypsa_agreement.py (the full table). Every function takes
the tools as imported by the caller, so nothing here imports them."""

import logging
import math
import os
import pathlib
import re
import warnings

from kelvane import _kelvane as k
from shared_data import TESTDATA  # noqa: E402

KM = k._KvnModule
_HERE = pathlib.Path(__file__).resolve()
DATA = TESTDATA

VM_TOL = 1e-6       # pu
VA_TOL = 1e-4       # degrees, AC
DC_TOL = 1e-6       # degrees, DC


def quiet():
    logging.disable(logging.WARNING)
    warnings.filterwarnings("ignore")


def convert(src, fmt, out):
    """Reads `src` with kelvane and writes it as `fmt` to `out`."""
    KM._parse_path(str(src))._copy().sever_source()._emit_path(fmt, str(out))
    return out


def _runpp(pp, net, **kw):
    try:
        pp.runpp(net, **kw)
        return bool(net.converged)
    except Exception:  # pandapower raises on divergence and on unsolvable cases
        return False


def _worst(a, b):
    """Largest |a - b| over the index of `a`; a value solved on one side only
    (NaN on the other, or missing) counts as infinite."""
    worst = 0.0
    for i, x in a.items():
        y = b.get(i, float("nan"))
        if math.isnan(x) and math.isnan(y):
            continue
        if math.isnan(x) or math.isnan(y):
            return math.inf
        worst = max(worst, abs(x - y))
    return worst


def pandapower_round_trip(pp, net, tmp):
    """pandapower -> JSON -> kelvane -> pandapower JSON -> pandapower, both
    solved with runpp. Returns a dict: status ("ok", "original diverges",
    "round trip diverges", "read failed", "write failed", "load failed"),
    dvm (pu) and dva (degrees)."""
    tmp = pathlib.Path(tmp)
    src = tmp / "original.json"
    pp.to_json(net, str(src))
    return pandapower_document_round_trip(pp, src, tmp, original=net)


def pandapower_document_round_trip(pp, src, tmp, original=None, dc=False):
    """`src` read and written back to pandapower JSON, both solved by
    pandapower (runpp, or with `dc` rundcpp): the worst bus voltage
    differences."""
    tmp = pathlib.Path(tmp)
    out = tmp / "round_trip.json"
    solve = _rundcpp if dc else _runpp
    row = {"status": "ok", "dvm": math.nan, "dva": math.nan}
    try:
        module = KM._parse_path(str(src))
    except Exception as e:
        return dict(row, status="read failed", error=str(e)[:120])
    try:
        module._copy().sever_source()._emit_path("pandapower-json", str(out))
    except Exception as e:
        return dict(row, status="write failed", error=str(e)[:120])
    net = original if original is not None else pp.from_json(str(src))
    if not solve(pp, net):
        return dict(row, status="original diverges")
    try:
        back = pp.from_json(str(out))
    except Exception as e:
        return dict(row, status="load failed", error=str(e)[:120])
    if not solve(pp, back):
        return dict(row, status="round trip diverges")
    a, b = net.res_bus, back.res_bus
    row["dvm"] = _worst(a.vm_pu.to_dict(), b.vm_pu.to_dict())
    row["dva"] = _worst(a.va_degree.to_dict(), b.va_degree.to_dict())
    return row


def ac_agrees(row):
    return row["status"] == "ok" and row["dvm"] <= VM_TOL and row["dva"] <= VA_TOL


def _written(pp, src, out, row):
    """`src` written by kelvane as pandapower JSON and loaded by pandapower
    (and None), or None and the row that says why not."""
    try:
        convert(src, "pandapower-json", out)
    except Exception as e:
        return None, dict(row, status="write failed", error=str(e)[:120])
    return pp.from_json(str(out)), None


# MATPOWER cases: the case's own matrices, solved by PYPOWER's runpf.

_MATRIX = re.compile(r"mpc\.(bus|gen|branch)\s*=\s*\[(.*?)\];", re.S)
_BASE = re.compile(r"mpc\.baseMVA\s*=\s*([-+0-9.eE]+)\s*;")
_CODE = re.compile(r"mpc\.(bus|gen|branch)\s*\(")


def matpower_case(path):
    """The numeric bus, gen and branch matrices of a MATPOWER case file, as
    PYPOWER takes them."""
    import numpy as np
    text = re.sub(r"%[^\n]*", "", pathlib.Path(path).read_text(errors="replace"))
    base = _BASE.search(text)
    if base is None or _CODE.search(text):
        raise ValueError("the case computes its data in MATLAB statements")
    case = {"version": "2", "baseMVA": float(base.group(1))}
    for name, body in _MATRIX.findall(text):
        rows = [r.split() for r in re.split(r"[;\n]", body.replace(",", " ")) if r.strip()]
        case[name] = np.array([[float(v) for v in r] for r in rows], dtype=float)
    return case


def pypower_solution(case):
    """Bus voltages (pu, degrees) by bus number from PYPOWER's Newton
    power flow, or None when it does not converge."""
    from pypower.api import ppoption, runpf
    import io
    import contextlib
    opt = ppoption(VERBOSE=0, OUT_ALL=0)
    with contextlib.redirect_stdout(io.StringIO()):
        result, ok = runpf(case, opt)
    if not ok:
        return None
    bus = result["bus"]
    return ({int(r[0]): r[7] for r in bus}, {int(r[0]): r[8] for r in bus})


def matpower_to_pandapower(pp, path, tmp):
    """A MATPOWER case written to pandapower JSON and solved by pandapower,
    against PYPOWER on the case itself. pandapower's bus index is the bus's
    position (kelvane numbers the buses it writes by their ids)."""
    tmp = pathlib.Path(tmp)
    row = {"status": "ok", "dvm": math.nan, "dva": math.nan}
    try:
        case = matpower_case(path)
    except ValueError:
        return dict(row, status="not a plain case")
    ref = pypower_solution(case)
    if ref is None:
        return dict(row, status="original diverges")
    net, failed = _written(pp, path, tmp / "case.json", row)
    if failed:
        return failed
    if not _runpp(pp, net):
        return dict(row, status="round trip diverges")
    numbers = {i: int(n) for i, n in enumerate(case["bus"][:, 0])}
    # kelvane writes bus index id - 1.
    vm = {numbers[i]: v for i, v in enumerate(net.res_bus.vm_pu.reindex(
        [n - 1 for n in numbers.values()]).to_numpy())}
    va = {numbers[i]: v for i, v in enumerate(net.res_bus.va_degree.reindex(
        [n - 1 for n in numbers.values()]).to_numpy())}
    # Angles relative to the first reference bus on both sides.
    ref_bus = next(int(r[0]) for r in case["bus"] if int(r[1]) == 3)
    shift = ref[1][ref_bus] - va[ref_bus]
    row["dvm"] = _worst(ref[0], vm)
    row["dva"] = _worst({b: v for b, v in ref[1].items()}, {b: v + shift for b, v in va.items()})
    return row


# DC: PyPSA's linear power flow against pandapower's rundcpp.

def _pypsa_angles(pypsa, folder):
    """Bus angles in degrees from pypsa's lpf by bus name, and the network."""
    n = pypsa.Network(str(folder))
    n.lpf()
    ang = n.buses_t.v_ang.iloc[0]
    return {b: math.degrees(ang[b]) for b in n.buses.index}, n


def static_copy(folder, tmp):
    """The static tables of a PyPSA folder (no snapshots, no series)."""
    one = pathlib.Path(tmp) / "static"
    one.mkdir(exist_ok=True)
    for f in pathlib.Path(folder).glob("*.csv"):
        if "-" not in f.name and f.name != "snapshots.csv":
            (one / f.name).write_bytes(f.read_bytes())
    return one


def _relative(angles, groups):
    """Angles relative to the first bus of each group present."""
    out = {}
    for members, ref in groups:
        if ref not in angles or math.isnan(angles[ref]):
            for b in members:
                out[b] = math.nan
            continue
        for b in members:
            out[b] = angles.get(b, math.nan) - angles[ref]
    return out


def _dc_compare(theirs, n, pp_angles):
    """Largest angle difference, both sides relative to the slack of each
    pypsa sub-network. pp_angles: by pypsa bus name."""
    members = n.buses.groupby("sub_network").groups
    groups = [(list(members.get(name, [])), sub.obj.slack_bus)
              for name, sub in n.sub_networks.iterrows()]
    return _worst(_relative(theirs, groups), _relative(pp_angles, groups))


def _rundcpp(pp, net):
    try:
        pp.rundcpp(net)
        return True
    except Exception:
        return False


def _switch_group_firsts(net):
    """For each bus of `net` in table order, whether it is the first bus of
    the group its closed bus-bus switches join."""
    at = {b: i for i, b in enumerate(net.bus.index)}
    up = list(range(len(at)))

    def root(x):
        while up[x] != x:
            x = up[x] = up[up[x]]
        return x
    sw = net.switch
    for bus, element in zip(sw.bus[(sw.et == "b") & sw.closed], sw.element[(sw.et == "b") & sw.closed]):
        if bus in at and element in at:
            a, b = root(at[bus]), root(at[element])
            up[max(a, b)] = min(a, b)
    return [root(i) == i for i in range(len(up))]


def pandapower_to_pypsa(pp, pypsa, src, tmp):
    """A pandapower JSON document written by kelvane as a PyPSA folder and
    solved by pypsa's lpf, against pandapower's rundcpp of the document."""
    tmp = pathlib.Path(tmp)
    row = {"status": "ok", "dva": math.nan}
    net = pp.from_json(str(src))
    if not _rundcpp(pp, net):
        return dict(row, status="original diverges")
    folder = tmp / "pypsa"
    try:
        convert(src, "pypsa-csv", folder)
    except Exception as e:
        return dict(row, status="write failed", error=str(e)[:120])
    try:
        theirs, n = _pypsa_angles(pypsa, folder)
    except Exception as e:
        return dict(row, status="load failed", error=str(e)[:120])
    # Buses in the written order: the pandapower bus table's, without the
    # buses merged into the first of their closed-switch group.
    va = net.res_bus.va_degree.reindex(net.bus.index)
    first = _switch_group_firsts(net)
    kept = [float(v) for v, keep in zip(va.to_numpy(), first) if keep]
    pp_angles = {name: v for name, v in zip(n.buses.index, kept)}
    # Buses the conversion adds (the star points of three-winding
    # transformers, the internal buses of extended Ward equivalents) follow
    # the network's own; pandapower solves them internally only.
    theirs = {b: v for b, v in theirs.items() if b in pp_angles}
    row["dva"] = _dc_compare(theirs, n, pp_angles)
    return row


def pypsa_to_pandapower(pp, pypsa, folder, tmp):
    """A PyPSA folder written by kelvane as pandapower JSON and solved by
    rundcpp, against pypsa's lpf of the folder. Buses are matched by
    position (kelvane numbers a folder's buses by row)."""
    tmp = pathlib.Path(tmp)
    row = {"status": "ok", "dva": math.nan}
    folder = static_copy(folder, tmp)
    try:
        theirs, n = _pypsa_angles(pypsa, folder)
    except Exception as e:
        return dict(row, status="original diverges", error=str(e)[:120])
    net, failed = _written(pp, folder, tmp / "from_pypsa.json", row)
    if failed:
        return failed
    if not _rundcpp(pp, net):
        return dict(row, status="round trip diverges")
    va = net.res_bus.va_degree.reindex(net.bus.index)
    by_name = {name: float(v) for name, v in zip(n.buses.index, va.to_numpy())}
    row["dva"] = _dc_compare(theirs, n, by_name)
    return row


def dc_agrees(row):
    return row["status"] == "ok" and row["dva"] <= DC_TOL


# Three-winding transformers: kelvane's trafo3w rows against the star model
# the network states (each winding's ratio and shift at its own bus, the
# star arms from the pair impedances, the magnetising admittance at the
# star), built in pandapower from the network's own records.

def star_model(pp, net, network):
    """A copy of `net` (as kelvane wrote it) whose trafo3w rows are replaced
    by a star bus, three two-winding transformers and a shunt each, taken
    from the `transformers_3w` records of `network`."""
    import copy
    ref = copy.deepcopy(net)
    ref.trafo3w = ref.trafo3w.iloc[0:0]
    base = net.sn_mva
    kv = {b["id"]: (b["base_kv"] if b["base_kv"] > 0 else 1.0) for b in network.buses}
    index = {b["id"]: i for b, i in zip(network.buses, net.bus.index)}
    for t in network.transformers_3w:
        z12, z23, z31 = ([z["r"], z["x"]] for z in t["z"])
        arms = [[0.5 * (a + c - b) for a, b, c in zip(z12, z23, z31)],
                [0.5 * (a + b - c) for a, b, c in zip(z12, z23, z31)],
                [0.5 * (b + c - a) for a, b, c in zip(z12, z23, z31)]]
        on = t["in_service"]
        star = pp.create_bus(ref, vn_kv=1.0, in_service=on)
        for w, (r, x) in zip(t["windings"], arms):
            pp.create_transformer_from_parameters(
                ref, index[w["bus"]], star, sn_mva=base, vn_hv_kv=(w["tap"] or 1.0) * kv[w["bus"]],
                vn_lv_kv=1.0, vkr_percent=100 * r, vk_percent=math.copysign(100 * math.hypot(r, x), x),
                pfe_kw=0.0, i0_percent=0.0, shift_degree=w["shift"], in_service=on)
        if t["mag_g"] or t["mag_b"]:
            pp.create_shunt(ref, star, q_mvar=-t["mag_b"] * base, p_mw=t["mag_g"] * base,
                            vn_kv=1.0, in_service=on)
    return ref


def three_winding_agreement(pp, module, tmp):
    """A case with three-winding transformers (a module, or a path to
    read) written by kelvane as pandapower JSON and solved by runpp with
    the magnetising admittance at the star point, against runpp of the star
    model."""
    tmp = pathlib.Path(tmp)
    row = {"status": "ok", "dvm": math.nan, "dva": math.nan}
    if isinstance(module, (str, pathlib.Path)):
        module = KM._parse_path(str(module))
    network = module.as_balanced_network()
    out = tmp / "case.json"
    try:
        module._copy().sever_source()._emit_path("pandapower-json", str(out))
    except Exception as e:
        return dict(row, status="write failed", error=str(e)[:120])
    net = pp.from_json(str(out))
    ref = star_model(pp, net, network)
    if not _runpp(pp, ref, calculate_voltage_angles=True):
        return dict(row, status="original diverges")
    if not _runpp(pp, net, calculate_voltage_angles=True, trafo3w_losses="star"):
        return dict(row, status="round trip diverges")
    a, b = ref.res_bus.reindex(net.bus.index), net.res_bus
    row["dvm"] = _worst(a.vm_pu.to_dict(), b.vm_pu.to_dict())
    row["dva"] = _worst(a.va_degree.to_dict(), b.va_degree.to_dict())
    return row


def three_winding_dc_agreement(pp, pypsa, module, tmp):
    """A case with three-winding transformers (a module) written by kelvane
    as a PyPSA folder (star buses and three transformers each) and solved by
    lpf, against rundcpp of the star model in pandapower. Buses are matched
    by position; the star buses follow the network's own."""
    tmp = pathlib.Path(tmp)
    row = {"status": "ok", "dva": math.nan}
    out, folder = tmp / "case.json", tmp / "pypsa"
    try:
        module._copy().sever_source()._emit_path("pandapower-json", str(out))
        module._copy().sever_source()._emit_path("pypsa-csv", str(folder))
        theirs, n = _pypsa_angles(pypsa, folder)
    except Exception as e:
        return dict(row, status="write failed", error=str(e)[:120])
    net = pp.from_json(str(out))
    ref = star_model(pp, net, module.as_balanced_network())
    if not _rundcpp(pp, ref):
        return dict(row, status="original diverges")
    va = ref.res_bus.va_degree.reindex(net.bus.index).to_numpy()
    pp_angles = {name: float(v) for name, v in zip(n.buses.index, va)}
    theirs = {b: v for b, v in theirs.items() if b in pp_angles}
    row["dva"] = _dc_compare(theirs, n, pp_angles)
    return row
