"""CGMES profile sets through the parse road: folders, archives, single
documents and memory, with findings in queue order and coded failures."""

import io
import zipfile

import pytest

from handle_cases import ROOT
from kelvane import _kelvane as k

KM = k._KvnModule
# Beside the checkout, or beside the repository of a work tree.
SETS = next((p / "shared" / "testdata" / "cgmes" for p in (ROOT.parent, ROOT.parent.parent)
             if (p / "shared" / "testdata" / "cgmes").is_dir()), ROOT / "missing")
V2 = SETS / "v2.4.15-microgrid-be"
V3 = SETS / "v3.0-microgrid-be"

pytestmark = pytest.mark.skipif(not SETS.is_dir(), reason="no CGMES test data")


def zipped(folder):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for f in sorted(folder.iterdir()):
            z.write(f, f.name)
    return out.getvalue()


def summary(module):
    n = module.as_balanced_network()
    return n.n_buses, n.source_format, [d.code for d in module.diagnostics]


@pytest.mark.parametrize("folder", [V2, V3])
def test_folder_archive_and_memory_agree(folder, tmp_path):
    declared = summary(KM._parse_path(str(folder), format="cgmes"))
    sniffed = summary(KM._parse_path(str(folder)))
    archive = tmp_path / "set.zip"
    archive.write_bytes(zipped(folder))
    from_zip = summary(KM._parse_path(str(archive)))
    from_memory = summary(KM._parse_memory(archive.read_bytes(), "set.zip"))
    assert declared == sniffed
    assert declared[0] == from_zip[0] == from_memory[0] == 12
    assert declared[1] == "cgmes"
    # The same findings; only the document names inside messages differ.
    assert declared[2] == from_zip[2] == from_memory[2]


def test_calculated_topology_is_reported():
    codes = summary(KM._parse_path(str(V3)))[2]
    assert codes.count("READ.CGMES.TOPOLOGY_CALCULATED") == 1
    assert "READ.CGMES.VALUE_DEFAULTED" in codes


def test_failures_are_parse_errors():
    eq = V2 / "MicroGridTestConfiguration_BC_BE_EQ_V2.xml"
    with pytest.raises(k.KelvaneParseError) as info:
        KM._parse_path(str(eq))
    assert info.value.code == "PARSE.SOURCE.MALFORMED"
    # An EQ document alone: the base voltages it names from the boundary set
    # are reported, the missing topology refused.
    assert str(info.value).startswith(
        "PARSE.SOURCE.MALFORMED: CGMES read error: the set declares no TP profile data")
    hostile = io.BytesIO()
    with zipfile.ZipFile(hostile, "w") as z:
        z.writestr("../EQ.xml", "<rdf:RDF/>")
    with pytest.raises(k.KelvaneParseError, match="unsafe archive entry name ../EQ.xml"):
        KM._parse_memory(hostile.getvalue(), "set.zip")


def _with_sv_injections(folder, injections):
    """The set as an archive, with `injections` ((p, q) texts) added to its
    SV document at its first topological node."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for f in sorted(folder.iterdir()):
            text = f.read_text(encoding="utf-8")
            if "_SV_" in f.name:
                node = next(t.split('"')[0] for t in text.split('SvVoltage.TopologicalNode rdf:resource="#')[1:])
                added = "".join(
                    f'<cim:SvInjection rdf:ID="_inj{i}"><cim:SvInjection.pInjection>{p}'
                    f'</cim:SvInjection.pInjection><cim:SvInjection.qInjection>{q}'
                    f'</cim:SvInjection.qInjection><cim:SvInjection.TopologicalNode '
                    f'rdf:resource="#{node}"/></cim:SvInjection>'
                    for i, (p, q) in enumerate(injections))
                text = text.replace("</rdf:RDF>", added + "</rdf:RDF>")
            z.writestr(f.name, text)
    return out.getvalue()


V3_SOLVED = SETS.parent / "cgmes-more" / "v3.0-microgrid-be-with-tp-sv"


@pytest.mark.skipif(not V3_SOLVED.is_dir(), reason="no solved CGMES 3.0 set")
def test_sv_injections_read_as_loads():
    """A solved state's injection at a node is a load there, as the IIDM
    tools read it; one whose numbers are no numbers is left, with a note,
    and the set still reads."""
    plain = KM._parse_memory(_with_sv_injections(V3_SOLVED, []), "set.zip")
    module = KM._parse_memory(_with_sv_injections(V3_SOLVED, [("-0.52", "0.25"), ("x", "0")]),
                              "set.zip")
    before, after = (m.as_balanced_network().loads for m in (plain, module))
    assert len(after) == len(before) + 1
    added = after[-1]
    assert (added["uid"], added["p"], added["q"]) == ("inj0", -0.52, 0.25)
    notes = {d.code: d.message for d in module.diagnostics if "SvInjection" in d.message}
    assert "[`inj0`] read as loads" in notes["READ.CGMES.VALUE_APPROXIMATED"]
    assert notes["READ.CGMES.RECORD_UNMAPPED"].startswith("1 SvInjection(s) [`inj1`] not read")
