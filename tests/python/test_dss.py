import pytest

import kelvane._kelvane as k

KM = k._KvnModule


@pytest.fixture
def feeder(tmp_path):
    # Compile moves later includes into sub/, Redirect does not.
    (tmp_path / "sub").mkdir()
    (tmp_path / "master.dss").write_text(
        "Clear\nNew Circuit.f basekv=12.47 bus1=src\n"
        "Redirect sub/lines.dss\nCompile sub/loads.dss\nBuscoords xy.csv\n"
        "Frobnicate now\nRedirect ../../other.dss\n")
    (tmp_path / "sub" / "lines.dss").write_text(
        "New Line.l1 bus1=src bus2=b1 length=2\n")
    (tmp_path / "sub" / "loads.dss").write_text("New Load.d1 bus1=b1 kw=10\n")
    (tmp_path / "sub" / "xy.csv").write_text("src, 100, 200\nb1 150 250\n")
    return tmp_path / "master.dss"


def test_read_findings_and_write(feeder):
    m = KM._parse_path(str(feeder))
    messages = [d.message for d in m.diagnostics]
    assert f"{feeder}:6: unknown command `Frobnicate`; line preserved verbatim" in messages
    assert (f"{feeder}:7: redirect ../../other.dss: refused; include escapes the case directory"
            in messages)
    out = m._emit_memory("dss")
    datas = [a["data"] for a in out["artifacts"]]
    assert len(datas) == 2 and b"src,100,200\nb1,150,250\n" in datas
    (script,) = [d for d in datas if d.startswith(b"Clear\n")]
    assert b"\r" not in script and b"New Line.l1 " in script


def test_not_utf8_case(tmp_path):
    p = tmp_path / "bad.dss"
    p.write_bytes(b"New Line.a\n\xff\n")
    with pytest.raises(k.KelvaneError, match="case text read error: not valid UTF-8: "):
        KM._parse_path(str(p))


def test_single_file_case_replays_byte_for_byte():
    text = b"New Circuit.c bus1=s\r\n  New Line.l bus1=s bus2=t ! as written\n"
    out = KM._parse_memory(text, "case.dss")._emit_memory("dss")
    assert [a["data"] for a in out["artifacts"]] == [text]


def test_matrices_are_held_to_the_primary_byte_budget(monkeypatch):
    # A 64-phase line of its own impedances builds six 64x64 matrices
    # (196,608 bytes); a 100,000 byte budget holds 12,500 entries.
    text = (b"New Circuit.c bus1=s\nNew Line.wide bus1=s bus2=t phases=64 r1=1\n"
            b"New Line.l bus1=s bus2=u\n")
    monkeypatch.setenv("KELVANE_MAX_PRIMARY_BYTES", "100000")
    m = KM._parse_memory(text, "case.dss")
    assert [(d.code, d.message) for d in m.diagnostics if "budget" in d.message] == [
        ("READ.DSS.OBJECT_UNTYPED", "line wide: 64x64 matrices exceed the case's budget of 12500 "
         "matrix entries; kept untyped")]
    monkeypatch.delenv("KELVANE_MAX_PRIMARY_BYTES")
    m = KM._parse_memory(text, "case.dss")
    assert not [d for d in m.diagnostics if "budget" in d.message]


@pytest.mark.parametrize("fmt, code, text", [
    ("pmd-json", "EMIT.PMD.RECORD_DROPPED", "class is not converted to ENGINEERING"),
    ("bmopf-json", "EMIT.BMOPF.RECORD_DROPPED", "class is not represented in BMOPF"),
])
def test_json_writers_name_the_devices_they_cannot_carry(fmt, code, text):
    # OpenDSS devices this library keeps untyped: each is named by the JSON
    # writers, none left out silently (BMOPF names an autotransformer by
    # its own code).
    devices = {"gictransformer": "g1", "vsconverter": "v1", "upfc": "u1", "autotrans": "a1",
               "fault": "f1"}
    m = KM._parse_memory((
        "Clear\nNew Circuit.c basekv=12.47 bus1=s\n"
        "New Line.l bus1=s bus2=b r1=0.1 x1=0.2 length=1\n"
        "New Load.d bus1=b kv=12.47 kw=100 kvar=20\n"
        "New GICTransformer.g1 busH=s busNH=s.0 phases=3 R1=0.1\n"
        "New VSConverter.v1 bus1=b phases=3 kvac=12.47 kvdc=20 kw=100\n"
        "New UPFC.u1 bus1=s bus2=b phases=3\n"
        "New AutoTrans.a1 phases=3 buses=[s b] kvs=[12.47 4.16]\n"
        "New Fault.f1 bus1=b phases=1 r=0.01\n").encode(), "case.dss")
    notes = [(d.code, d.message) for d in m.sever_source()._emit_memory(fmt)["diagnostics"]]
    for cls, name in devices.items():
        want = (code.replace("RECORD", "AUTOTRANSFORMER") if cls == "autotrans" and fmt == "bmopf-json"
                else code, f"{cls} {name}: {text}; dropped from the output")
        assert want in notes, (cls, notes)
