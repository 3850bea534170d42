"""A waveform loaded from Python prints exactly what chainrun prints for it."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import scachain
from conftest import shared_naming


def chainrun():
    return pathlib.Path(scachain._programs()) / "chainrun"


@pytest.mark.parametrize("settings", [[], ["wavemold1.interpol_fac=3", "wavemold1.sign=-1"]],
                         ids=["shipped", "set"])
def test_loaded_waveform_prints_what_chainrun_prints(sandbox, tmp_path, settings):
    ours = tmp_path / "python.txt"
    theirs = tmp_path / "chainrun.txt"
    prefix = f"py{os.getpid()}_" if shared_naming() else ""
    waveform = sandbox.load("bitchain", output=ours, frames=2, usage_prefix=prefix,
                            settings=settings + ["bitfeed1.delay=0"])
    assert sorted(waveform.components) == ["bitfeed1", "symdump1", "wavemold1"]
    shaper = waveform["wavemold1"]
    sink = sandbox.sink()
    sandbox.connect(shaper, sink)
    waveform.start()
    assert waveform.wait(timeout=30)
    waveform.close()
    sets = [arg for s in settings + ["bitfeed1.delay=0"] for arg in ("--set", s)]
    subprocess.run([str(chainrun()), "--frames", "2", "--output", str(theirs)] + sets,
                   check=True, capture_output=True, timeout=60)
    assert ours.read_bytes() == theirs.read_bytes()
    assert ours.stat().st_size > 0
    # The tap beside the printer saw the same samples as numbers.
    printed = np.array([int(line.split(": ")[1]) for line in ours.read_text().splitlines()],
                       dtype=np.int16)
    tapped = np.concatenate(sink.wait_packets(2, timeout=10))
    np.testing.assert_array_equal(tapped, printed)


def test_an_unknown_waveform_names_the_folders_searched(sandbox):
    with pytest.raises(RuntimeError, match="no_such_waveform"):
        sandbox.load("no_such_waveform")
