"""Network matrices on small hand-made networks: exact values, options,
argument errors, failure codes, MemoryError and leaks."""

import cmath
import math
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from kelvane import _kelvane as k

ROOT = Path(__file__).resolve().parents[2]


def bus(n, kind=1, gs=0.0, bs=0.0):
    return f"{n} {kind} 0 0 {gs} {bs} 1 1.0 0.0 230 1 1.1 0.9"


def line(f, t, r=0.01, x=0.1, b=0.0, ratio=0.0, angle=0.0, status=1):
    return f"{f} {t} {r} {x} {b} 250 250 250 {ratio} {angle} {status} -360 360"


def gen(n):
    return f"{n} 10 0 300 -300 1.0 100 1 250 10 0 0 0 0 0 0 0 0 0 0 0"


def network(buses, branches, gens=None):
    gens = gens if gens is not None else [gen(int(buses[0].split()[0]))]
    text = ["function mpc = small", "mpc.version = '2';", "mpc.baseMVA = 100;", "mpc.bus = ["]
    text += [f"  {r};" for r in buses] + ["];", "mpc.gen = ["]
    text += [f"  {r};" for r in gens] + ["];", "mpc.branch = ["]
    text += [f"  {r};" for r in branches] + ["];", ""]
    return k._KvnModule._parse_memory("\n".join(text).encode(), "small.m").as_balanced_network()


def dense(t):
    vals, rows, cols, (nr, nc) = t
    out = [[0.0] * nc for _ in range(nr)]
    for v, i, j in zip(vals, rows, cols):
        out[i][j] = v
    return out


def approx(a, b, tol=1e-12):
    return all(math.isclose(x, y, rel_tol=tol, abs_tol=tol) for ra, rb in zip(a, b)
               for x, y in zip(ra, rb)) and len(a) == len(b)


def code(fn):
    with pytest.raises(k.KelvaneDataError) as info:
        fn()
    return info.value.code


TWO_BUS = [bus(1, 3), bus(2)]


def test_two_bus_bprime_bdoubleprime_schemes():
    net = network(TWO_BUS, [line(1, 2, r=0.01, x=0.1, b=0.02)])
    ys = 1 / complex(0.01, 0.1)
    bx = 1 / 0.1  # B' under "bx" keeps r only in B''
    # B' = -Im(Y) without charging, taps or shunts; "bx" keeps r, "xb" drops it.
    assert approx(dense(net.bprime()), [[-ys.imag, ys.imag], [ys.imag, -ys.imag]])
    assert net.bprime() == net.bprime(None) == net.bprime("bx") == net.bprime("B-X")
    assert approx(dense(net.bprime("xb")), [[bx, -bx], [-bx, bx]])
    # B'' with charging; "bx" drops r, "xb" keeps it.
    assert approx(dense(net.bdoubleprime()), [[bx - 0.01, -bx], [-bx, bx - 0.01]])
    assert approx(dense(net.bdoubleprime("x_b")),
                  [[-ys.imag - 0.01, ys.imag], [ys.imag, -ys.imag - 0.01]])
    g, b = net.ybus_parts()
    assert approx(dense(g), [[ys.real, -ys.real], [-ys.real, ys.real]])
    assert approx(dense(b), [[ys.imag + 0.01, -ys.imag], [-ys.imag, ys.imag + 0.01]])
    lac = dense(net.lacpf())
    assert len(lac) == 4 and approx([lac[0][:2]], [[ys.real, -ys.real]])
    assert approx([lac[0][2:]], [[-(ys.imag + 0.01), ys.imag]])
    assert approx([lac[2][2:]], [[-ys.real, ys.real]])


def test_shifter_and_tap():
    shifter = network(TWO_BUS, [line(1, 2, ratio=1.1, angle=30.0)])
    plain = network(TWO_BUS, [line(1, 2, ratio=1.1)])
    ys = 1 / complex(0.01, 0.1)
    t = 1.1 * cmath.exp(1j * math.radians(30.0))
    g, b = shifter.ybus_parts()
    y = [[ys / 1.21, -ys / t.conjugate()], [-ys / t, ys]]
    assert approx(dense(g), [[v.real for v in r] for r in y])
    assert approx(dense(b), [[v.imag for v in r] for r in y])
    assert shifter.ybus_parts(include_shifts=False) == plain.ybus_parts()
    no_tap = network(TWO_BUS, [line(1, 2)])
    assert shifter.ybus_parts(include_taps=False, include_shifts=False) == no_tap.ybus_parts()
    # B' keeps the shift (tap taken as 1), B'' drops it and keeps the tap.
    assert shifter.bprime() != no_tap.bprime()
    assert shifter.bdoubleprime() == plain.bdoubleprime()
    assert shifter.lacpf(include_shifts=False) == plain.lacpf()
    # DC: the shift enters the phase-shift injection except under reactance_only.
    b_ser = -0.1 / (0.01 ** 2 + 0.1 ** 2)
    assert shifter.calc_branch_phase_shift_injection() == pytest.approx(
        [b_ser * math.radians(30.0)], rel=1e-12)
    assert shifter.calc_branch_phase_shift_injection("reactance_only") == [0.0]
    assert shifter.calc_branch_susceptances("tap_adjusted_reactance") == pytest.approx(
        [-1 / (0.1 * 1.1)], rel=1e-15)


def test_single_line_dc_operators():
    net = network(TWO_BUS, [line(1, 2, r=0.0, x=0.5)])
    assert net.calc_incidence_matrix() == ([1.0, -1.0], [0, 0], [0, 1], (1, 2))
    assert net.calc_branch_susceptances() == [-2.0]
    assert net.calc_branch_flow_matrix() == ([-2.0, 2.0], [0, 0], [0, 1], (1, 2))
    assert net.calc_bus_susceptance_matrix() == ([-2.0, 2.0, 2.0, -2.0], [0, 0, 1, 1],
                                                 [0, 1, 0, 1], (2, 2))
    assert net.weighted_laplacian() == ([2.0, -2.0, -2.0, 2.0], [0, 0, 1, 1], [0, 1, 0, 1],
                                        (2, 2))
    assert net.calc_branch_flow_dc([0.1, 0.0]) == pytest.approx([0.2])
    assert net.calc_bus_injection_dc(voltage_angles=(0.1, 0.0)) == pytest.approx([0.2, -0.2])
    assert net.calc_bus_injection_dc([0, 0]) == [0.0, 0.0]
    assert net.calc_bus_phase_shift_injection() == [0.0, 0.0]
    vals, rows, cols, shape = net.ptdf()
    assert (rows, cols, shape) == ([0], [1], (1, 2)) and vals == pytest.approx([-1.0], rel=1e-15)
    assert net.lodf() == ([-1.0], [0], [0], (1, 1))
    m = net.calc_dc_index_map()
    assert m == {"bus_ids": [1, 2], "branch_rows": [0], "branch_ids": ["1-2"],
                 "skipped_branch_rows": []}
    assert len(net.calc_branch_susceptances()) == len(m["branch_ids"]) == \
        net.calc_incidence_matrix()[3][0]


def test_radial_parallel_and_islands():
    radial = network([bus(1, 3), bus(2), bus(3)], [line(1, 2), line(2, 3)])
    for solver in ("dense", "sparse", "AUTO"):
        lodf = dense(radial.lodf(solver=solver))
        assert lodf == [[-1.0, 0.0], [0.0, -1.0]]
        assert approx(dense(radial.ptdf(solver=solver)), [[0.0, -1.0, -1.0], [0.0, 0.0, -1.0]])
    parallel = network(TWO_BUS, [line(1, 2), line(1, 2)])
    for solver in ("dense", "sparse"):
        assert approx(dense(parallel.lodf(solver=solver)), [[-1.0, 1.0], [1.0, -1.0]])
    assert parallel.adjacency() == ([1.0, 1.0], [0, 1], [1, 0], (2, 2))
    # Two islands: grounded when each holds a reference bus.
    islands = [bus(1, 3), bus(2), bus(3, 3), bus(4)]
    net = network(islands, [line(1, 2), line(3, 4)], [gen(1), gen(3)])
    assert dense(net.ptdf()) == [[0.0, -1.0, 0.0, 0.0], [0.0, 0.0, 0.0, -1.0]]
    net = network([bus(1, 3), bus(2), bus(3), bus(4)], [line(1, 2), line(3, 4)])
    for solver in ("dense", "sparse"):
        assert code(lambda: net.ptdf(solver=solver)) == "BUILD.INDEX.UNGROUNDED_COMPONENT"
    assert net.n_islands == 2


def _object_pattern(items):
    """Each item replaced by the index of the first item that is the same object."""
    first = {}
    return [first.setdefault(id(x), i) for i, x in enumerate(items)]


def test_coordinate_lists_share_objects_alike_on_every_path():
    # A radial network: PTDF entries repeat along rows and down columns.
    # The dense path puts entries straight into lists of known size, the
    # sparse path holds them first; both must share floats and ints alike.
    net = network([bus(1, 3), bus(2), bus(3), bus(4), bus(5)],
                  [line(1, 2), line(2, 3), line(3, 4), line(2, 5, x=0.2)])
    for name in ("ptdf", "lodf"):
        dense_t, sparse_t = (getattr(net, name)(solver=s) for s in ("dense", "sparse"))
        assert dense_t == sparse_t
        for a, b in zip(dense_t[:3], sparse_t[:3]):
            assert _object_pattern(a) == _object_pattern(b)
        vals, rows, cols, _ = dense_t
        for e in range(1, len(vals)):
            if rows[e] == rows[e - 1]:
                assert rows[e] is rows[e - 1]
                if vals[e] == vals[e - 1]:
                    assert vals[e] is vals[e - 1]
    vals, rows, cols, _ = net.ptdf(solver="dense")
    # Every entry is -1.0: one float, taken along rows and down columns.
    assert vals == [-1.0] * 8 and len(set(map(id, vals))) == 1


def test_buses_hanging_from_a_mesh_share_its_floats_in_its_rows():
    # A meshed block (a ring with a chord) and buses 5 and 6 hanging from
    # ring buses 3 and 2, neither next to its ring bus in column order: in
    # every row of the block, a hanging bus's entry equals its ring bus's
    # (to rounding) and, where the bits agree, takes its float.
    net = network([bus(1, 3), bus(2), bus(3), bus(4), bus(5), bus(6)],
                  [line(1, 2), line(2, 3, x=0.2), line(3, 4, x=0.3), line(4, 1, x=0.25),
                   line(1, 3, x=0.5), line(3, 5, x=0.7), line(2, 6, x=0.9)])
    shared = 0
    for solver in ("dense", "sparse"):
        vals, rows, cols, _ = net.ptdf(solver=solver)
        at = {(r, c): v for v, r, c in zip(vals, rows, cols)}
        for row in range(5):
            for hanging, ring in ((4, 2), (5, 1)):
                a, b = at[row, hanging], at[row, ring]
                assert math.isclose(a, b, rel_tol=1e-14)
                assert (a is b) == (a == b), (solver, row, hanging)
                shared += a is b
    assert shared > 0


def test_zero_impedance_loop_and_missing_reference():
    net = network([bus(1, 3), bus(2), bus(3)],
                  [line(1, 2), line(2, 3, r=0.0, x=0.0), line(2, 2), line(1, 3, r=1e-3, x=0.0)])
    assert code(lambda: net.bprime()) == "BUILD.BRANCH.ZERO_IMPEDANCE"
    assert net.bprime(skip_zero_impedance=True)[3] == (3, 3)
    assert net._matrix_index_map() == {"bus_ids": [1, 2, 3], "branch_ids": ["1-2", "2-3", "1-3"],
                                       "skipped_branch_rows": []}
    assert net._matrix_index_map(skip_zero_impedance=True)["skipped_branch_rows"] == [1]
    assert net._matrix_index_map(zero_resistance=True, skip_zero_impedance=True)[
        "skipped_branch_rows"] == [1, 3]
    # r = 1e-3, x = 0 is zero impedance for B' under "xb" but not for Y.
    assert code(lambda: net.bprime("xb", skip_zero_impedance=False)) \
        == "BUILD.BRANCH.ZERO_IMPEDANCE"
    assert code(lambda: net.ybus_parts()) == "BUILD.BRANCH.ZERO_IMPEDANCE"  # row 1
    # The loop branch adds its four terminal admittances to one diagonal cell.
    loop = network(TWO_BUS, [line(1, 2), line(2, 2, b=0.04)])
    ys = 1 / complex(0.01, 0.1)
    g, b = loop.ybus_parts()
    # ((yff + ytt) + yft) + ytf of the loop is its charging alone.
    assert dense(b)[1][1] == pytest.approx(ys.imag + 0.04, rel=1e-12)
    assert loop.calc_dc_index_map()["branch_rows"] == [0]
    # DC formulas: x = 0, r = 0.01 stays under series_susceptance with b = 0.
    dc = network(TWO_BUS, [line(1, 2, r=0.01, x=0.0), line(1, 2)])
    assert dc.calc_branch_susceptances()[0] == 0.0
    assert code(lambda: dc.calc_branch_susceptances("reactance_only")) \
        == "BUILD.OPERATOR.ZERO_IMPEDANCE"
    m = dc.calc_dc_index_map("reactance_only", skip_zero_impedance=True)
    assert m["skipped_branch_rows"] == [0] and m["branch_rows"] == [1]
    # No reference bus: the DC family refuses, the admittance family does not.
    noref = network([bus(1, 2), bus(2)], [line(1, 2)])
    assert noref.bprime()[3] == (2, 2)
    assert noref._matrix_index_map()["branch_ids"] == ["1-2"]
    for fn in (noref.weighted_laplacian, noref.calc_incidence_matrix, noref.calc_dc_index_map):
        assert code(fn) == "BUILD.INSTANCE.NO_REFERENCE_BUS"


@pytest.mark.parametrize("call, exc, text", [
    (lambda n: n.bprime(""), ValueError, "unknown scheme \"\"; expected 'bx' or 'xb'"),
    (lambda n: n.bdoubleprime("B-Y"), ValueError, "unknown scheme \"by\"; expected 'bx' or 'xb'"),
    (lambda n: n.ptdf("Series_Susceptance"), ValueError,
     "unknown branch susceptance formula \"Series_Susceptance\"; expected "
     "'series_susceptance', 'tap_adjusted_reactance', or 'reactance_only'"),
    (lambda n: n.lodf("bad", "lu"), ValueError, "unknown branch susceptance formula \"bad\""),
    (lambda n: n.ptdf(solver="lu"), ValueError,
     "unknown solver \"lu\"; expected 'auto', 'dense', or 'sparse'"),
    (lambda n: n.weighted_laplacian("Reactance_only"), ValueError, "unknown branch"),
    (lambda n: n.calc_incidence_matrix("REACTANCE_ONLY"), ValueError, "unknown branch"),
    (lambda n: n.calc_incidence_matrix(None), TypeError, "'None' is not an instance of 'str'"),
    (lambda n: n.calc_branch_flow_dc([0, 0], None), TypeError, "'None' is not an instance"),
    (lambda n: n.bprime(1), TypeError, "'int' object is not an instance of 'str'"),
    (lambda n: n.ptdf(formula=b"x"), TypeError, "'bytes' object is not an instance of 'str'"),
    (lambda n: n.ybus_parts(include_taps=1), TypeError, "'int' object is not an instance of 'bool'"),
    (lambda n: n.lacpf(include_shifts="yes"), TypeError, "is not an instance of 'bool'"),
    (lambda n: n._matrix_index_map(zero_resistance=None), TypeError, "'None' is not an instance"),
    (lambda n: n.ybus_parts(True), TypeError, ""),
    (lambda n: n.calc_branch_flow_dc("ab"), TypeError, "a str cannot be extracted"),
    (lambda n: n.calc_bus_injection_dc(None), TypeError, ""),
    (lambda n: n.calc_branch_flow_dc([0, "x"]), TypeError, ""),
    (lambda n: n.calc_branch_flow_dc([0, 10 ** 400]), OverflowError, "too large"),
    (lambda n: n.to_normalized_with_options(angle_bound_pad=10 ** 400), OverflowError,
     "too large"),
    (lambda n: n.to_normalized_with_options(clamp_angle_bounds=1), TypeError, "bool"),
])
def test_argument_errors(call, exc, text):
    net = network(TWO_BUS, [line(1, 2)])
    with pytest.raises(exc) as info:
        call(net)
    assert text in str(info.value)
    assert not hasattr(info.value, "code")


def test_flow_length_and_normalized_options():
    net = network(TWO_BUS, [line(1, 2)])
    with pytest.raises(k.KelvaneDataError) as info:
        net.calc_branch_flow_dc([0.0, 0.0, 0.0])
    assert info.value.code == "BUILD.INSTANCE.SHAPE_MISMATCH"
    assert str(info.value) == ("BUILD.INSTANCE.SHAPE_MISMATCH: voltage_angles has length 3; "
                               "expected 2 for the bus axis")
    assert code(lambda: net.to_normalized_with_options(clamp_angle_bounds=True,
                                                       angle_bound_pad=2.0)) \
        == "CANONICALIZE.NORMALIZE.INVALID_OPTION"
    norm = net.to_normalized_with_options(angle_bound_pad=2.0)
    assert norm.source_format == "normalized"
    assert net.to_normalized().bprime() == norm.bprime()
    # A copy of a copy converts again and still computes.
    assert norm.to_normalized().n_buses == 2
    no_ref = network([bus(1, 1), bus(2)], [line(1, 2)], gens=[])
    assert code(no_ref.to_normalized) == "CANONICALIZE.NORMALIZE.NO_REFERENCE_BUS"


def test_forced_dense_solve_too_large_raises_memory_error():
    # A radial chain whose dense grounded matrix needs ~5 GB, under a 3 GB
    # address-space limit in a child interpreter.
    script = textwrap.dedent("""
        import resource, sys
        from kelvane import _kelvane as k
        n = 25000
        rows = ["function mpc = chain", "mpc.version = '2';", "mpc.baseMVA = 100;", "mpc.bus = ["]
        rows += [f"{i} {3 if i == 1 else 1} 0 0 0 0 1 1 0 230 1 1.1 0.9;" for i in range(1, n + 1)]
        rows += ["];", "mpc.gen = [1 0 0 0 0 1 100 1 10 0 0 0 0 0 0 0 0 0 0 0 0;];", "mpc.branch = ["]
        rows += [f"{i} {i + 1} 0 0.1 0 0 0 0 0 0 1 -360 360;" for i in range(1, n)]
        rows += ["];"]
        net = k._KvnModule._parse_memory("\\n".join(rows).encode(), "chain.m").as_balanced_network()
        limit = 3 << 30
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            net.ptdf(solver="dense")
        except MemoryError as e:
            print("MemoryError", e)
            sys.exit(0)
        print("no MemoryError")
        sys.exit(1)
    """)
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stdout.startswith("MemoryError cannot reserve")


def test_no_leaks(memory_growth):
    net = network([bus(1, 3), bus(2), bus(3)], [line(1, 2), line(2, 3, angle=5.0), line(1, 3)])
    args = ["bx", None, "dense", [0.0, 0.1, 0.2], "nope", 3]
    calls = [
        lambda a: net.ybus_parts(),
        lambda a: net.bprime(a),
        lambda a: net.bdoubleprime(a, skip_zero_impedance=True),
        lambda a: net.lacpf(include_taps=a),
        lambda a: net.ptdf(None, a),
        lambda a: net.lodf(a),
        lambda a: net.weighted_laplacian(a),
        lambda a: net._matrix_index_map(skip_zero_impedance=a),
        lambda a: net.calc_bus_susceptance_matrix(a),
        lambda a: net.calc_branch_flow_dc(a),
        lambda a: net.calc_bus_injection_dc(a, "reactance_only"),
        lambda a: net.calc_dc_index_map(),
        lambda a: net.to_normalized(),
        lambda a: net.to_normalized_with_options(angle_bound_pad=a),
    ]

    def run(times):
        for _ in range(times):
            for call in calls:
                for a in args:
                    try:
                        call(a)
                    except Exception:
                        pass

    for a in args:
        if a is not None:
            before = sys.getrefcount(a)
            run(3)
            assert sys.getrefcount(a) == before
    assert memory_growth(run, 200) < 64 * 1024


PERMISSION = "Permission denied"


@pytest.mark.parametrize("variant, cls, code, message", [
    ("Transmission", k.KelvaneDataError, "BUILD.BRANCH.ZERO_IMPEDANCE",
     "branch row 4 has a zero matrix denominator under the selected build options"),
    ("Io", PermissionError, None, PERMISSION),
    ("Commit", k.KelvaneParseError, "PARSE.MATPOWER.MALFORMED",
     "PARSE.MATPOWER.MALFORMED: bad row"),
    ("CommitEmpty", k.KelvaneDataError, "EMIT.MTX.FAILED",
     "Kelvane operation failed without a diagnostic"),
    ("DimensionMismatch", k.KelvaneDataError, "BUILD.MATRIX.SHAPE_MISMATCH",
     "output dimension mismatch: matrix is 3x3 but RHS has length 4"),
    ("ShapeMismatch", k.KelvaneDataError, "BUILD.MATRIX.SHAPE_MISMATCH",
     "dimension mismatch: `rhs` expected length 3, got 2"),
    ("UnsupportedOpfObjective", k.KelvaneDataError, "BUILD.OPF.OBJECTIVE_UNSUPPORTED",
     "unsupported OPF objective: cubic"),
    ("UnsupportedAcPfSpecification", k.KelvaneDataError, "BUILD.AC_PF.SPECIFICATION_UNSUPPORTED",
     "unsupported AC power flow bus specification"),
    ("InvalidLinDist3FlowCoefficients", k.KelvaneDataError,
     "BUILD.MULTI.LINDIST3FLOW_COEFFICIENT_INVALID",
     "invalid LinDist3Flow coefficient input: no phases"),
    ("UnknownConstraintIdentity", k.KelvaneDataError, "BUILD.OPF.CONSTRAINT_IDENTITY_UNKNOWN",
     "branch constraint selection names unknown identity `b9`"),
    ("DuplicateElementIdentity", k.KelvaneDataError, "BUILD.OPF.ELEMENT_IDENTITY_DUPLICATE",
     "gen has duplicate stable identity `g1`"),
    ("SingularNetwork", k.KelvaneDataError, "BUILD.SENSITIVITY.SINGULAR",
     "DC sensitivity solve failed: the reference-grounded Laplacian is singular even though "
     "every component is grounded"),
    ("InvalidSensitivityOptions", k.KelvaneDataError, "BUILD.SENSITIVITY.INVALID_OPTION",
     "invalid DC sensitivity option: bad"),
    ("NoGenerators", k.KelvaneDataError, "BUILD.INSTANCE.NO_GENERATORS",
     "case has no generators; DC-OPF requires an `mpc.gen` block"),
    ("UnsupportedCostModel", k.KelvaneDataError, "BUILD.INSTANCE.UNSUPPORTED_COST_MODEL",
     "generator 2 has an unsupported cost model (model 1, ncost 4); need polynomial model 2 "
     "with degree ≤ 2"),
    ("InvalidPiecewiseCost", k.KelvaneDataError, "BUILD.INSTANCE.PIECEWISE_COST_INVALID",
     "generator 1 has an invalid piecewise linear cost: "),
    ("NonconvexPiecewiseCost", k.KelvaneDataError, "BUILD.INSTANCE.PIECEWISE_COST_NONCONVEX",
     "generator 1 has a nonconvex piecewise linear cost: segment 2 has a lower slope than the "
     "preceding segment"),
    ("PiecewiseNodalCost", k.KelvaneError, "BUILD.OPF.NODAL_COST_UNSUPPORTED",
     "generator 5 has a piecewise linear cost that cannot be projected to one nodal quadratic "
     "cost"),
    ("ConcaveCost", k.KelvaneDataError, "BUILD.INSTANCE.CONCAVE_COST",
     "generator 0 has a concave cost row (c2 = -1.5); need a nonnegative quadratic coefficient"),
    ("Mtx", k.KelvaneError, "EMIT.MTX.FAILED", "matrix-market I/O: short header"),
    ("Parquet", k.KelvaneError, "EMIT.PARQUET.FAILED", "gridfm Parquet export: schema"),
    ("EmptyScenarioBatch", k.KelvaneDataError, "BUILD.GRIDFM.EMPTY_BATCH",
     "gridfm scenario batch is empty; provide at least one snapshot"),
    ("ScenarioIdOverflow", k.KelvaneDataError, "BUILD.GRIDFM.SCENARIO_ID_OVERFLOW",
     "gridfm scenario id overflows i64 when numbering snapshot 2 from base 9"),
    ("NormalizedGridfmSnapshot", k.KelvaneDataError, "BUILD.GRIDFM.NORMALIZED_SNAPSHOT",
     "gridfm snapshot scenario 3 is normalized; gridfm export expects raw MW and degree fields"),
    ("NonFiniteGridfmValue", k.KelvaneDataError, "BUILD.GRIDFM.NOT_A_NUMBER",
     "gridfm snapshot scenario 1 has non-finite bus row 2 field `vm`: "),
    ("ScenarioShapeMismatch", k.KelvaneDataError, "BUILD.GRIDFM.SCENARIO_SHAPE_MISMATCH",
     "gridfm snapshot 1 doesn't align with the scenario batch: "),
])
def test_matrix_error_mapping(testing, variant, cls, code, message):
    e = testing("matrix_error", variant)
    assert type(e) is cls
    assert len(e.args) == 1 and e.args[0].startswith(message)
    assert getattr(e, "code", None) == code
    assert e.__cause__ is None and e.__context__ is None


class _Shrinking:
    """A number whose conversion empties the list it sits in."""

    holder = None

    def __float__(self):
        type(self).holder.clear()
        return 0.0


def test_angles_shortened_during_conversion_are_a_coded_error():
    net = network(TWO_BUS, [line(1, 2)])
    angles = [_Shrinking(), 0.0]
    _Shrinking.holder = angles
    with pytest.raises(k.KelvaneDataError) as info:
        net.calc_branch_flow_dc(angles)
    assert info.value.code == "BUILD.INSTANCE.SHAPE_MISMATCH"


class _LyingAngles(list):
    def __len__(self):
        return 10 ** 12


def test_claimed_angle_count_is_not_reserved():
    net = network(TWO_BUS, [line(1, 2)])
    with pytest.raises(k.KelvaneDataError) as info:
        net.calc_branch_flow_dc(_LyingAngles([0.1, 0.0, 0.0]))
    assert info.value.code == "BUILD.INSTANCE.SHAPE_MISMATCH"
