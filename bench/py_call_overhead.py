"""Per-call overhead of the extension's entry points against plain Python calls.

Measures, in one run:
  - a no-argument attribute getter (`ComponentId.local_id`) against a Python
    property and a no-argument Python function;
  - a two-argument call (`ComponentId(component_type, local_id)`, bound from
    positional arguments and from keywords) against a two-argument Python
    function;
  - a no-argument module function (`json_classes`) against a Python function
    building the same list;
  - a real two-argument method, `_BalancedNetwork.bprime(scheme,
    skip_zero_impedance=...)` on a network without buses (argument binding,
    option parsing, the shared borrow, the analysis view, an empty matrix and
    its coordinate-list tuple), against a two-argument Python function and
    against one returning the same empty tuple.

Run against a build or an installed package:
    PYTHONPATH=build/test/python python3 bench/py_call_overhead.py
"""

import argparse
import statistics
import timeit

from kelvane import _kelvane as k


class PyId:
    __slots__ = ("_t", "_l")

    def __init__(self, t, l):
        self._t, self._l = t, l

    @property
    def local_id(self):
        return self._l


def py_noargs():
    return None


def py_two(a, b):
    return None


def py_classes():
    return ["transmission", "distribution", "module", "ambiguous", "unknown"]


def py_bprime(scheme=None, *, skip_zero_impedance=False):
    return ([], [], [], (0, 0))


def empty_network():
    text = b"function mpc = empty\nmpc.version = '2';\nmpc.baseMVA = 100;\nmpc.bus = [];\nmpc.gen = [];\nmpc.branch = [];\n"
    try:
        return k._KvnModule._parse_memory(text, "empty.m").as_balanced_network()
    except Exception:
        hook = getattr(k, "_testing", None)
        return hook("instance", "_BalancedNetwork") if hook else None


def per_call_ns(stmt, glb, number, repeat):
    times = timeit.repeat(stmt, globals=glb, number=number, repeat=repeat)
    return min(times) / number * 1e9, statistics.median(times) / number * 1e9


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--number", type=int, default=200_000)
    ap.add_argument("--repeat", type=int, default=7)
    args = ap.parse_args()

    cid = k.ComponentId("bus", "1")
    pid = PyId("bus", "1")
    net = empty_network()
    glb = dict(k=k, cid=cid, pid=pid, PyId=PyId, py_noargs=py_noargs, py_two=py_two,
               py_classes=py_classes, net=net, py_bprime=py_bprime)
    rows = [
        ("baseline: Python function, no arguments", "py_noargs()"),
        ("baseline: Python property getter", "pid.local_id"),
        ("native getter ComponentId.local_id", "cid.local_id"),
        ("baseline: Python function, two arguments", "py_two('bus', '1')"),
        ("baseline: Python class with two-argument __init__", "PyId('bus', '1')"),
        ("native ComponentId('bus', '1')", "k.ComponentId('bus', '1')"),
        ("native ComponentId by keyword",
         "k.ComponentId(component_type='bus', local_id='1')"),
        ("baseline: Python function building a list", "py_classes()"),
        ("native json_classes()", "k.json_classes()"),
        ("baseline: Python bprime-like function", "py_bprime('bx', skip_zero_impedance=False)"),
    ]
    if net is not None:
        rows += [
            ("native bprime('bx', skip_zero_impedance=False)",
             "net.bprime('bx', skip_zero_impedance=False)"),
            ("native bprime('bx'), one argument", "net.bprime('bx')"),
        ]
    results = {}
    print(f"{'call':52s} {'best ns':>9s} {'median ns':>10s}")
    for label, stmt in rows:
        best, median = per_call_ns(stmt, glb, args.number, args.repeat)
        results[label] = best
        print(f"{label:52s} {best:9.1f} {median:10.1f}")

    def ratio(a, b):
        return results[a] / results[b]

    getter = results["native getter ComponentId.local_id"]
    two = results["native ComponentId('bus', '1')"]
    print()
    print(f"getter vs Python function call:            "
          f"{getter / results['baseline: Python function, no arguments']:.2f}x")
    print(f"getter vs Python property:                 "
          f"{getter / results['baseline: Python property getter']:.2f}x")
    print(f"two-argument call vs Python function call: "
          f"{two / results['baseline: Python function, two arguments']:.2f}x")
    print(f"two-argument call vs Python class call:    "
          f"{two / results['baseline: Python class with two-argument __init__']:.2f}x")
    if net is not None:
        bp = results["native bprime('bx', skip_zero_impedance=False)"]
        print(f"bprime(2 args) vs Python 2-arg function:   "
              f"{bp / results['baseline: Python function, two arguments']:.2f}x")
        print(f"bprime(2 args) vs Python bprime-like:      "
              f"{bp / results['baseline: Python bprime-like function']:.2f}x")


if __name__ == "__main__":
    main()
