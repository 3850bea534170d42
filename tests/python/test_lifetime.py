"""Everything a sandbox starts ends with it: on close, after an exception
inside its with block, when it is garbage-collected, when Python exits, and
when Python is killed outright."""

import gc
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import scachain
from conftest import alive, children_of, shared_naming


def wait_until_gone(pids, limit=10.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        left = [pid for pid in pids if alive(pid)]
        if not left:
            return []
        time.sleep(0.02)
    return [pid for pid in pids if alive(pid)]


def start_some(sb):
    """A small running chain; the pids of what the sandbox started."""
    feed = sb.launch("bitfeed")
    shaper = sb.launch("wavemold")
    sink = sb.sink(capacity=2)  # fills up and holds the chain back: a busy teardown
    sb.connect(feed, shaper)
    sb.connect(shaper, sink)
    feed.start()
    sink.wait_packets(1, timeout=10)
    return [feed.pid, shaper.pid]


def test_close_ends_every_program():
    with scachain.Sandbox(shared_naming()) as sb:
        pids = start_some(sb)
        started = set(children_of(os.getpid()))
        assert set(pids) <= started
        sb.close()
        assert wait_until_gone(started, limit=0.5) == []


def test_an_exception_inside_with_ends_every_program():
    pids = []
    with pytest.raises(KeyError):
        with scachain.Sandbox(shared_naming()) as sb:
            pids = start_some(sb)
            pids += children_of(os.getpid())
            sb.launch("wavemold", no_such_property=1)
    assert pids
    assert wait_until_gone(pids, limit=0.5) == []


def test_garbage_collection_ends_every_program():
    sb = scachain.Sandbox(shared_naming())
    pids = start_some(sb) + children_of(os.getpid())
    del sb
    gc.collect()
    assert wait_until_gone(pids, limit=0.5) == []


def test_a_failed_launch_leaves_nothing():
    with scachain.Sandbox(shared_naming()) as sb:
        before = set(children_of(os.getpid()))
        with pytest.raises(ValueError, match="outside 0..1024"):
            sb.launch("wavemold", interpol_fac=5000)
        assert wait_until_gone(set(children_of(os.getpid())) - before, limit=3) == []


SCRIPT = textwrap.dedent("""
    import os, sys, time
    import numpy as np
    import scachain
    sb = scachain.Sandbox({naming!r})
    feed = sb.launch("bitfeed")
    shaper = sb.launch("wavemold")
    sink = sb.sink(capacity=2)
    sb.connect(feed, shaper)
    sb.connect(shaper, sink)
    feed.start()
    sink.wait_packets(1, timeout=10)
    children = [int(p) for p in os.popen("pgrep -P %d" % os.getpid()).read().split()]
    print(" ".join(map(str, children)), flush=True)
    {ending}
""")


@pytest.mark.parametrize("ending", ["sys.exit(0)", "time.sleep(60)", "raise SystemExit(3)"],
                         ids=["exit", "killed", "exit with status"])
def test_python_ending_ends_every_program(ending):
    script = SCRIPT.format(naming=shared_naming(), ending=ending)
    python = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ))
    try:
        line = python.stdout.readline()
        pids = [int(p) for p in line.split()]
        assert len(pids) >= 2, f"the script printed {line!r}"
        if ending.startswith("time.sleep"):
            python.send_signal(signal.SIGKILL)
        status = python.wait(timeout=20)
        assert status in (0, 3, -signal.SIGKILL)
        assert wait_until_gone(pids) == []
    finally:
        if python.poll() is None:
            python.kill()
            python.wait()


def test_a_killed_component_leaves_no_binding(sandbox):
    shaper = sandbox.launch("wavemold")
    os.kill(shaper.pid, signal.SIGKILL)
    assert wait_until_gone([shaper.pid]) == []
    assert not shaper.release()  # killed: not a clean end
    assert "removed the binding it left behind" in shaper.output_lines()
    again = sandbox.launch("wavemold", usage_name=shaper.usage_name)
    assert again.query("interpol_fac") == {"interpol_fac": 8}
