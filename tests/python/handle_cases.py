"""Small MATPOWER cases written on the fly for the handle tests."""

from pathlib import Path

from kelvane import _kelvane as k

ROOT = Path(__file__).resolve().parents[2]
CASE9 = ROOT / "examples" / "data" / "case9.m"
TESTDATA = ROOT.parent / "shared" / "testdata" / "matpower"


def bus(n, kind=1, pd=0.0, qd=0.0, gs=0.0, bs=0.0):
    return f"{n} {kind} {pd} {qd} {gs} {bs} 1 1.0 0.0 230 1 1.1 0.9"


def branch(f, t, b=0.0, rate="250", ratio=0.0, angle=0.0, status=1):
    return f"{f} {t} 0.01 0.1 {b} {rate} {rate} {rate} {ratio} {angle} {status} -360 360"


def gen(n, pg=10.0):
    return f"{n} {pg} 0 300 -300 1.0 100 1 250 10 0 0 0 0 0 0 0 0 0 0 0"


def case_text(buses, branches, gens=None, name="tiny"):
    gens = gens if gens is not None else [gen(int(buses[0].split()[0]))]
    lines = [f"function mpc = {name}", "mpc.version = '2';", "mpc.baseMVA = 100;",
             "mpc.bus = ["]
    lines += [f"  {row};" for row in buses] + ["];", "mpc.gen = ["]
    lines += [f"  {row};" for row in gens] + ["];", "mpc.branch = ["]
    lines += [f"  {row};" for row in branches] + ["];", ""]
    return "\n".join(lines).encode()


def module_of(buses, branches, gens=None):
    return k._KvnModule._parse_memory(case_text(buses, branches, gens), "tiny.m")


def network_of(buses, branches, gens=None):
    return module_of(buses, branches, gens).as_balanced_network()
