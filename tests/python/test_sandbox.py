"""The sandbox's handles: properties as Python values, port statistics,
connections by name or by type, sources of every kind, sinks that keep
packet boundaries, and the errors each refuses with."""

import threading
import time

import numpy as np
import pytest

import scachain

FRAME = np.concatenate([np.ones(4992, dtype=np.uint8), np.zeros(68, dtype=np.uint8)])


def test_query_gives_python_values_and_configure_changes_them(sandbox):
    shaper = sandbox.launch("wavemold", interpol_fac=4)
    values = shaper.query()
    assert values["interpol_fac"] == 4 and values["max"] == 2047 and values["min"] == -2047
    assert all(type(values[n]) is int for n in ("max", "min", "sign", "interpol_fac"))
    shaper.configure(max=1000, sign=-1)
    assert shaper.query("max", "sign") == {"max": 1000, "sign": -1}
    stats = shaper.statistics()["dataIn"]
    assert stats["packets"] == 0 and stats["queue_capacity"] == 5
    assert stats["seconds_since_last_packet"] is None


@pytest.mark.parametrize("values, error, match", [
    ({"interpol_fac": 1025}, ValueError, "outside 0..1024"),
    ({"max": 40000}, ValueError, "outside"),
    ({"gain": 2}, KeyError, "no property 'gain'"),
    ({"max": 1.5}, TypeError, "not a whole number"),
])
def test_configure_refuses_what_the_profile_does_not_allow(sandbox, values, error, match):
    shaper = sandbox.launch("wavemold")
    with pytest.raises(error, match=match):
        shaper.configure(**values)
    assert shaper.query("max")["max"] == 2047


def test_statistics_count_what_passed(sandbox):
    shaper = sandbox.launch("wavemold", interpol_fac=2)
    source = sandbox.source(FRAME, repeat=3)
    sink = sandbox.sink()
    sandbox.connect(source, shaper)
    sandbox.connect(shaper, sink)
    source.start()
    assert len(sink.wait_packets(3, timeout=10)) == 3
    source.wait(5)
    # The shaper counts a packet sent once its delivery has returned, a moment
    # after the sink has it.
    deadline = time.monotonic() + 5
    while shaper.statistics()["samplesOut"]["packets"] < 3 and time.monotonic() < deadline:
        time.sleep(0.01)
    stats = shaper.statistics()
    assert stats["dataIn"]["packets"] == 3 and stats["dataIn"]["elements"] == 3 * 5060
    assert stats["samplesOut"]["elements"] == 3 * 5060 * 2
    assert source.statistics()["dataOut"]["packets"] == 3
    assert source.packets_sent == 3 and sink.received == 3


# (what, bits given to source(), keyword arguments, lengths of the packets sent)
SOURCES = [
    ("one array", FRAME, {}, [5060]),
    ("array cut into packets", FRAME, {"packet": 2000}, [2000, 2000, 1060]),
    ("2-D array", np.zeros((3, 68), dtype=np.uint8), {}, [68, 68, 68]),
    ("list of arrays", [np.ones(5, np.uint8), np.zeros(0, np.uint8), np.ones(7, np.uint8)], {},
     [5, 0, 7]),
    ("list of bits", [0, 1, 1], {}, [3]),
    ("repeated", np.ones(10, np.uint8), {"repeat": 4}, [10] * 4),
    ("iterator", (np.full(n, 1, np.uint8) for n in (1, 2, 3)), {}, [1, 2, 3]),
]


@pytest.mark.parametrize("what, bits, kwargs, lengths", SOURCES, ids=[s[0] for s in SOURCES])
def test_packet_boundaries_are_kept(sandbox, what, bits, kwargs, lengths):
    shaper = sandbox.launch("wavemold", interpol_fac=2)
    source = sandbox.source(bits, **kwargs)
    sink = sandbox.sink()
    sandbox.connect(source, shaper)
    sandbox.connect(shaper, sink)
    source.start()
    packets = sink.wait_packets(len(lengths), timeout=10)
    assert [len(p) for p in packets] == [2 * n for n in lengths], what
    assert source.wait(5)
    with pytest.raises(TimeoutError, match="0 of 1 packets"):
        sink.wait_packets(1, timeout=0.2)


def test_an_endless_source_runs_until_stopped(sandbox):
    shaper = sandbox.launch("wavemold", interpol_fac=1)
    source = sandbox.source(np.ones(100, np.uint8), repeat=None)
    sink = sandbox.sink(capacity=4)
    sandbox.connect(source, shaper)
    sandbox.connect(shaper, sink)
    source.start()
    for _ in range(5):
        assert len(sink.wait_packets(10, timeout=10)) == 10
    source.stop()
    assert not source.running


@pytest.mark.parametrize("bits, match", [
    (np.array([0, 1, 2], dtype=np.uint8), "other than 0 or 1"),
    (np.zeros((2, 2, 2), dtype=np.uint8), "not a 1-D array"),
    ([np.array([0, 7], dtype=np.uint8)], "other than 0 or 1"),
])
def test_a_source_refuses_what_is_not_bits(sandbox, bits, match):
    with pytest.raises(ValueError, match=match):
        sandbox.source(bits)


def test_an_iterator_giving_a_bad_packet_stops_its_source(sandbox):
    shaper = sandbox.launch("wavemold")
    source = sandbox.source(iter([np.ones(4, np.uint8), np.array([3], np.uint8)]))
    sink = sandbox.sink()
    sandbox.connect(source, shaper)
    sandbox.connect(shaper, sink)
    source.start()
    assert len(sink.wait_packets(1, timeout=10)[0]) == 32
    with pytest.raises(RuntimeError, match="other than 0 or 1"):
        source.wait(5)


def test_connections_by_name_and_refusals(sandbox):
    feed = sandbox.launch("bitfeed")
    shaper = sandbox.launch("wavemold")
    printer = sandbox.launch("symdump")
    sink = sandbox.sink()
    sandbox.connect(feed, shaper, uses="dataOut", provides="dataIn")
    with pytest.raises(ValueError, match="no uses port of .* takes the packets"):
        sandbox.connect(feed, printer)
    with pytest.raises(ValueError, match="has no provides port 'out'"):
        sandbox.connect(shaper, sink, provides="out")
    with pytest.raises(ValueError, match="no uses port"):
        sandbox.connect(sink, shaper)
    sandbox.connect(shaper, printer)
    sandbox.connect(shaper, sink)
    assert len(shaper.query()["samplesOut connections"]) == 2
    assert sandbox.disconnect_all() == []
    assert shaper.query()["samplesOut connections"] == []


def test_the_printers_lines_are_its_output(sandbox):
    printer = sandbox.launch("symdump")
    shaper = sandbox.launch("wavemold", interpol_fac=2)
    source = sandbox.source(np.array([0], dtype=np.uint8))
    sandbox.connect(source, shaper)
    sandbox.connect(shaper, printer)
    source.start()
    expected = ["Symbol 0: 0", "Symbol 1: 0"]
    lines = []
    for _ in range(500):
        lines = [line for line in printer.output_lines() if line.startswith("Symbol")]
        if len(lines) >= 2:
            break
        time.sleep(0.01)
    expected = [f"Symbol {i}: {v}" for i, v in
                enumerate(scachain.shape_reference(np.array([0], np.uint8), 2047, -2047, 1, 2))]
    assert lines == expected
    assert printer.release()
    assert printer.exit_status() == 0


def test_a_closed_sandbox_refuses_work():
    sb = scachain.Sandbox()
    sb.close()
    with pytest.raises(RuntimeError, match="closed"):
        sb.launch("wavemold")
    sb.close()


def test_attaching_to_a_naming_service_that_does_not_answer():
    with pytest.raises(RuntimeError, match="no naming service answers"):
        scachain.Sandbox("corbaloc::127.0.0.1:1/NameService")


def test_plot_draws_three_panels(sandbox):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    samples = scachain.shape_reference(FRAME, 2047, -2047, 1, 8)
    figure = scachain.plot([samples[:20000], samples[20000:]], samples_per_bit=8)
    assert len(figure.axes) == 3
    eye_lines = figure.axes[1].get_lines()
    assert len(eye_lines) > 100
    assert max(line.get_ydata().max() for line in eye_lines) == samples.max()


def test_waits_let_other_python_threads_run(sandbox):
    shaper = sandbox.launch("wavemold")
    sink = sandbox.sink()
    sandbox.connect(shaper, sink)
    counted = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counted.append(1)
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        before = len(counted)
        with pytest.raises(TimeoutError):
            sink.wait_packets(1, timeout=0.5)
        assert len(counted) - before > 50  # the GIL was free while the sink waited
    finally:
        stop.set()
        counter.join()


def test_a_component_launched_by_a_thread_outlives_the_thread(sandbox):
    launched = []
    thread = threading.Thread(target=lambda: launched.append(sandbox.launch("wavemold")))
    thread.start()
    thread.join()
    time.sleep(0.3)  # a component tied to the thread's life would be gone by now
    assert launched[0].query("interpol_fac") == {"interpol_fac": 8}
    assert launched[0].exit_status() is None


def test_received_samples_are_not_copied_again(sandbox):
    shaper = sandbox.launch("wavemold")
    source = sandbox.source(FRAME)
    sink = sandbox.sink()
    sandbox.connect(source, shaper)
    sandbox.connect(shaper, sink)
    source.start()
    [samples] = sink.wait_packets(1, timeout=10)
    # The array lends the storage the packet was read into, owned by the capsule.
    assert not samples.flags.owndata
    assert type(samples.base).__name__ == "PyCapsule"
    np.testing.assert_array_equal(samples, scachain.shape_reference(FRAME, 2047, -2047, 1, 8))
