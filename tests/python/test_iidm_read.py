"""IIDM documents through the parse road: XIIDM and JIIDM by name, by
extension and by content, with the version remark and coded failures."""

import pytest

from handle_cases import ROOT
from kelvane import _kelvane as k

KM = k._KvnModule
DOCS = next((p / "shared" / "testdata" / "iidm" for p in (ROOT.parent, ROOT.parent.parent)
             if (p / "shared" / "testdata" / "iidm").is_dir()), ROOT / "missing")

pytestmark = pytest.mark.skipif(not DOCS.is_dir(), reason="no IIDM test data")


def summary(module):
    n = module.as_balanced_network()
    return n.n_buses, n.source_format, [d.code for d in module.diagnostics]


def test_roads_agree():
    xml = DOCS / "v1.17" / "eurostag-tutorial-example1.xml"
    sniffed = summary(KM._parse_path(str(xml)))
    for fmt in ("iidm", "xiidm"):
        assert summary(KM._parse_path(str(xml), format=fmt)) == sniffed
    assert summary(KM._parse_memory(xml.read_bytes(), "case.xml")) == sniffed
    assert sniffed[0] == 4 and sniffed[1] == "xiidm"
    json = DOCS / "json" / "shuntCompensator.jiidm"
    read = summary(KM._parse_path(str(json)))
    assert read[1] == "jiidm"
    assert summary(KM._parse_path(str(json), format="jiidm")) == read
    # IIDM 1.16 input: one remark.
    assert read[2].count("READ.XIIDM.VERSION_COMPATIBILITY") == 1


def test_failures_are_parse_errors():
    text = b'<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_19" id="N"/>'
    with pytest.raises(k.KelvaneParseError) as info:
        KM._parse_memory(text, "case.xiidm")
    assert info.value.code == "PARSE.SOURCE.MALFORMED"
    assert str(info.value).startswith(
        "PARSE.SOURCE.MALFORMED: XIIDM XML read error: unsupported IIDM namespace")


DC_ONLY = b"""<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" id="Simple2NodesDcSwitch"
    caseDate="2026-12-31T21:53:07.404Z" forecastDistance="0" sourceFormat="test"
    minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
  <iidm:dcNode id="dcNode1" nominalV="500.0"/>
  <iidm:dcNode id="dcNode2" nominalV="500.0"/>
  <iidm:dcSwitch id="dcSwitch" dcNode1="dcNode1" dcNode2="dcNode2" kind="DISCONNECTOR"
      open="false" r="0.125"/>
</iidm:network>"""


def test_network_of_dc_equipment_only_is_refused_by_every_writer():
    """pypowsybl's two DC nodes and a DC switch read, and every writer
    refuses the network with one coded error (before: 13 writers wrote empty
    cases that no reader takes)."""
    import loss_ledger_lib as L
    module = KM._parse_memory(DC_ONLY, "dc.xiidm")
    assert module.as_balanced_network().n_buses == 0
    for token, _ in L.writable_targets():
        with pytest.raises(k.KelvaneError) as info:
            module._copy().sever_source()._emit_memory(token)
        # GridFM builds its calculation first, which refuses a network
        # without its one reference bus.
        codes = ("EMIT.FORMAT.REQUIRED_VALUE_MISSING", "REQUEST.FORMAT.WRITE_UNSUPPORTED") + (
            ("BUILD.INDEX.REFERENCE_BUS_COUNT",) if token == "gridfm" else ())
        assert info.value.code in codes, token
        if info.value.code == "EMIT.FORMAT.REQUIRED_VALUE_MISSING":
            assert "no buses" in str(info.value), (token, str(info.value))


@pytest.mark.parametrize("title,kept", [
    ("t" * 100_001, "t" * 65_536),
    # Each NUL is written as U+FFFD, three bytes: the cut is of the text
    # as written, which held more than an identity before.
    ("t\0" * 33_000, ("t\ufffd" * 16_384).encode()[:65_536].decode()),
])
def test_long_case_title_is_cut_to_an_identity_the_reader_takes(title, kept):
    """A case title longer than an identity (65,536 bytes) is the XIIDM
    network id: written whole, Kelvane's own reader refused it; it is cut
    there, as the document carries it, with a note, and the output reads
    back."""
    import json
    case9 = DOCS.parent / "matpower" / "case9.m"
    if not case9.exists():
        pytest.skip("MATPOWER sample not present")
    document = json.loads(KM._parse_path(str(case9))._serialize_memory()["artifacts"][0]["data"])
    document["value"]["data"]["name"] = title
    module = KM._deserialize_memory(json.dumps(document).encode())
    for fmt in ("xiidm", "jiidm"):
        out = module._copy().sever_source()._emit_memory(fmt)
        assert any(d.code.endswith("VALUE_TRUNCATED") and f"{len(title.encode())} bytes" in d.message
                   for d in out["diagnostics"]), fmt
        data = out["artifacts"][0]["data"]
        back = KM._parse_memory(data if isinstance(data, bytes) else data.encode(), f"c.{fmt}")
        assert back.as_balanced_network().name == kept


@pytest.mark.parametrize("sample,fragment", [
    ("psse-raw/case14.raw", "14 bus(es) state emergency voltage limits (evhi, evlo"),
    ("psse-raw/case30.raw", "2 shunt(s) do not regulate (locked) and state a voltage band"),
])
def test_values_xiidm_has_no_field_for_are_named(sample, fragment):
    path = DOCS.parent / sample
    if not path.exists():
        pytest.skip("sample not present")
    module = KM._parse_path(str(path))
    for fmt in ("xiidm", "jiidm"):
        notes = [d.message for d in module._copy().sever_source()._emit_memory(fmt)["diagnostics"]]
        assert any(fragment in n for n in notes), (fmt, notes)


@pytest.mark.parametrize("name", ["v1.0/fictitiousSwitchRef.xml", "json/fictitiousSwitchRef.jiidm"])
def test_equipment_behind_open_breakers_reads_as_pypowsybl_does(name):
    """Generators alone behind open breakers are on no bus of the network:
    out of service, as pypowsybl takes them, with a note naming their buses."""
    pn = pytest.importorskip("pypowsybl.network")
    path = DOCS / name
    module = KM._parse_path(str(path))
    ours = {g["uid"]: g["in_service"] for g in module.as_balanced_network().generators}
    theirs = pn.load(str(path)).get_generators()["connected"].to_dict()
    assert ours == theirs and sorted(u for u, on in ours.items() if not on) == ["CB", "CC"]
    notes = [d.message for d in module.diagnostics if d.code == "READ.XIIDM.CALCULATION_VIEW"]
    assert any(m.startswith("2 node breaker buses hold no busbar section") and "`N/12`" in m
               for m in notes)


EMPTY_PROPERTY = """<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" id="N"
    caseDate="2026-12-31T21:53:07.404Z" forecastDistance="0" sourceFormat="UCTE"
    minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
  <iidm:substation id="S">
    <iidm:property name="geographicalName" value=""/>
    <iidm:voltageLevel id="VL" nominalV="380.0" topologyKind="BUS_BREAKER">
      <iidm:busBreakerTopology>
        <iidm:bus id="B" v="380.0" angle="0.0">
          <iidm:property name="geographicalName" value=""/>
        </iidm:bus>
      </iidm:busBreakerTopology>
      <iidm:load id="L" loadType="UNDEFINED" p0="1.0" q0="0.0" bus="B" connectableBus="B"/>
    </iidm:voltageLevel>
  </iidm:substation>
</iidm:network>"""

EMPTY_PROPERTY_JSON = """{"version": "1.17", "id": "N", "caseDate": "2026-12-31T21:53:07.404Z",
  "forecastDistance": 0, "sourceFormat": "UCTE", "minimumValidationLevel": "STEADY_STATE_HYPOTHESIS",
  "substations": [{"id": "S", "properties": [{"name": "geographicalName", "value": ""}],
    "voltageLevels": [{"id": "VL", "nominalV": 380.0, "topologyKind": "BUS_BREAKER",
      "busBreakerTopology": {"buses": [{"id": "B", "v": 380.0, "angle": 0.0,
        "properties": [{"name": "geographicalName", "value": ""}]}]},
      "loads": [{"id": "L", "loadType": "UNDEFINED", "p0": 1.0, "q0": 0.0, "bus": "B",
        "connectableBus": "B"}]}]}]}"""


@pytest.mark.parametrize("text,name", [(EMPTY_PROPERTY, "p.xiidm"), (EMPTY_PROPERTY_JSON, "p.jiidm")])
def test_empty_property_value_is_read_and_written_back(text, name):
    """pypowsybl writes `geographicalName=""` on every UCTE node it saves:
    an empty value is a value, read as the empty text and written back as
    one; a property without a value stays refused."""
    module = KM._parse_memory(text.encode(), name)
    for fmt, written in (("xiidm", '<iidm:property name="geographicalName" value=""/>'),
                         ("jiidm", '"value" : ""')):
        out = module._copy().sever_source()._emit_memory(fmt)
        data = out["artifacts"][0]["data"]
        data = data if isinstance(data, str) else data.decode()
        compact = data.replace(" ", "").replace("\n", "")
        assert compact.count(written.replace(" ", "")) == 2, (fmt, data)
        KM._parse_memory(data.encode(), f"back.{fmt}")
    missing = (text.replace('value=""', "", 1) if name.endswith("xiidm")
               else text.replace(', "value": ""', "", 1))
    with pytest.raises(k.KelvaneParseError) as info:
        KM._parse_memory(missing.encode(), name)
    assert "missing required attribute `value`" in str(info.value)
