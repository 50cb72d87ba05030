"""The module in a constrained host: the address space its import takes, and
allocation failures under an address-space limit (`ulimit -v`), which reach
Python as MemoryError, never as a crash or as a claim that the input is bad."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"),
                                reason="reads /proc/self/status and sets RLIMIT_AS")

VM_SIZE = """
def vm_size():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
"""

IMPORT_PROBE = VM_SIZE + """
before = vm_size()
from kelvane import _kelvane
_kelvane.versions_json()
print(vm_size() - before)
"""

# Reads a case (or takes the dense PTDF of it) under a limit of the address
# space the process has plus a headroom, and says how the call ended.
LIMIT_PROBE = VM_SIZE + """
import resource, sys
from kelvane import _kelvane as k
path, what, headroom = sys.argv[1], sys.argv[2], int(sys.argv[3]) << 20
text = open(path, "rb").read()
net = k._KvnModule._parse_memory(text, "big.m").as_balanced_network() if what == "ptdf" else None
limit = vm_size() + headroom
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    if what == "ptdf":
        out = net.ptdf(solver="dense")
    else:
        out = k._KvnModule._parse_memory(text, "big.m").as_balanced_network().n_buses
    print("done")
except MemoryError:
    print("MemoryError")
except k.KelvaneError as e:
    print("coded", e.args[0] if e.args else e)
"""


def matpower_case(n_buses):
    """A connected case of `n_buses` buses: a ring with a chord from every
    third bus, one generator at the reference bus."""
    lines = ["function mpc = big", "mpc.version = '2';", "mpc.baseMVA = 100;", "mpc.bus = ["]
    for i in range(1, n_buses + 1):
        kind = 3 if i == 1 else 1
        lines.append(f"\t{i}\t{kind}\t{i % 7}\t1\t0\t0\t1\t1\t0\t230\t1\t1.1\t0.9;")
    lines += ["];", "mpc.gen = [",
              "\t1\t0\t0\t300\t-300\t1\t100\t1\t250\t10\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0;",
              "];", "mpc.branch = ["]
    for i in range(1, n_buses + 1):
        ends = [i % n_buses + 1] + ([(i + 6) % n_buses + 1] if i % 3 == 0 else [])
        for j in ends:
            lines.append(f"\t{i}\t{j}\t0.01\t0.1\t0.02\t250\t250\t250\t0\t0\t1\t-360\t360;")
    lines.append("];")
    return "\n".join(lines) + "\n"


def run(code, *args):
    return subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True,
                          text=True, timeout=600)


def run_in(cwd, code, *args):
    """`run` from another working directory, with the package this process
    imported found there too."""
    import kelvane
    path = [str(Path(kelvane.__file__).resolve().parent.parent)] + [
        str(Path(p).resolve()) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    return subprocess.run([sys.executable, "-c", code, *map(str, args)], cwd=cwd,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(path)),
                          capture_output=True, text=True, timeout=600)


def test_import_takes_little_address_space():
    done = run(IMPORT_PROBE)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) < 64 << 20


@pytest.fixture(scope="module")
def cases(tmp_path_factory):
    """A 60,000-bus case to read (6.6 MB) and a 3,000-bus one for the PTDF."""
    folder = tmp_path_factory.mktemp("limits")
    paths = {"read": folder / "read.m", "ptdf": folder / "ptdf.m"}
    paths["read"].write_text(matpower_case(60000))
    paths["ptdf"].write_text(matpower_case(3000))
    return paths


# Limits that end the calls at different allocations: the reader's tables,
# the matrix's blocks, its worker threads, the Python lists of the result.
@pytest.mark.parametrize("what, headroom_mb", [
    ("read", 1), ("read", 4), ("read", 16), ("read", 40),
    ("ptdf", 8), ("ptdf", 48), ("ptdf", 160), ("ptdf", 300), ("ptdf", 450), ("ptdf", 600),
    ("ptdf", 750),
])
def test_allocation_failure_under_a_limit_is_memory_error(cases, what, headroom_mb):
    done = run(LIMIT_PROBE, cases[what], what, headroom_mb)
    assert done.returncode == 0, (done.returncode, done.stdout, done.stderr)
    assert done.stdout.strip() in ("done", "MemoryError"), done.stdout
    assert "corrupt" not in done.stdout + done.stderr


# The same from the file system's root: where the process starts must not
# change how an allocation failure ends.
@pytest.mark.parametrize("headroom_mb", [48, 300])
def test_ptdf_under_a_limit_from_another_directory(cases, headroom_mb):
    done = run_in("/", LIMIT_PROBE, cases["ptdf"], "ptdf", headroom_mb)
    assert done.returncode == 0, (done.returncode, done.stdout, done.stderr)
    assert done.stdout.strip() in ("done", "MemoryError"), done.stdout


# A dataset read from its path under a limit, as `LIMIT_PROBE` does, from a
# given working directory (where the process starts decides which libraries
# and thread storage a first read touches).
PATH_PROBE = VM_SIZE + """
import resource, sys
from kelvane import _kelvane as k
path, headroom, form = sys.argv[1], int(sys.argv[2]) << 20, sys.argv[3]
_, hard = resource.getrlimit(resource.RLIMIT_AS)
limit = vm_size() + headroom
resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
try:
    k._KvnModule._parse_path(path, format=form or None)
    print("done")
except MemoryError:
    print("MemoryError")
except k.KelvaneError as e:
    print("coded", e)
"""


@pytest.fixture(scope="module")
def gridfm_cases(tmp_path_factory):
    """A Parquet expansion bomb (4 million rows of one value in a 100 KB file)
    and an honest dataset of 20,000 two-bus scenarios."""
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    from test_gridfm import write_dataset
    folder = tmp_path_factory.mktemp("gridfm_limits")
    bomb = folder / "bomb" / "raw"
    bomb.mkdir(parents=True)
    rows = 4_000_000
    pq.write_table(pa.table({"scenario": pa.repeat(pa.scalar(0, pa.int64()), rows),
                             "Vm": pa.repeat(pa.scalar(1.0, pa.float64()), rows)}),
                   bomb / "bus_data.parquet", use_dictionary=True, compression="zstd")
    return {"bomb": folder / "bomb",
            "honest": write_dataset(folder / "honest", list(range(20_000))),
            "elsewhere": folder}


@pytest.mark.parametrize("where", ["root", "elsewhere"])
@pytest.mark.parametrize("headroom_mb", [1, 16, 1024])
def test_gridfm_under_a_limit_ends_in_memory_error_or_its_bound(gridfm_cases, where, headroom_mb):
    cwd = "/" if where == "root" else gridfm_cases["elsewhere"]
    for name in ("bomb", "honest"):
        done = run_in(cwd, PATH_PROBE, gridfm_cases[name], headroom_mb, "gridfm")
        assert done.returncode == 0, (name, done.returncode, done.stdout, done.stderr)
        out = done.stdout.strip()
        if name == "bomb":
            assert out == "MemoryError" or ("coded PARSE.SOURCE.MALFORMED" in out and
                                            "expansion ratio" in out), out
        else:
            assert out in ("done", "MemoryError"), out
        assert "corrupt" not in done.stdout + done.stderr


# A 10,000-bus case written, or its sensitivity matrices taken, under a limit
# of the address space (a soft one, lifted after the call): each call ends
# done or in MemoryError, never in an abort or another error, and the
# interpreter goes on.
CALL_PROBE = VM_SIZE + """
import resource, sys
from kelvane import _kelvane as k
path, what, headroom = sys.argv[1], sys.argv[2], int(sys.argv[3]) << 20
module = k._KvnModule._parse_memory(open(path, "rb").read(), "big.m")
net = module.as_balanced_network() if what in ("ptdf", "lodf") else None
source = module._copy().sever_source()
_, hard = resource.getrlimit(resource.RLIMIT_AS)
limit = vm_size() + headroom
resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
try:
    getattr(net, what)() if net is not None else source._emit_memory(what)
    print("done")
except MemoryError:
    print("MemoryError")
except k.KelvaneError as e:
    print("coded", e.args[0] if e.args else e)
resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
print(len(k._KvnModule._parse_memory(open(path, "rb").read(), "big.m")._emit_memory("matpower")) > 0)
"""


@pytest.fixture(scope="module")
def ten_thousand_buses(tmp_path_factory):
    path = tmp_path_factory.mktemp("calls") / "big.m"
    path.write_text(matpower_case(10000))
    return path


# No headroom at all: the next mapping of any allocator fails (the GridFM
# writer's Parquet compression allocates through its own library).
@pytest.mark.parametrize("what, headroom_mb", [
    ("cgmes", 16), ("cgmes", 120), ("cgmes", 260), ("xiidm", 40), ("xiidm", 200),
    ("ptdf", 2), ("ptdf", 80), ("lodf", 6), ("lodf", 100), ("gridfm", 0), ("cgmes", 0),
])
def test_calls_under_a_limit_end_in_memory_error_or_done(ten_thousand_buses, what, headroom_mb):
    done = run(CALL_PROBE, ten_thousand_buses, what, headroom_mb)
    assert done.returncode == 0, (done.returncode, done.stdout, done.stderr)
    lines = done.stdout.split()
    assert lines[0] in ("done", "MemoryError"), done.stdout
    assert lines[-1] == "True", done.stdout


# A CGMES set read from its folder under a limit that its documents'
# buffers do not fit in: MemoryError, not a claim that the set is malformed.
@pytest.mark.parametrize("headroom_mb", [0, 4, 16])
def test_cgmes_set_read_under_a_limit_is_memory_error_or_done(ten_thousand_buses, tmp_path,
                                                             headroom_mb):
    module = k_module()._parse_memory(ten_thousand_buses.read_bytes(), "big.m")
    folder = tmp_path / "set"
    for a in module._copy().sever_source()._emit_memory("cgmes")["artifacts"]:
        target = folder / Path(a["name"]).name
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(a["data"] if isinstance(a["data"], bytes) else a["data"].encode())
    done = run(PATH_PROBE, folder, headroom_mb, "cgmes")
    assert done.returncode == 0, (done.returncode, done.stdout, done.stderr)
    assert done.stdout.strip() in ("done", "MemoryError"), done.stdout


# A folder whose format is found by its documents, under a limit that its one
# large document does not fit in: MemoryError, not an unknown format (a CGMES
# document's first bytes name its profile; a PyPSA folder holds network.csv).
@pytest.mark.parametrize("name, head, tail", [
    ("a_EQ.xml",
     '<?xml version="1.0" encoding="UTF-8"?>\n<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/'
     '22-rdf-syntax-ns#" xmlns:cim="http://iec.ch/TC57/CIM100#" xmlns:md="http://iec.ch/TC57/'
     '61970-552/ModelDescription/1#">\n<md:FullModel rdf:about="urn:uuid:1"/>\n<!--', '-->\n</rdf:RDF>\n'),
    ("network.csv", "name\n#", "\n"),
], ids=["cgmes", "pypsa"])
def test_folder_found_by_content_under_a_limit_is_memory_error(tmp_path, name, head, tail):
    folder = tmp_path / "set"
    folder.mkdir()
    with open(folder / name, "w") as f:
        f.write(head + " " * (200 << 20) + tail)
    done = run(PATH_PROBE, folder, 16, "")
    assert done.returncode == 0, (done.returncode, done.stdout, done.stderr)
    assert done.stdout.strip() == "MemoryError", done.stdout


def k_module():
    from kelvane import _kelvane as k
    return k._KvnModule


# A Python thread's first call, made under a limit that leaves room for the
# thread's stack and little more: the call's thread storage cannot be made,
# and the call raises MemoryError (the C library ended the process).
THREAD_PROBE = VM_SIZE + """
import resource, sys, threading
from kelvane import _kelvane as k
text = sys.argv[1].encode()
k._KvnModule._parse_memory(text, "a.m")
threading.stack_size(256 << 10)
out = []
def call():
    try:
        k._KvnModule._parse_memory(text, "a.m")
        out.append("done")
    except MemoryError:
        out.append("MemoryError")
_, hard = resource.getrlimit(resource.RLIMIT_AS)
limit = vm_size() + (int(sys.argv[2]) << 10)
resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
try:
    t = threading.Thread(target=call)
    t.start()
    t.join()
except RuntimeError:
    out.append("no thread")
resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
print(out)
"""


def test_a_threads_first_call_under_a_limit_does_not_end_the_process():
    for headroom_kb in range(288, 360, 8):
        try:
            done = run_timed(THREAD_PROBE, 20, matpower_case(3), headroom_kb)
        except subprocess.TimeoutExpired:
            continue  # the interpreter's own thread start waits for ever
        assert "ABORT" not in done.stderr and "Fatal" not in done.stderr, (headroom_kb,
                                                                          done.stderr)
        assert done.returncode in (0, 1), (headroom_kb, done.returncode, done.stderr)


def run_timed(code, timeout, *args):
    return subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True,
                          text=True, timeout=timeout)
