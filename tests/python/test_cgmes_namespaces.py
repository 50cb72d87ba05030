"""CGMES documents that redeclare the CIM namespace on every object read as
the same set written plainly; a document that puts objects in roots of its
own after the first is no XML document and is refused."""
import pytest

from kelvane import _kelvane as k

CIM = "http://iec.ch/TC57/2013/CIM-schema-cim16#"
RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
HEAD = (f'<?xml version="1.0" encoding="UTF-8"?>\n<rdf:RDF xmlns:cim="{CIM}" '
        f'xmlns:md="http://iec.ch/TC57/61970-552/ModelDescription/1#" xmlns:rdf="{RDF}">\n'
        '<md:FullModel rdf:about="urn:uuid:ns"><md:Model.profile>'
        'http://entsoe.eu/CIM/EquipmentCore/3/1</md:Model.profile><md:Model.profile>'
        'http://entsoe.eu/CIM/EquipmentOperation/3/1</md:Model.profile></md:FullModel>\n'
        '<cim:Substation rdf:ID="_S"/><cim:BaseVoltage rdf:ID="_BV"><cim:BaseVoltage.nominalVoltage>'
        '400</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage><cim:VoltageLevel rdf:ID="_VL">'
        '<cim:VoltageLevel.BaseVoltage rdf:resource="#_BV"/><cim:VoltageLevel.Substation '
        'rdf:resource="#_S"/></cim:VoltageLevel>\n')


def document(n, shape):
    decl = f' xmlns:cim="{CIM}"' if shape == "object" else ""
    parts = [HEAD]
    for i in range(n):
        if shape == "root":
            parts.append(f'</rdf:RDF>\n<rdf:RDF xmlns:cim="{CIM}" xmlns:rdf="{RDF}">\n')
        parts.append(f'<cim:ConnectivityNode{decl} rdf:ID="_N{i}"><cim:IdentifiedObject.name>N{i}'
                     '</cim:IdentifiedObject.name><cim:ConnectivityNode.ConnectivityNodeContainer '
                     f'rdf:resource="#_VL"/></cim:ConnectivityNode>\n<cim:Terminal{decl} '
                     f'rdf:ID="_T{i}"><cim:Terminal.ConnectivityNode rdf:resource="#_N{i}"/>'
                     '</cim:Terminal>\n')
    return "".join(parts) + "</rdf:RDF>\n"


def read(tmp_path, shape, n=300):
    folder = tmp_path / shape / "set"
    folder.mkdir(parents=True)
    (folder / "case_EQ.xml").write_text(document(n, shape))
    module = k._KvnModule._parse_path(str(folder), format="cgmes")
    out = module._copy().sever_source()._emit_memory("xiidm")
    return out["artifacts"][0]["data"], sorted(d.code for d in module.diagnostics)


def test_redeclared_namespaces_read_as_the_plain_set(tmp_path):
    assert read(tmp_path, "object") == read(tmp_path, "plain")


@pytest.mark.parametrize("second", [
    f'<rdf:RDF xmlns:rdf="{RDF}">\n</rdf:RDF>\n',
    f'<rdf:RDF xmlns:rdf="{RDF}"/>\n',
    '<cim:Terminal rdf:ID="_X"/>\n',
])
def test_an_element_after_the_root_is_refused(tmp_path, second):
    folder = tmp_path / "set"
    folder.mkdir()
    (folder / "case_EQ.xml").write_text(document(3, "plain") + "<!-- end -->\n" + second)
    with pytest.raises(k.KelvaneParseError, match="more than one top level element: `"
                       + second[1:8] + r"[^`]*` at byte \d+ follows the root element"):
        k._KvnModule._parse_path(str(folder), format="cgmes")
    # Many roots end at the second, as any other refusal.
    (folder / "case_EQ.xml").write_text(document(300, "root"))
    with pytest.raises(k.KelvaneParseError, match="more than one top level element"):
        k._KvnModule._parse_path(str(folder), format="cgmes")
