"""The sandbox's picture of a signal: waveform, eye and power spectrum.

The numbers come from the same analysis code as chainrun --plot and the live
scope (through scachain._core); only the drawing is matplotlib's.
"""

import numpy as np

from . import _core


def _joined(samples):
    if isinstance(samples, (list, tuple)):
        if not samples:
            raise ValueError("plot: no samples")
        return np.concatenate([np.asarray(p, dtype=np.int16) for p in samples])
    return np.ascontiguousarray(samples, dtype=np.int16)


def draw(samples, samples_per_bit=8, *, bits=64, eye_bits=2, figure=None, title=None):
    """Three panels of samples (an int16 array, or a list of packets) at
    samples_per_bit: the last `bits` bits, the eye, and the power spectrum
    in dB full scale with its main lobe marked. Returns the figure."""
    import matplotlib.pyplot as plt

    if samples_per_bit < 1:
        raise ValueError(f"plot: samples_per_bit {samples_per_bit} is below 1")
    signal = _joined(samples)
    if figure is None:
        figure = plt.figure(figsize=(10, 8))
    wave, eye, power = figure.subplots(3, 1)

    time, level = _core.waveform_points(signal, samples_per_bit, bits)
    wave.plot(time, level, linewidth=0.8)
    wave.set_xlabel("bit periods")
    wave.set_ylabel("level")
    wave.set_title(title or f"last {bits} bits at {samples_per_bit} samples per bit")

    traces = _core.eye_traces(signal, samples_per_bit, 128, eye_bits)
    if len(traces):
        x = np.linspace(0, eye_bits, traces.shape[1])
        eye.plot(x, traces.T, color="tab:blue", alpha=min(1.0, 20.0 / len(traces)), linewidth=0.6)
    eye.set_xlabel("bit periods")
    eye.set_ylabel("level")
    eye.set_title(f"eye, {len(traces)} traces")

    spectrum = _core.power_spectrum(signal, samples_per_bit)
    cycles = spectrum["cycles_per_sample"] * samples_per_bit  # in units of the bit rate
    power.plot(cycles, spectrum["level_db"], linewidth=0.8)
    low, high = spectrum["lobe"]
    power.axvspan(cycles[low], cycles[high], color="tab:orange", alpha=0.2, label="main lobe")
    power.set_xlabel("frequency / bit rate")
    power.set_ylabel("dBFS")
    power.set_title(f"power spectrum, {spectrum['segments']} segments")
    power.legend(loc="upper right")
    figure.tight_layout()
    return figure
