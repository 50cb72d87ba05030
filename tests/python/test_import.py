import kelvane
from kelvane import _kelvane


def test_version():
    assert _kelvane.__version__ == "0.11.5"
    assert kelvane.__version__ == "0.11.5"


def test_extension_is_stable_abi():
    assert _kelvane.__file__.endswith("_kelvane.abi3.so")
