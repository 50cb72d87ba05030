"""Typed update batches against pandapower setting the same loads by name.

Kelvane: 10,000 load active power updates in one `_apply_updates` batch on a
network with 10,000 loads; the same batch on one entry of an 8,760-point
time series of that network (`_apply_collection_updates`); a one-update batch
on a 100,000-bus network. pandapower: the same 10,000 loads set by name in
`net.load` (name index lookup and one vectorised assignment), in the same run.
pandapower is skipped when it is not installed.

    PYTHONPATH=build/test/python python3 bench/updates_bench.py
"""

import time

from kelvane import _kelvane as k

LOADS, POINTS, BIG = 10_000, 8_760, 100_000
KM = k._KvnModule


def case_text(n):
    rows = ["function mpc = bench", "mpc.version = '2';", "mpc.baseMVA = 100;", "mpc.bus = ["]
    for i in range(1, n + 1):
        rows.append(f"{i} {3 if i == 1 else 1} {1 + i % 7} 0.5 0 0 1 1.0 0.0 230 1 1.1 0.9;")
    rows += ["];", "mpc.gen = [", "1 100 0 300 -300 1.0 100 1 250 10 0 0 0 0 0 0 0 0 0 0 0;",
             "];", "mpc.branch = ["]
    for i in range(1, n):
        rows.append(f"{i} {i + 1} 0.01 0.1 0 250 250 250 0 0 1 -360 360;")
    rows += ["];", ""]
    return "\n".join(rows).encode()


def best(fn, prepare=lambda: None, rounds=5):
    """The fastest of `rounds` timed calls of fn(prepare()), prepare untimed."""
    times = []
    for _ in range(rounds):
        arg = prepare()
        start = time.perf_counter()
        fn(arg)
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    module = KM._parse_memory(case_text(LOADS), "bench.m")
    # The reader names each load after its bus: "bus-<n>".
    uids = [f"bus-{i}" for i in range(1, LOADS + 1)]
    mw = [k.ActivePower.megawatts(2.0 + (i % 5)) for i in range(LOADS)]
    batch = [k.OperatingPointUpdate.set_load_active_power(k.ComponentId("load", u), p)
             for u, p in zip(uids, mw)]

    def network_batch(m):
        report = m._apply_updates(batch)
        assert len(report.changes) == LOADS

    t_net = best(network_batch, module._copy)
    print(f"kelvane  {LOADS} load updates, network of {LOADS} loads: {t_net * 1e3:.2f} ms")

    series = KM._from_time_series([module] * POINTS, [(f"t{i}", None) for i in range(POINTS)])

    def series_batch(s):
        report = s._apply_collection_updates(batch, time_index=POINTS // 2)
        assert len(report.changes) == LOADS

    t_series = best(series_batch, series._copy)
    print(f"kelvane  {LOADS} load updates, one point of {POINTS}: {t_series * 1e3:.2f} ms")

    big = KM._parse_memory(case_text(BIG), "big.m")
    one = [k.OperatingPointUpdate.set_load_active_power(k.ComponentId("load", uids[0]),
                                                        k.ActivePower.megawatts(9.0))]

    def one_update(m):
        assert len(m._apply_updates(one).changes) == 1

    t_one = best(one_update, big._copy)
    print(f"kelvane  1 load update, network of {BIG} buses: {t_one * 1e3:.2f} ms")

    try:
        import pandapower as pp
    except ImportError:
        print("pandapower not installed; comparison skipped")
        return
    net = pp.create_empty_network()
    b = pp.create_bus(net, vn_kv=230.0)
    names = [f"L{i}" for i in range(LOADS)]
    for name in names:
        pp.create_load(net, b, p_mw=1.0, name=name)
    values = [2.0 + (i % 5) for i in range(LOADS)]

    def pandapower_batch(_):
        index = net.load.index[net.load.name.isin(names)]
        by_name = dict(zip(net.load.name[index], index))
        rows = [by_name[n] for n in names]
        net.load.loc[rows, "p_mw"] = values

    t_pp = best(pandapower_batch)
    print(f"pandapower {LOADS} loads set by name: {t_pp * 1e3:.2f} ms")
    print(f"ratio pandapower/kelvane (network batch): {t_pp / t_net:.1f}x")


if __name__ == "__main__":
    main()
