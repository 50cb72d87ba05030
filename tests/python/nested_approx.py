"""Approximate comparison of rows: pytest 9.2 takes neither nested sequences
nor texts in one `pytest.approx`."""

import pytest


def approx_rows(value, **tolerances):
    """`value` with every number in it (in tuples and lists at any depth)
    compared through `pytest.approx(number, **tolerances)`, and everything
    else (texts, flags, None) compared exactly."""
    if isinstance(value, (bool, str)) or value is None:
        return value
    if isinstance(value, (int, float)):
        return pytest.approx(value, **tolerances)
    if isinstance(value, tuple):
        return tuple(approx_rows(v, **tolerances) for v in value)
    if isinstance(value, list):
        return [approx_rows(v, **tolerances) for v in value]
    return value
