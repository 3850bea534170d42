"""Bits pushed from Python through a launched wavemold come back shaped as
the reference shapes them: the C++ reference (sample by sample from the
definition) for a table of settings and bit patterns, and the hand-worked
vectors of tests/data."""

import numpy as np
import pytest

import scachain
from conftest import SOURCE_DIR

rng = np.random.default_rng(23)

# (name, bits)
PATTERNS = [
    ("random", rng.integers(0, 2, 5060, dtype=np.uint8)),
    ("alternating", np.tile(np.array([0, 1], dtype=np.uint8), 300)),
    ("ones", np.ones(257, dtype=np.uint8)),
    ("zeros", np.zeros(68, dtype=np.uint8)),
    ("one bit", np.array([1], dtype=np.uint8)),
    ("empty", np.zeros(0, dtype=np.uint8)),
]

# (max, min, sign, interpol_fac)
SETTINGS = [
    (2047, -2047, 1, 8),
    (2047, -2047, -1, 8),
    (1000, -3000, 1, 4),
    (32767, -32768, 1, 16),
    (100, 100, 1, 2),
    (2047, -2047, 3, 5),
    (2047, -2047, 1, 1),
    (2047, -2047, 1, 0),
    (-2047, 2047, 1, 1024),
]


@pytest.mark.parametrize("settings", SETTINGS, ids=lambda s: "max%d min%d sign%d fac%d" % s)
def test_shaped_as_the_reference(sandbox, settings):
    high, low, sign, fac = settings
    shaper = sandbox.launch("wavemold", max=high, min=low, sign=sign, interpol_fac=fac)
    source = sandbox.source([bits for _, bits in PATTERNS])
    sink = sandbox.sink()
    sandbox.connect(source, shaper)
    sandbox.connect(shaper, sink)
    source.start()
    received = sink.wait_packets(len(PATTERNS), timeout=20)
    for (name, bits), samples in zip(PATTERNS, received):
        expected = scachain.shape_reference(bits, high, low, sign, fac)
        assert samples.dtype == np.int16, name
        assert len(samples) == len(bits) * fac, name
        np.testing.assert_array_equal(samples, expected, err_msg=f"pattern {name}")


def hand_vectors():
    """The records of tests/data/shaping_vectors.txt."""
    text = (SOURCE_DIR / "tests" / "data" / "shaping_vectors.txt").read_text()
    records, current, field = [], {}, None
    for line in text.splitlines() + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if current:
                records.append(current)
            current, field = {}, None
            continue
        if line[0].isspace() and field:
            current[field] += " " + line.strip()
            continue
        field, _, value = line.partition(":")
        current[field] = value.strip()

    def numbers(text):
        return [] if text in ("", "none") else [int(v) for v in text.split()]

    return [(r["case"], numbers(r["bits"]), numbers(r["settings"]), numbers(r["samples"]))
            for r in records]


def test_hand_worked_vectors(sandbox):
    vectors = [v for v in hand_vectors() if all(b in (0, 1) for b in v[1])]
    assert len(vectors) > 10
    shaper = sandbox.launch("wavemold")
    sink = sandbox.sink()
    sandbox.connect(shaper, sink)
    for case, bits, (high, low, sign, fac), samples in vectors:
        shaper.configure(max=high, min=low, sign=sign, interpol_fac=fac)
        source = sandbox.source(np.array(bits, dtype=np.uint8))
        sandbox.connect(source, shaper)
        source.start()
        [received] = sink.wait_packets(1, timeout=10)
        np.testing.assert_array_equal(received, np.array(samples, dtype=np.int16), err_msg=case)
