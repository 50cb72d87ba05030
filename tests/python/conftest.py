import gc
import tracemalloc

import pytest

from kelvane import _kelvane


@pytest.fixture
def testing():
    hook = getattr(_kelvane, "_testing", None)
    if hook is None:
        pytest.skip("the extension was built without its test hooks")
    return hook


@pytest.fixture
def memory_growth():
    """Measures what the Python heap keeps across calls: `run(warmup)` first,
    then the bytes the heap grew by over `run(rounds)` (after a collection on
    each side)."""

    def measure(run, rounds, warmup=20):
        run(warmup)
        tracemalloc.start()
        try:
            gc.collect()
            first = tracemalloc.take_snapshot()
            run(rounds)
            gc.collect()
            second = tracemalloc.take_snapshot()
        finally:
            tracemalloc.stop()
        return sum(s.size_diff for s in second.compare_to(first, "filename"))

    return measure
