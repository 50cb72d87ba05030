"""Reads of files whose ids were made to collide in an unkeyed text fold,
beside the same files with ordinary ids: the time of each and the ratio.

The crafted ids: 16-byte ids that the unkeyed fold of short texts
(a ^ (b + n) * golden, a and b the text's two words) sends to one word,
built byte by byte over an alphabet that every format carries; 32-byte ids
whose second block's first word makes its factor 1 under the unkeyed fold's
fixed offset, so the running word is 1 whatever the last word. Under a fold
keyed per process neither set collides, and a read stays within a small
factor of its twin and linear in the count.

The "std" ids collide in the standard library's unkeyed string hash
(libstdc++'s MurmurHash64A under its fixed seed), whatever their count: two
8-byte blocks whose mixed words differ in the top bit alone leave the running
word differing in that bit alone, which the multiply keeps, so any string of
such blocks hashes to one of two words (by the parity of the second block's
count). The top byte of the blocks' difference is 0x71 or 0x8e, so every
such pair holds a byte past ASCII: the blocks are UTF-8 ("aa-y_gk0" and
"aap_\u0101\u00e1"), lower-case, so that a reader folding ASCII case keys
them unchanged.

usage: PYTHONPATH=build/test/python python bench/crafted_ids.py [--counts 10000,100000]
       [--formats xiidm,jiidm,cgmes,pypsa,dss,goc3] [--repeat 3]
"""
import argparse
import copy
import itertools
import json
import os
import struct
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]

GOLDEN = 0x9E3779B97F4A7C15
K1 = 0xA0761D6478BD642F
K2 = 0xE7037ED1A0B428DB
M64 = (1 << 64) - 1
ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
ALLOWED = set(ALPHABET)


def colliding_16(count, target=0x5A5A5A5A5A5A5A5A):
    """`count` 16-byte ids a + b with a ^ (b + 16) * golden == target."""
    out = []
    a_bytes, b_bytes = [0] * 8, [0] * 8

    def walk(k, b_low):
        if len(out) >= count:
            return
        if k == 8:
            out.append(bytes(a_bytes) + bytes(b_bytes))
            return
        for c in ALPHABET:
            b = b_low | c << (8 * k)
            # Byte k of the product depends on bytes 0..k of b only.
            p = ((b + 16) * GOLDEN) & M64
            ak = ((target ^ p) >> (8 * k)) & 0xFF
            if ak in ALLOWED:
                a_bytes[k], b_bytes[k] = ak, c
                walk(k + 1, b)
                if len(out) >= count:
                    return

    walk(0, 0)
    return [t.decode() for t in out]


def fold_product(x, y):
    r = x * y
    return (r & M64) ^ (r >> 64)


def unkeyed_long_prefix():
    """A 16-byte first block and an 8-byte word after it that together make
    the second block's factor 1 under the unkeyed fold of 32-byte texts."""
    n = 0
    while True:
        block = "".join(chr(ALPHABET[(n // len(ALPHABET) ** i) % len(ALPHABET)])
                        for i in range(16))
        a, b = struct.unpack("<QQ", block.encode())
        h = (32 * GOLDEN) & M64
        x, y = a ^ h ^ K1, b ^ K2
        h = fold_product(x, y) ^ x ^ y
        word = struct.pack("<Q", 1 ^ h ^ K1)
        if all(c in ALLOWED for c in word):
            return block + word.decode()
        n += 1


def colliding_32(count):
    prefix = unkeyed_long_prefix()
    out = []
    for i in range(count):
        tail = ""
        for _ in range(8):
            tail += chr(ALPHABET[i % len(ALPHABET)])
            i //= len(ALPHABET)
        out.append(prefix + tail)
    return out


# Two 8-byte blocks whose words, each multiplied by MurmurHash64A's constant,
# shifted into themselves and multiplied again, differ in the top bit alone.
STD_BLOCKS = ("aa-y_gk0", "aap_\u0101\u00e1")
MURMUR = 0xC6A4A7935BD1E995


def murmur_block(word):
    k = (word * MURMUR) & M64
    return ((k ^ (k >> 47)) * MURMUR) & M64


def colliding_std(count):
    """`count` ids of the same length made of STD_BLOCKS, in two hash words."""
    a, b = (s.encode() for s in STD_BLOCKS)
    assert murmur_block(struct.unpack("<Q", a)[0]) ^ murmur_block(struct.unpack("<Q", b)[0]) \
        == 1 << 63
    n = max(1, (count - 1).bit_length())
    return ["".join(p) for p in itertools.islice(itertools.product(STD_BLOCKS, repeat=n), count)]


def ordinary(count, width):
    return [f"id{i:0{width - 2}d}" for i in range(count)]


def write_xiidm(folder, ids):
    buses = "".join(f'<iidm:bus id="{i}"/>' for i in ids)
    text = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_7" id="n" '
            'caseDate="2020-01-01T00:00:00.000Z" forecastDistance="0" sourceFormat="bench" '
            'minimumValidationLevel="STEADY_STATE_HYPOTHESIS">'
            '<iidm:substation id="S"><iidm:voltageLevel id="VL" nominalV="400" '
            'topologyKind="BUS_BREAKER"><iidm:busBreakerTopology>' + buses +
            '</iidm:busBreakerTopology></iidm:voltageLevel></iidm:substation></iidm:network>\n')
    path = folder / "case.xiidm"
    path.write_text(text)
    return path


def write_jiidm(folder, ids):
    doc = {"version": "1.7", "id": "n", "caseDate": "2020-01-01T00:00:00.000Z",
           "forecastDistance": 0, "sourceFormat": "bench",
           "minimumValidationLevel": "STEADY_STATE_HYPOTHESIS",
           "substations": [{"id": "S", "voltageLevels": [{
               "id": "VL", "nominalV": 400.0, "topologyKind": "BUS_BREAKER",
               "busBreakerTopology": {"buses": [{"id": i} for i in ids]}}]}]}
    path = folder / "case.jiidm"
    path.write_text(json.dumps(doc))
    return path


CIM = "http://iec.ch/TC57/2013/CIM-schema-cim16#"
# The EQ document's header, substation, base voltage and voltage level that
# every bench set's objects stand in.
CGMES_HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
              f'<rdf:RDF xmlns:cim="{CIM}" '
              'xmlns:md="http://iec.ch/TC57/61970-552/ModelDescription/1#" '
              'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
              '<md:FullModel rdf:about="urn:uuid:bench"><md:Model.profile>'
              'http://entsoe.eu/CIM/EquipmentCore/3/1</md:Model.profile><md:Model.profile>'
              'http://entsoe.eu/CIM/EquipmentOperation/3/1</md:Model.profile></md:FullModel>\n'
              '<cim:Substation rdf:ID="_S"/><cim:BaseVoltage rdf:ID="_BV">'
              '<cim:BaseVoltage.nominalVoltage>400</cim:BaseVoltage.nominalVoltage>'
              '</cim:BaseVoltage>'
              '<cim:VoltageLevel rdf:ID="_VL"><cim:VoltageLevel.BaseVoltage rdf:resource="#_BV"/>'
              '<cim:VoltageLevel.Substation rdf:resource="#_S"/></cim:VoltageLevel>\n')


def write_cgmes(folder, ids):
    objects = "".join(
        f'<cim:ConnectivityNode rdf:ID="_{i}"><cim:IdentifiedObject.name>{i}'
        f'</cim:IdentifiedObject.name><cim:ConnectivityNode.ConnectivityNodeContainer '
        f'rdf:resource="#_VL"/></cim:ConnectivityNode>\n'
        f'<cim:Terminal rdf:ID="_T{k}"><cim:Terminal.ConnectivityNode rdf:resource="#_{i}"/>'
        f'</cim:Terminal>\n' for k, i in enumerate(ids))
    text = CGMES_HEAD + objects + '</rdf:RDF>\n'
    sub = folder / "cgmes"
    sub.mkdir()
    (sub / "case_EQ.xml").write_text(text)
    return sub


def write_pypsa(folder, ids):
    sub = folder / "pypsa"
    sub.mkdir()
    (sub / "buses.csv").write_text("name,v_nom\n" + "".join(f"{i},400\n" for i in ids))
    (sub / "loads.csv").write_text("name,bus,p_set\n" +
                                   "".join(f"L{k},{i},1\n" for k, i in enumerate(ids)))
    return sub



def write_dss(folder, ids):
    """Line codes of the ids and one line that overrides its code's matrix
    (which makes the reader index the codes by name)."""
    lines = ["Clear", "New Circuit.bench basekv=12.47 bus1=a pu=1.0"]
    lines += [f"New Linecode.{i} nphases=3 r1=0.1 x1=0.2 units=km" for i in ids]
    lines.append(f"New Line.l0 bus1=a bus2=b linecode={ids[-1]} "
                 "rmatrix=[0.1|0.01 0.1|0.01 0.01 0.1] length=1 units=km")
    path = folder / "case.dss"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return path


def testdata():
    for p in (os.environ.get("KELVANE_TESTDATA"), ROOT.parent / "shared" / "testdata"):
        if p and Path(p).is_dir():
            return Path(p)
    return None


GOC3_SAMPLE = "goc3-json/C3E4N00073D1_scenario_303.json"


def write_goc3(folder, ids):
    """The shared GO3 sample with a bus of each id added (a copy of its
    first)."""
    doc = copy.deepcopy(json.loads((testdata() / GOC3_SAMPLE).read_text()))
    first = doc["network"]["bus"][0]
    doc["network"]["bus"] += [dict(first, uid=i) for i in ids]
    path = folder / "case.json"
    path.write_text(json.dumps(doc, ensure_ascii=False), encoding="utf-8")
    return path


def write_cgmes_namespaces(folder, n, shape):
    """A CGMES set of `n` nodes whose every object redeclares the CIM
    namespace ("object"), or stands in a root of its own ("root"), or
    neither ("plain")."""
    head = CGMES_HEAD
    decl = f' xmlns:cim="{CIM}"' if shape == "object" else ""
    parts = [head]
    for k in range(n):
        if shape == "root":
            parts.append(f'</rdf:RDF>\n<rdf:RDF xmlns:cim="{CIM}" '
                         'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n')
        parts.append(f'<cim:ConnectivityNode{decl} rdf:ID="_N{k}"><cim:IdentifiedObject.name>N{k}'
                     '</cim:IdentifiedObject.name><cim:ConnectivityNode.ConnectivityNodeContainer '
                     f'rdf:resource="#_VL"/></cim:ConnectivityNode>\n<cim:Terminal{decl} '
                     f'rdf:ID="_T{k}"><cim:Terminal.ConnectivityNode rdf:resource="#_N{k}"/>'
                     '</cim:Terminal>\n')
    parts.append('</rdf:RDF>\n')
    sub = folder / f"ns_{shape}"
    sub.mkdir()
    (sub / "case_EQ.xml").write_text("".join(parts))
    return sub


def namespace_table(k, tmp, counts, repeat):
    print(f"\n{'cgmes namespaces':18} {'count':>7} {'object s':>9} {'root s':>8} {'plain s':>8}")
    for n in counts:
        folder = Path(tempfile.mkdtemp(dir=tmp))
        t = {shape: read_time(k, write_cgmes_namespaces(folder, n, shape), "cgmes", repeat)
             for shape in ("object", "root", "plain")}
        print(f"{'':18} {n:7} {t['object']:9.3f} {t['root']:8.3f} {t['plain']:8.3f}", flush=True)


WRITERS = {"xiidm": write_xiidm, "jiidm": write_jiidm, "cgmes": write_cgmes,
           "pypsa": write_pypsa, "dss": write_dss, "goc3": write_goc3}
# The format names the reader takes.
READ_AS = {"goc3": "goc3-json"}


def read_time(k, path, fmt, repeat):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        try:
            k._KvnModule._parse_path(str(path), format=READ_AS.get(fmt, fmt))
        except k.KelvaneError:
            pass
        best = min(best, time.perf_counter() - t)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--counts", default="10000,100000")
    ap.add_argument("--formats", default="xiidm,jiidm,cgmes,pypsa,dss,goc3")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=60.0,
                    help="skip the larger counts of a kind once a read takes longer")
    args = ap.parse_args()
    from kelvane import _kelvane as k
    counts = [int(c) for c in args.counts.split(",")]
    formats = args.formats.split(",")
    if "goc3" in formats and not (testdata() and (testdata() / GOC3_SAMPLE).is_file()):
        print(f"goc3 skipped: no {GOC3_SAMPLE} (set KELVANE_TESTDATA)")
        formats.remove("goc3")
    print(f"{'format':7} {'ids':6} {'count':>7} {'crafted s':>10} {'twin s':>8} {'ratio':>7}")
    with tempfile.TemporaryDirectory() as tmp:
        for width, make in ((16, colliding_16), (32, colliding_32), ("std", colliding_std)):
            for fmt in formats:
                slow = False
                for n in counts:
                    if slow:
                        print(f"{fmt:7} {width:6} {n:7} {'skipped':>10}")
                        continue
                    made = {}
                    crafted_ids = make(n)
                    for side, ids in (("crafted", crafted_ids),
                                      ("twin", ordinary(n, len(crafted_ids[0])))):
                        made[side] = Path(tempfile.mkdtemp(dir=tmp))
                        made[side] = WRITERS[fmt](made[side], ids)
                    crafted, twin = made["crafted"], made["twin"]
                    tc = read_time(k, crafted, fmt, args.repeat)
                    tt = read_time(k, twin, fmt, args.repeat)
                    print(f"{fmt:7} {width:6} {n:7} {tc:10.3f} {tt:8.3f} {tc / tt:7.2f}",
                          flush=True)
                    slow = tc > args.timeout
        namespace_table(k, tmp, [n * 2 // 5 for n in counts], args.repeat)
    return 0


if __name__ == "__main__":
    sys.exit(main())
