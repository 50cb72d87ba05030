"""Times `_MulticonductorNetwork.graph_json` on a synthetic 100,000-bus
four-wire feeder against networkx building the same graph (the buses with
their terminals, grounded terminals, coordinates, summed load and source
flag as node attributes; the lines with their conductor pairs as edges) and
`json.dumps(networkx.node_link_data(g))`, in the same run.

The feeder comes from the extension's test hook, so run it against a test
build (`./scripts/test.sh` builds one):

    PYTHONPATH=build/test/python python3 bench/graph_json_bench.py [--buses N]

Times are process CPU times (the figures stay meaningful on a loaded
machine); each is the best of the repetitions.
"""

import argparse
import json
import sys
import time


def best(fn, reps):
    t = float("inf")
    out = None
    for _ in range(reps):
        t0 = time.process_time()
        out = fn()
        t = min(t, time.process_time() - t0)
    return t, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--buses", type=int, default=100_000)
    ap.add_argument("--reps", type=int, default=3)
    args = ap.parse_args()
    from kelvane import _kelvane

    hook = getattr(_kelvane, "_testing", None)
    if hook is None:
        sys.exit("the extension was built without its test hooks")
    net = hook("multiconductor_feeder", args.buses).as_multiconductor_network()
    t_native, text = best(net.graph_json, args.reps)
    print(f"graph_json: {t_native * 1e3:.1f} ms, {len(text)} bytes")
    try:
        import networkx as nx
    except ImportError:
        print("networkx not installed; comparison skipped")
        return
    graph = json.loads(text)

    def with_networkx():
        g = nx.MultiGraph()
        for b in graph["buses"]:
            g.add_node(b["id"], terminals=b["terminals"], grounded=b["grounded"],
                       xy=b.get("xy"), load_kw=b["load_kw"], gen_kw=b["gen_kw"],
                       has_source=b["has_source"],
                       terminal_attachments=b.get("terminal_attachments", {}))
        for e in graph["edges"]:
            g.add_edge(e["from"], e["to"], kind=e["kind"], id=e["id"],
                       conductors=e["conductors"], closed=e["closed"], n_phases=e["n_phases"])
        return json.dumps(nx.node_link_data(g, edges="links"))

    t_nx, _ = best(with_networkx, args.reps)
    print(f"networkx build + node_link_data + json.dumps: {t_nx * 1e3:.1f} ms")
    print(f"graph_json is {t_nx / t_native:.1f} times faster")


if __name__ == "__main__":
    main()
