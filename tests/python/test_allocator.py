import pytest

from kelvane import _kelvane


@pytest.mark.skipif(not hasattr(_kelvane, "_testing"), reason="test hooks not built")
def test_library_allocations_are_owned_by_mimalloc():
    assert _kelvane._testing("mimalloc_owned") is True
