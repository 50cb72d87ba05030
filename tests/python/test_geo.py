"""Geographic layers from Python: parse_geo, the read and write roads, the
stored form, and placement on both network handles."""

import json

import pytest

from kelvane import _kelvane as k
from handle_cases import branch, bus, network_of

KM = k._KvnModule

GEOJSON = json.dumps({
    "type": "FeatureCollection",
    "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [4.35, 50.85]},
         "properties": {"id": "1", "name": "North"}},
        {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": []}},
        {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[4, 50], [5, 51]]},
         "properties": {"from": "1", "to": "2"}},
    ],
})


def test_parse_geo_returns_canonical_text_and_notes():
    out = k.parse_geo(GEOJSON)
    assert list(out) == ["geojson", "diagnostics"]
    doc = json.loads(out["geojson"])
    assert doc["kelvane_geo"] == {"kelvane_version": "0.11.5", "space": "geographic"}
    assert [f["properties"]["target"] for f in doc["features"]] == ["bus", "branch"]
    (note,) = out["diagnostics"]
    assert note.code == "READ.GEO.SOURCE_MALFORMED"
    assert note.message == "skipped unsupported GeoJSON geometry `Polygon`"
    # The canonical text reads back to itself.
    assert k.parse_geo(out["geojson"])["geojson"] == out["geojson"]


@pytest.mark.parametrize("text,hint,message", [
    ("{", None, "geo layer read error: invalid JSON: EOF while parsing an object at line 1 "
                "column 1"),
    ("id,x,y\n1,2,3\n", "c.json", "geo layer read error: invalid JSON: expected value at line 1 "
                                  "column 1"),
    ("x,y\n1,2\n", None, "geo layer read error: no bus coordinates or branch routes found"),
])
def test_parse_geo_failures(text, hint, message):
    with pytest.raises(k.KelvaneParseError) as info:
        k.parse_geo(text, hint)
    assert info.value.code == "PARSE.SOURCE.MALFORMED"
    assert str(info.value) == message


def test_read_road_write_road_and_stored_form():
    m = KM._parse_memory(GEOJSON.encode(), "layer.geojson")
    assert m._type_name == "kelvane.GeoLayer"
    assert [d.code for d in m.diagnostics] == ["READ.GEO.SOURCE_MALFORMED"]
    (artifact,) = m._emit_memory("geo-json")["artifacts"]
    assert artifact["data"].decode() == k.parse_geo(GEOJSON)["geojson"]
    # A CSV needs a declared name.
    csv = KM._parse_memory(b"bus,x,y\n1,2,3\n", "coords.csv", "geo")
    assert csv._type_name == "kelvane.GeoLayer"
    with pytest.raises(k.KelvaneError) as info:
        KM._parse_memory(b"\xff\xfe", "x.geojson")
    assert info.value.code == "READ.GEO.NOT_TEXT"
    data = m._serialize_memory()["artifacts"][0]["data"]
    back = KM._deserialize_memory(data)
    assert back._type_name == "kelvane.GeoLayer"
    assert back._emit_memory("geo-json")["artifacts"][0]["data"] == artifact["data"]
    assert back._serialize_memory()["artifacts"][0]["data"] == data


def test_point_that_names_no_bus_is_skipped_and_the_layer_stores():
    # A feature without properties places nothing; kept, the layer would
    # read and then fail to store.
    text = json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1.0, 2.0]}},
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [3.0, 4.0]},
         "properties": {"name": "b"}}]})
    m = KM._parse_memory(text.encode(), "layer.geojson")
    assert [(d.code, d.message) for d in m.diagnostics] == [
        ("READ.GEO.SOURCE_MALFORMED",
         "skipped a Point feature with no bus id, uid, or name in its properties")]
    back = KM._deserialize_memory(m._serialize_memory()["artifacts"][0]["data"])
    assert len(json.loads(back._emit_memory("geo-json")["artifacts"][0]["data"])["features"]) == 1
    with pytest.raises(k.KelvaneParseError):
        k.parse_geo(json.dumps({"type": "FeatureCollection", "features": [
            {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1.0, 2.0]}}]}))


def test_balanced_placement_copies_and_reports():
    n = network_of([bus(1, 3), bus(2), bus(3)], [branch(1, 2), branch(2, 3)])
    placed, report = n.apply_geo_layer(GEOJSON)
    assert report == {"matched_buses": 1, "matched_branches": 1, "unmatched_features": 0,
                      "unlocated_buses": 2, "unlocated_branches": 1, "notes": []}
    assert list(report) == ["matched_buses", "matched_branches", "unmatched_features",
                            "unlocated_buses", "unlocated_branches", "notes"]
    assert json.loads(n.to_geo_layer_json())["features"] == []
    layer = json.loads(placed.to_geo_layer_json())
    assert [f["properties"]["uid"] for f in layer["features"]] == ["1", "1-2"]
    assert layer["kelvane_geo"]["space"] == "geographic"
    with pytest.raises(k.KelvaneParseError):
        n.apply_geo_layer("x,y\n1,2\n")


def test_multiconductor_placement():
    text = b"Clear\nNew Circuit.c bus1=src\nNew Line.l1 bus1=src bus2=b1\n"
    n = KM._parse_memory(text, "case.dss").as_multiconductor_network()
    sidecar = "src 1 2\nB1 3 4\n"
    placed, report = n.apply_geo_layer(sidecar, "buscoords.txt")
    assert report["matched_buses"] == 2 and report["unmatched_features"] == 0
    layer = json.loads(placed.to_geo_layer_json())
    assert [f["properties"]["uid"] for f in layer["features"]] == ["buses:0", "buses:1"]
    assert json.loads(n.to_geo_layer_json())["features"] == []
