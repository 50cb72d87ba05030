import pytest

from kelvane import _kelvane


@pytest.fixture
def testing():
    hook = getattr(_kelvane, "_testing", None)
    if hook is None:
        pytest.skip("the extension was built without its test hooks")
    return hook
