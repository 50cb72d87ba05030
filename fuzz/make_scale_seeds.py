#!/usr/bin/env python3
"""Writes the size seeds of the text-reader fuzzers: one wide record and one
long table per reader, each under 1 MB, so that runs with -max_len 1048576
reach faults that grow with record width or row count (EGRET also has a long
name, nestings around the depth limit and a long series; OpenDSS long names
and included files; PMD and BMOPF a long line table and a wide bus record; IIDM, as XML and as JSON, a long id, name, property and
alias, nestings at the element and container limits and one past them; CGMES
a wide record and a long line table; the XML tokenizer a deep nesting, a long name and long texts;
Parquet, with pyarrow at hand, a long GridFM-shaped table, a wide one and a dictionary column
near the expansion bound; the GridFM manifest a long name, many keys and a deep nesting; the
GridFM dataset harness a long byte stream).

    python3 fuzz/make_scale_seeds.py /tmp/seeds
    build/fuzz/fuzz/fuzz_matpower -max_len=1048576 /tmp/corpus /tmp/seeds/matpower
"""
import json
import os
import sys

MP_HEAD = "function mpc = s\nmpc.version = '2';\nmpc.baseMVA = 100;\n"


def matpower():
    wide = " 0" * 150_000
    yield "wide", (MP_HEAD + f"mpc.bus = [1 3 0 0 0 0 1 1 0 230 1 1.1 0.9{wide}];\n"
                   "mpc.gen = [];\nmpc.branch = [];\n")
    bus = "".join(f"{i} 1 1 0 0 0 1 1 0 230 1 1.1 0.9;\n" for i in range(1, 15_001))
    br = "".join(f"{i} {i + 1} 0.01 0.1 0 0 0 0 0 0 1 -360 360;\n" for i in range(1, 5_001))
    yield "long", (MP_HEAD + f"mpc.bus = [\n{bus}];\nmpc.gen = [1 0 0 0 0 1 100 1 0 0];\n"
                   f"mpc.branch = [\n{br}];\nmpc.areas = [\n" + "1 1;\n" * 15_000 + "];\n")


def powermodels():
    def doc(buses, extras=""):
        rows = ", ".join(
            f'"{i}": {{"bus_i": {i}, "bus_type": 1, "vm": 1.0, "va": 0.0, "base_kv": 230.0,'
            f' "vmax": 1.1, "vmin": 0.9, "area": 1, "zone": 1, "index": {i}{extras}}}'
            for i in range(1, buses + 1))
        return ('{"baseMVA": 100.0, "per_unit": true, "name": "s", "bus": {' + rows +
                '}, "branch": {}, "gen": {}, "load": {}, "shunt": {}, "storage": {},'
                ' "switch": {}, "dcline": {}}')
    yield "wide", doc(1, "".join(f', "x{j}": {j}' for j in range(60_000)))
    yield "long", doc(5_000)


def psse():
    head = "0, 100.00, 33, 0, 1, 60.00\ncase\n\n"
    bus = "".join(f"{i},'B{i}',230.0,1,1,1,1,1.0,0.0\n" for i in range(1, 20_001))
    yield "long", head + bus + "0 / END OF BUS DATA\nQ\n"
    yield "wide", head + "1,'B1',230.0,1,1,1,1,1.0,0.0" + ",0" * 300_000 + "\n0 / END OF BUS DATA\nQ\n"


def ucte():
    nodes = "".join(f"XN{i:05d}11 B{i:<11} 0 2 400.00 0.00000 0.00000 0.00000 0.00000\n"
                    for i in range(15_000))
    yield "long", "##C 2007.05.01\n##N\n##ZXX\n" + nodes
    yield "wide", "##C 2007.05.01\n" + "comment " * 120_000 + "\n##N\n"
    # X-nodes at line ends: boundary lines, and tie lines at every other one.
    n = 4_000
    inner = "".join(f"F{i:05d}11              0 0\n" for i in range(n))
    xs = "".join(f"X{i:05d}11 B{i:<11} 1 0        {i % 2}.00000 0.00000\n" for i in range(n))
    lines = "".join(f"F{i:05d}11 X{i:05d}11 1 0 1.0000 10.000\n" for i in range(n))
    ties = "".join(f"X{i:05d}11 F{(i + 1) % n:05d}11 1 0 1.0000 10.000\n" for i in range(0, n, 2))
    yield "xlines", f"##C 2007.05.01\n##N\n##ZFR\n{inner}##ZXX\n{xs}##L\n{lines}{ties}"


def egret():
    def doc(buses, extras="", keys=None):
        rows = ", ".join(
            f'"{i}": {{"matpower_bustype": "{"ref" if i == 1 else "PQ"}", "base_kv": 230.0,'
            f' "vm": 1.0, "va": 0.0, "v_min": 0.9, "v_max": 1.1, "area": "1", "zone": "1"{extras}}}'
            for i in range(1, buses + 1))
        lines = ", ".join(
            f'"{i}": {{"from_bus": "{i}", "to_bus": "{i + 1}", "resistance": 0.01, "reactance": 0.1,'
            f' "charging_susceptance": 0.0, "rating_long_term": 100.0, "in_service": true}}'
            for i in range(1, buses))
        system = '"baseMVA": 100.0, "reference_bus": "1", "reference_bus_angle": 0.0'
        if keys is not None:
            system += ', "time_keys": [' + ", ".join(f'"T{t}"' for t in range(keys)) + "]"
        return (f'{{"elements": {{"bus": {{{rows}}}, "branch": {{{lines}}}, "load": {{}}, '
                f'"generator": {{}}, "shunt": {{}}}}, "system": {{{system}}}}}')
    yield "wide", doc(1, "".join(f', "x{j}": {j}' for j in range(60_000)))
    yield "long", doc(3_000)
    points = 20_000
    series = ", ".join(f"{30 + t % 17}.5" for t in range(points))
    text = doc(2, keys=points)
    load = (f'"load": {{"l1": {{"bus": "2", "p_load": {{"data_type": "time_series", "values": '
            f'[{series}]}}, "q_load": 0.0, "in_service": true}}}}')
    yield "series", text.replace('"load": {}', load)
    # A model name and a bus name near the size limit.
    name = "N" * 600_000
    text = doc(2).replace('"elements"', f'"model_name": "{name[:400_000]}", "elements"', 1)
    yield "long_name", text.replace('"zone": "1"}', f'"zone": "1", "name": "{name}"}}', 1)
    # A kept member nested up to the depth the reader allows (the document,
    # its elements, the table and the record hold four levels) and one past.
    for total in (127, 128):
        deep = "[" * (total - 4) + "]" * (total - 4)
        yield f"deep_{total}", doc(2, f', "deep": {deep}')
    # A skipped member nested far deeper than any kept one may be.
    yield "deep_skipped", doc(2).replace('"elements"', '"extra": ' + "[" * 200_000 + "]" * 200_000
                                         + ', "elements"', 1)
    # Several loads over a long series, the file near the size limit.
    points = 40_000
    values = ", ".join(f"{t % 97}.25" for t in range(points))
    text = doc(2, keys=points)
    loads = ", ".join(f'"l{i}": {{"bus": "{i}", "p_load": {{"data_type": "time_series", "values": '
                      f'[{values}]}}, "q_load": 0.0, "in_service": true}}' for i in (1, 2))
    yield "series_long", text.replace('"load": {}', '"load": {' + loads + "}")


def dss():
    # Pieces apart at NUL bytes: the case, then the included files a.dss, b.dss.
    head = "Clear\nNew Circuit.s basekv=12.47 bus1=b0\n"
    rows = "".join(f"New Line.l{i} bus1=b{i - 1} bus2=b{i} phases=3 r1=0.1 x1=0.2 length=0.1\n"
                   f"New Load.d{i} bus1=b{i}.1.2.3 kv=12.47 kw=10 kvar=3\n"
                   for i in range(1, 6_001))
    yield "long", head + rows
    yield "wide", head + "New Line.w bus1=b0 bus2=b1" + " r1=0.1" * 120_000 + "\n"
    name = "n" * 200_000
    yield "names", head + f"New Line.{name} bus1=b0 bus2=b{name}\nNew Load.{name} bus1=b{name}\n"
    yield "redirects", (head + "Redirect a.dss\n\0" + rows[:400_000] + "Redirect b.dss\n\0" +
                        "New Line.p bus1=b0 bus2=q phases=64 r1=1\n" * 200)


def _grown(path, table, rows, wide_table):
    """A document of the corpus with one table grown to `rows` copies of its
    first record under new names, and one whose first record of `wide_table`
    has 60,000 members more."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "corpus", path)) as f:
        doc = json.load(f)
    name, first = next(iter(doc[table].items()))
    long_doc = json.loads(json.dumps(doc))
    long_doc[table] = {f"{name}_{i}": first for i in range(rows)}
    yield "long", json.dumps(long_doc, separators=(",", ":"))
    wide = json.loads(json.dumps(doc))
    key = next(iter(wide[wide_table]))
    wide[wide_table][key].update({f"x{j}": j for j in range(60_000)})
    yield "wide", json.dumps(wide, separators=(",", ":"))


def pmd():
    yield from _grown("pmd/lead_connection.json", "line", 3_000, "bus")


def bmopf():
    yield from _grown("bmopf/regulator_legs.json", "line", 3_000, "bus")


# ---- IIDM ----------------------------------------------------------------
# An element is (name, attributes, children); XIIDM writes it as XML in the
# IIDM namespace, JIIDM as JSON with repeated children under plural keys.
IIDM_NS = "http://www.powsybl.org/schema/iidm/1_12"
PLURAL = {"substation": "substations", "voltageLevel": "voltageLevels", "bus": "buses",
          "load": "loads", "generator": "generators", "line": "lines", "property": "properties",
          "alias": "aliases", "extension": "extensions", "switch": "switches"}
SINGLE = {"busBreakerTopology", "minMaxReactiveLimits", "currentLimits1"}


def iidm_xml(root, declare=""):
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n']

    def put(el, depth):
        name, attrs, children = el[0], el[1], el[2]
        text = el[3] if len(el) > 3 else None
        tag = name if ":" in name else "iidm:" + name
        a = "".join(f' {k}="{v}"' for k, v in attrs.items())
        if depth == 0:
            a = f' xmlns:iidm="{IIDM_NS}"{declare}' + a
        if not children and text is None:
            out.append(f"<{tag}{a}/>\n")
            return
        out.append(f"<{tag}{a}>")
        if text is not None:
            out.append(text)
        else:
            out.append("\n")
        for c in children:
            put(c, depth + 1)
        out.append(f"</{tag}>\n")
    put(root, 0)
    return "".join(out)


def iidm_json(root):
    def value(text):
        if text in ("true", "false"):
            return text == "true"
        try:
            return int(text)
        except ValueError:
            pass
        try:
            return float(text)
        except ValueError:
            return text

    def obj(el):
        name, attrs, children = el[0], el[1], el[2]
        o = {k: value(v) if k not in ("id", "name", "value", "bus", "connectableBus") else v
             for k, v in attrs.items()}
        if len(el) > 3:
            o["content"] = el[3]
        for c in children:
            key = c[0].split(":")[-1]
            if key in SINGLE or ":" in c[0]:
                o[key] = obj(c)
            else:
                o.setdefault(PLURAL[key], []).append(obj(c))
        return o
    doc = {"version": "1.12"}
    doc.update(obj(root))
    return json.dumps(doc, separators=(",", ":"))


def iidm_network(loads=(), extensions=(), props=(), gen_attrs=None, bus_id="B2"):
    """A bus-breaker network of one substation: two buses, a generator with
    reactive limits, a line with current limits, and the loads given."""
    gen = ("generator", {"id": "G1", "energySource": "THERMAL", "minP": "0", "maxP": "500",
                         "voltageRegulatorOn": "true", "targetP": "100", "targetV": "405",
                         "targetQ": "0", "bus": "B1", "connectableBus": "B1",
                         **(gen_attrs or {})},
           [("minMaxReactiveLimits", {"minQ": "-200", "maxQ": "200"}, [])])
    vl = ("voltageLevel", {"id": "VL1", "nominalV": "400", "topologyKind": "BUS_BREAKER"},
          [("busBreakerTopology", {}, [("bus", {"id": "B1"}, []), ("bus", {"id": bus_id}, [])]),
           gen, *loads])
    line = ("line", {"id": "L1", "r": "1.6", "x": "16", "g1": "0", "b1": "0.0001", "g2": "0",
                     "b2": "0.0001", "voltageLevelId1": "VL1", "bus1": "B1",
                     "connectableBus1": "B1", "voltageLevelId2": "VL1", "bus2": bus_id,
                     "connectableBus2": bus_id},
            [("currentLimits1", {"permanentLimit": "1000"}, [])])
    return ("network", {"id": "N", "caseDate": "2024-01-01T00:00:00.000Z", "forecastDistance": "0",
                        "sourceFormat": "test",
                        "minimumValidationLevel": "STEADY_STATE_HYPOTHESIS"},
            [*props, ("substation", {"id": "S1"}, [vl]), line, *extensions])


def iidm_documents():
    """Each document as (label, root element, XML namespace declarations)."""
    load = ("load", {"id": "L0", "loadType": "UNDEFINED", "p0": "10", "q0": "2", "bus": "B2",
                     "connectableBus": "B2"}, [])
    # An id at the length bound of an identity (on a bus, named by the line
    # and the load) with a long name, and an id one byte past the bound.
    for label, size in (("long_id", 65_536), ("long_id_over", 65_537)):
        long_id = "B" * size
        named = ("load", {**load[1], "id": "LN", "name": "n" * 300_000, "bus": long_id,
                          "connectableBus": long_id}, [])
        yield label, iidm_network([named], bus_id=long_id), ""
    # A long run of one element kind: 11,000 loads on one bus.
    rows = [("load", {**load[1], "id": f"LD{i}", "p0": str(i % 97)}, []) for i in range(11_000)]
    yield "long_run", iidm_network(rows), ""
    # Many attributes on one element (names the reader does not know).
    yield "wide", iidm_network([load], gen_attrs={f"x{j}": str(j) for j in range(45_000)}), ""
    # A long property value and a long alias text.
    yield "long_texts", iidm_network([("load", load[1], [
        ("property", {"name": "note", "value": "v" * 450_000}, []),
        ("alias", {"type": "long"}, [], "a" * 450_000)])]), ""
    # An unknown extension nested to the XML element limit (256, the root
    # and the extension element included) and one past it.
    for total in (256, 257):
        inner = ("e:x", {}, [])
        for _ in range(total - 3):
            inner = ("e:x", {}, [inner])
        ext = ("extension", {"id": "G1"}, [inner])
        yield f"deep_{total}", iidm_network([load], extensions=[ext]), ' xmlns:e="http://example.org/e"'


def iidm_json_deep(total):
    """A JIIDM document with an unknown extension whose nested objects take
    the open containers to `total` (the root, the extension list and the
    extension element included)."""
    load = ("load", {"id": "L0", "loadType": "UNDEFINED", "p0": "10", "q0": "2", "bus": "B2",
                     "connectableBus": "B2"}, [])
    text = iidm_json(iidm_network([load]))
    inner = "{}"
    for _ in range(total - 4):
        inner = '{"x":' + inner + "}"
    return text[:-1] + ',"extensions":[{"id":"G1","unknownExtension":' + inner + "}]}"


def iidm():
    # The first byte picks the road: even for XIIDM, odd for JIIDM.
    for label, root, declare in iidm_documents():
        yield label + ".xiidm", "\0" + iidm_xml(root, declare)
        if not label.startswith("deep"):
            yield label + ".jiidm", "\1" + iidm_json(root)
    for total in (127, 128):
        yield f"deep_{total}.jiidm", "\1" + iidm_json_deep(total)


def iidm_write():
    # The XIIDM road of the write-then-read harness (first byte even).
    for label, root, declare in iidm_documents():
        yield label, "\0" + iidm_xml(root, declare)


def xml():
    # The first byte sets every tokenizer option.
    doc = "<?xml version=\"1.0\"?>\n"
    yield "deep", "\x0f" + doc + "<a>" * 120_000 + "</a>" * 120_000
    yield "long_name", "\x0f" + doc + "<" + "n" * 500_000 + " a='1'/>"
    yield "long_text", "\x0f" + doc + "<a b='" + "&amp;x" * 80_000 + "'>" + "t&lt;" * 100_000 + "</a>"
    yield "wide", "\x0f" + doc + "<a" + "".join(f" a{j}='{j}'" for j in range(60_000)) + "/>"
    yield "long_run", "\x0f" + doc + "<r>" + "<e k='v'>t</e>\n" * 60_000 + "</r>"


def cgmes():
    # The corpus's equipment document (its first byte 0 reads one RDF/XML
    # document) with one wide record, and with a long line table.
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "cgmes",
                           "equipment")) as f:
        base = f.read()
    head, tail = base.rsplit("</rdf:RDF>", 1)
    wide = ('<cim:ACLineSegment rdf:ID="wide">' +
            "".join(f"<cim:IdentifiedObject.description>{j}</cim:IdentifiedObject.description>"
                    for j in range(12_000)) + "</cim:ACLineSegment>\n")
    yield "wide", head + wide + "</rdf:RDF>" + tail
    rows = "".join(f'<cim:ACLineSegment rdf:ID="l{i}"><cim:ACLineSegment.r>0.1</cim:ACLineSegment.r>'
                   f'<cim:ACLineSegment.x>1</cim:ACLineSegment.x></cim:ACLineSegment>\n'
                   for i in range(6_000))
    yield "long", head + rows + "</rdf:RDF>" + tail


def parquet():
    try:
        import io
        import pyarrow as pa
        import pyarrow.parquet as pq
    except ImportError:
        return

    def write(table, **options):
        sink = io.BytesIO()
        pq.write_table(table, sink, **options)
        return sink.getvalue()

    rows = 8_000
    cols = {"scenario": pa.array([i // 100 for i in range(rows)], pa.int64()),
            "bus": pa.array([i % 100 for i in range(rows)], pa.int64())}
    for c in ("Vm", "Va", "vn_kv", "min_vm_pu", "max_vm_pu", "Pd", "Qd", "GS", "BS", "PV", "REF"):
        cols[c] = pa.array([1.0 + (i * 7 % 13) * 1e-3 for i in range(rows)], pa.float64())
    yield "long", write(pa.table(cols), compression="none", use_dictionary=False)
    yield "wide", write(pa.table({f"c{j}": pa.array([float(j)] * 4) for j in range(3_000)}))
    yield "dictionary", write(pa.table({"Vm": pa.repeat(pa.scalar(1.0, pa.float64()), 200_000)}),
                              use_dictionary=True, compression="zstd")


def gridfm_manifest():
    yield "long", '{"case_name": "' + "c" * 600_000 + '", "base_mva": 100}'
    yield "wide", "{" + ", ".join(f'"k{j}": {j}' for j in range(40_000)) + ', "base_mva": 50}'
    yield "deep", '{"case_name": ' + "[" * 5_000 + "]" * 5_000 + ', "base_mva": 1e-320}'


def gridfm_dataset():
    # (The harness draws its grid, scenarios and changes from the bytes in turn.)
    yield "long", bytes((i * 131 + (i >> 7)) % 256 for i in range(1_000_000))


READERS = {"matpower": matpower, "powermodels": powermodels, "psse": psse, "ucte": ucte,
           "egret": egret, "dss": dss, "pmd": pmd, "bmopf": bmopf,
           "iidm": iidm, "iidm_write": iidm_write, "xml": xml, "cgmes": cgmes,
           "parquet": parquet, "gridfm_manifest": gridfm_manifest,
           "gridfm_dataset": gridfm_dataset}


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "/tmp/kelvane-scale-seeds"
    for name, make in READERS.items():
        os.makedirs(os.path.join(root, name), exist_ok=True)
        for label, text in make():
            data = text if isinstance(text, bytes) else text.encode()
            assert len(data) <= 1_048_576, (name, label, len(data))
            with open(os.path.join(root, name, label), "wb") as f:
                f.write(data)
            print(f"{name}/{label}: {len(data):,} bytes")


if __name__ == "__main__":
    main()
