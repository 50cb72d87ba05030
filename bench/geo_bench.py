"""Geographic layers from Python against geopandas and pandas.

Reads a synthetic 200,000-feature GeoJSON FeatureCollection (points and
routes) and a 200,000-row bus coordinate CSV into canonical layers with
`parse_geo`, has geopandas (`read_file`) and pandas (`read_csv`) read the
same files in the same run when they are installed, and places a 200,000
feature layer on a 100,000-bus network with `apply_geo_layer`.
"""

import json
import os
import random
import tempfile
import time

import kelvane._kelvane as k


def best(f, repeat=3):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def geojson_text(n):
    rnd = random.Random(1)
    features = []
    for i in range(n):
        if i % 4 == 3:
            geometry = {"type": "LineString",
                        "coordinates": [[rnd.uniform(-10, 10), rnd.uniform(40, 60)]
                                        for _ in range(3)]}
            props = {"from": str(i), "to": str(i + 1), "name": f"L{i}"}
        else:
            geometry = {"type": "Point",
                        "coordinates": [rnd.uniform(-10, 10), rnd.uniform(40, 60)]}
            props = {"id": str(i), "name": f"Bus {i}"}
        features.append({"type": "Feature", "geometry": geometry, "properties": props})
    return json.dumps({"type": "FeatureCollection", "features": features})


def csv_text(n):
    rnd = random.Random(2)
    rows = ["bus,x,y"] + [f"{i},{rnd.uniform(-10, 10):.6f},{rnd.uniform(40, 60):.6f}"
                          for i in range(1, n + 1)]
    return "\n".join(rows) + "\n"


def case_text(n):
    lines = ["function mpc = big", "mpc.version = '2';", "mpc.baseMVA = 100;", "mpc.bus = ["]
    lines += [f"  {i} {3 if i == 1 else 1} 0 0 0 0 1 1.0 0.0 230 1 1.1 0.9;"
              for i in range(1, n + 1)]
    lines += ["];", "mpc.gen = [", "  1 0 0 300 -300 1.0 100 1 250 10 0 0 0 0 0 0 0 0 0 0 0;",
              "];", "mpc.branch = ["]
    lines += [f"  {i} {i + 1} 0.01 0.1 0 250 250 250 0 0 1 -360 360;" for i in range(1, n)]
    lines += ["];", ""]
    return "\n".join(lines).encode()


def main():
    features = 200_000
    with tempfile.TemporaryDirectory() as d:
        gj = geojson_text(features)
        csv = csv_text(features)
        gj_path = os.path.join(d, "layer.geojson")
        csv_path = os.path.join(d, "coords.csv")
        with open(gj_path, "w") as f:
            f.write(gj)
        with open(csv_path, "w") as f:
            f.write(csv)

        t = best(lambda: k.parse_geo(open(gj_path).read(), "layer.geojson"))
        print(f"kelvane parse_geo GeoJSON {features} features: {t * 1e3:.1f} ms")
        t_csv = best(lambda: k.parse_geo(open(csv_path).read(), "coords.csv"))
        print(f"kelvane parse_geo CSV {features} rows: {t_csv * 1e3:.1f} ms")
        try:
            import geopandas
            tg = best(lambda: geopandas.read_file(gj_path), repeat=1)
            print(f"geopandas read_file GeoJSON: {tg * 1e3:.1f} ms ({tg / t:.1f}x kelvane)")
        except ImportError:
            print("geopandas not installed")
        try:
            import pandas
            tp = best(lambda: pandas.read_csv(csv_path))
            print(f"pandas read_csv CSV: {tp * 1e3:.1f} ms ({tp / t_csv:.2f}x kelvane)")
        except ImportError:
            print("pandas not installed")

    buses = 100_000
    net = k._KvnModule._parse_memory(case_text(buses), "big.m").as_balanced_network()
    rnd = random.Random(3)
    layer = json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [rnd.uniform(-10, 10),
                                                                         rnd.uniform(40, 60)]},
         "properties": {"id": str(1 + i % buses)}} for i in range(2 * buses)]})
    total = best(lambda: net.apply_geo_layer(layer))
    print(f"apply_geo_layer {2 * buses} features on {buses} buses (reading the sidecar "
          f"included): {total * 1e3:.1f} ms, {2 * buses / total / 1e6:.2f} M features/s; "
          f"bench/bench_geo.cpp times the placement alone")


if __name__ == "__main__":
    main()
