import os
import subprocess
import sys

import pytest

from kelvane import _kelvane

hooks = pytest.mark.skipif(not hasattr(_kelvane, "_testing"), reason="test hooks not built")


@hooks
def test_library_allocations_are_owned_by_mimalloc():
    assert _kelvane._testing("mimalloc_owned") is True


# The page purge delay mimalloc runs with once the extension has loaded it: the
# library's defaults, unless the user's environment names an option (by its
# name or its older one). ctypes opens the same library instance the
# extension loaded privately.
OPTIONS_PROBE = """
import ctypes
from kelvane import _kelvane
_kelvane._testing("mimalloc_owned")
mi = ctypes.CDLL("libmimalloc.so.2")
print(mi.mi_option_get(15))  # the delay before freed pages go back
"""


@hooks
@pytest.mark.parametrize("env, expected", [
    ({}, "500"),
    ({"MIMALLOC_DECOMMIT_DELAY": "30"}, "30"),
    ({"MIMALLOC_RESET_DELAY": "40"}, "40"),
])
def test_user_environment_wins_over_the_allocator_defaults(env, expected):
    if not _kelvane._testing("mimalloc_owned"):
        pytest.skip("runs on the system allocator")
    clean = {k: v for k, v in os.environ.items() if not k.startswith("MIMALLOC_")}
    done = subprocess.run([sys.executable, "-c", OPTIONS_PROBE], env={**clean, **env},
                          capture_output=True, text=True, check=True)
    assert done.stdout.strip() == expected
