"""PTDF and LODF coordinate lists hold exactly one reference per slot for
every float and int they share, on the path that knows its entry count
(dense) and on the one that holds the entries first (sparse)."""

import sys

import pytest
from handle_cases import TESTDATA

from kelvane import _kelvane as k


def network(name):
    path = TESTDATA / f"{name}.m"
    if not path.exists():
        pytest.skip(f"{name} not present")
    return k._KvnModule._parse_path(str(path)).as_balanced_network()


def slot_counts(objs):
    """{id: [object, slots holding it]}, ints the interpreter caches left out."""
    seen = {}
    for o in objs:
        if type(o) is int and -5 <= o <= 256:
            continue
        entry = seen.get(id(o))
        if entry is None:
            seen[id(o)] = [o, 1]
        else:
            entry[1] += 1
    return seen


# case141 is radial (a few floats shared by most PTDF entries; its LODF is
# -I, nothing shared); case_ACTIVSg500 is meshed with series chains and
# hanging buses, and its rows and columns pass 256, so they have ints of
# their own.
@pytest.mark.parametrize("name", ["case141", "case_ACTIVSg500"])
@pytest.mark.parametrize("solver", ["dense", "sparse"])
@pytest.mark.parametrize("what", ["ptdf", "lodf"])
def test_every_shared_object_is_held_once_per_slot(name, solver, what):
    out = getattr(network(name), what)(solver=solver)
    assert len(out[0]) == len(out[1]) == len(out[2]) > 0
    for objs in out[:3]:
        seen = slot_counts(objs)
        if what == "ptdf":
            assert len(seen) < len(objs)  # something is shared in every list
        # The slots, the entry of `seen` and the argument.
        wrong = [(e[0], e[1], sys.getrefcount(e[0]) - 2) for e in seen.values()
                 if sys.getrefcount(e[0]) - 2 != e[1]]
        assert not wrong, wrong[:3]
