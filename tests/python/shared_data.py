"""Where the public test files are: KELVANE_TESTDATA when it is set, else the
nearest shared/testdata beside the checkout or beside one of its parents (a
work tree of the repository), else the place beside the checkout; tests that
need the files skip when they are absent."""

import os
from pathlib import Path


def _find():
    if os.environ.get("KELVANE_TESTDATA"):
        return Path(os.environ["KELVANE_TESTDATA"])
    repo = Path(__file__).resolve().parents[2]
    for parent in repo.parents:
        if (parent / "shared" / "testdata").is_dir():
            return parent / "shared" / "testdata"
    return repo.parent / "shared" / "testdata"


TESTDATA = _find()
