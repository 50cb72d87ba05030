"""CGMES documents that redeclare the CIM namespace on every object, or put
every object in a root of its own, read as the same set written plainly."""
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


@pytest.mark.parametrize("shape", ["object", "root"])
def test_redeclared_namespaces_and_many_roots_read_as_the_plain_set(tmp_path, shape):
    assert read(tmp_path, shape) == read(tmp_path, "plain")
