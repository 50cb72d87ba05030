#!/usr/bin/env python3
"""Digest of everything the build outputs for a set of inputs.

For every sample file of the shared test data and every file of the fuzz
corpora, reads it, then writes it to every emit target and to the stored IR.
Records a SHA-256 of each output (artifact names and bytes), each diagnostic
list and each error text. Two builds that output the same bytes and the same
failures give the same digest file, so a refactor is checked by

    PYTHONPATH=<old build>/python scripts/output_digest.py --out old.json
    PYTHONPATH=<new build>/python scripts/output_digest.py --out new.json
    scripts/output_digest.py --compare old.json new.json

Inputs run in worker processes (-j), each bounded by a timeout."""

import argparse
import hashlib
import json
import multiprocessing as mp
import os
import re
import shutil
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
ROWS = REPO / "src" / "core" / "ident" / "format_row_list.hpp"
EXTRA_TARGETS = ("dss", "pmd-json", "bmopf-json", "bmopf-json@0.1.0", "geo-json")
MAX_BYTES = 8 * 1024 * 1024


def case_rows():
    """The case rows of the row list, in order: (token, text of its facts); a
    revision's facts are its owner's."""
    text = ROWS.read_text()
    found, by_code = [], {}
    for kind, code, owner, block in re.findall(
            r"^KELVANE_(CASE|REVISION|UNTARGETED|FOREIGN)_ROW\((\w+), (\w+),"
            r"(.*?)(?=^KELVANE_|^//)", text, re.S | re.M):
        by_code[code] = block
        token = re.search(r'\.token = "([^"]+)"', block).group(1)
        found.append((token, by_code[owner] if kind == "REVISION" else block))
    return found


def targets():
    return [token for token, block in case_rows() if "can_emit = true" in block] + list(
        EXTRA_TARGETS)


def testdata_root():
    env = os.environ.get("KELVANE_TESTDATA")
    if env:
        return Path(env)
    for parent in REPO.parents:
        if (parent / "shared" / "testdata").is_dir():
            return parent / "shared" / "testdata"
    return None


def inputs(include_corpora=True):
    found = []
    root = testdata_root()
    if root is not None:
        for p in sorted(root.rglob("*")):
            if p.is_file() and p.stat().st_size <= MAX_BYTES and not p.name.startswith(("LICENSE", "README")):
                found.append(str(p))
        # Folder formats (CGMES profile sets, PyPSA CSV folders).
        for sub in ("cgmes", "cgmes-more", "pypsa-csv"):
            for d in sorted((root / sub).glob("*")):
                if d.is_dir():
                    found.append(str(d))
    if include_corpora:
        for p in sorted((REPO / "fuzz" / "corpus").rglob("*")):
            if p.is_file() and p.stat().st_size <= MAX_BYTES:
                found.append(str(p))
    return found


def _h(data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogatepass")
    return hashlib.sha256(data).hexdigest()[:24]


def _diag(diags):
    return _h(json.dumps([str(d) for d in diags], sort_keys=True, default=str))


def _err(e):
    return f"ERR {type(e).__name__}: {_h(str(e))} {str(e)[:120]}"


def _artifacts(out):
    parts = []
    for a in out.get("artifacts", []):
        parts.append(str(a.get("path") or a.get("name")))
        parts.append(_h(a["data"]))
    return _h("\n".join(parts)) + " " + _diag(out.get("diagnostics", []))


def digest_one(path):
    from kelvane import _kelvane as k  # noqa: imported in the worker
    km = k._KvnModule
    rec = {}
    p = Path(path)
    try:
        if p.is_dir():
            module = km._parse_path(str(p))
        else:
            data = p.read_bytes()
            name = p.name if "." in p.name else p.name + ".bin"
            module = km._parse_memory(data, name)
    except BaseException as e:  # noqa: a refused input is part of the digest
        rec["read"] = _err(e)
        return path, rec
    try:
        rec["read"] = "ok " + _diag(module.diagnostics)
    except BaseException as e:
        rec["read"] = "ok " + _err(e)
    try:
        rec["ir"] = _artifacts(module._serialize_memory())
    except BaseException as e:
        rec["ir"] = _err(e)
    for t in TARGETS:
        try:
            rec[t] = _artifacts(module._copy()._emit_memory(t))
        except BaseException as e:
            rec[t] = _err(e)
    return path, rec


TARGETS = targets()


def _worker(path, q):
    try:
        q.put(digest_one(path))
    except BaseException as e:
        q.put((path, {"crash": _err(e)}))


def run_bounded(path, timeout):
    q = mp.Queue()
    proc = mp.Process(target=_worker, args=(path, q))
    proc.start()
    try:
        result = q.get(timeout=timeout)
    except Exception:
        result = (path, {"timeout": f"over {timeout} s"})
    proc.join(5)
    if proc.is_alive():
        proc.kill()
    elif proc.exitcode not in (0, None) and "timeout" in result[1]:
        result = (path, {"crash": f"exit {proc.exitcode}"})
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out")
    ap.add_argument("--compare", nargs=2)
    ap.add_argument("-j", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--no-corpora", action="store_true")
    ap.add_argument("--match", help="only inputs whose path contains this text")
    a = ap.parse_args()
    if a.compare:
        old, new = (json.loads(Path(f).read_text()) for f in a.compare)
        diffs = 0
        for path in sorted(set(old) | set(new)):
            o, n = old.get(path, {}), new.get(path, {})
            for key in sorted(set(o) | set(n)):
                if o.get(key) != n.get(key):
                    diffs += 1
                    print(f"{path} [{key}]\n  old {o.get(key)}\n  new {n.get(key)}")
        print(f"{diffs} difference(s) over {len(set(old) | set(new))} input(s)")
        return 1 if diffs else 0
    paths = inputs(not a.no_corpora)
    if a.match:
        paths = [p for p in paths if a.match in p]
    root = str(testdata_root() or "")
    result = {}
    with mp.pool.ThreadPool(a.j) as pool:
        for path, rec in pool.imap_unordered(lambda p: run_bounded(p, a.timeout), paths):
            key = path.replace(root, "testdata") if root else path
            key = key.replace(str(REPO) + "/", "")
            result[key] = rec
    Path(a.out).write_text(json.dumps(result, indent=0, sort_keys=True))
    print(f"{len(result)} input(s) x {len(TARGETS) + 1} output(s) -> {a.out}")
    return 0


if __name__ == "__main__":
    import multiprocessing.pool  # noqa: F401
    sys.exit(main())
