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
