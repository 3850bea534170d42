"""A sandbox for the scachain components, driven from Python.

    import numpy as np
    import scachain

    with scachain.Sandbox() as sb:
        wm = sb.launch("wavemold", interpol_fac=4)
        src = sb.source(np.array([0, 1, 1, 0], dtype=np.uint8))
        sink = sb.sink()
        sb.connect(src, wm)
        sb.connect(wm, sink)
        src.start()
        [samples] = sink.wait_packets(1, timeout=5)

Everything a sandbox starts (component programs, its naming service, the
threads of its sources) ends when the sandbox is closed, when it is garbage
collected, when Python exits, and, through the kernel, when Python is killed.
"""

import atexit
import itertools
import os
import uuid
import weakref

import numpy as np

from . import _core
from . import _where

__all__ = ["Sandbox", "Component", "Source", "Sink", "Waveform", "plot", "shape_reference"]

shape_reference = _core.shape_reference

_CHAR_PORT = "IDL:standardInterfaces/realChar:1.0"
_SHORT_PORT = "IDL:standardInterfaces/realShort:1.0"
_STATISTICS = "port_statistics::"

_live = weakref.WeakSet()


def _programs():
    given = os.environ.get("SCACHAIN_PROGRAMS")
    return os.path.abspath(given) if given else str(_where.PROGRAMS)


class Component:
    """A component program in a sandbox (launched, or part of a loaded waveform)."""

    def __init__(self, core):
        self._core = core
        self._by_id = {}
        self._by_name = {}
        for row in core.properties:
            self._by_id[row["id"]] = row
            self._by_name[row["name"]] = row

    name = property(lambda self: self._core.name, doc="the component's name (its SPD's)")
    usage_name = property(lambda self: self._core.usage_name)
    pid = property(lambda self: self._core.pid, doc="its process id, -1 when not ours")

    @property
    def ports(self):
        """(name, repository id, is a uses port) of each port."""
        return list(self._core.ports)

    def _ports(self):
        return self._core.ports

    def _port(self, name):
        return self._core.port(name)

    def _definition(self, key):
        row = self._by_name.get(key) or self._by_id.get(key)
        if row is None or "default" not in row:
            known = ", ".join(r["name"] for r in self._by_name.values() if "default" in r)
            raise KeyError(f"{self.usage_name} has no property {key!r} (it has {known})")
        return row

    def configure(self, **values):
        """Sets properties by name (or id): configure(interpol_fac=4, max=1000)."""
        props = []
        for key, value in values.items():
            row = self._definition(key)
            if row["readonly"]:
                raise ValueError(f"{self.usage_name}.{row['name']} is read-only")
            if isinstance(value, bool) or int(value) != value:
                raise TypeError(f"{self.usage_name}.{row['name']}: {value!r} is not a whole number")
            if not row["lowest"] <= value <= row["highest"]:
                raise ValueError(f"{self.usage_name}.{row['name']}: {value} is outside "
                                 f"{row['lowest']}..{row['highest']}")
            props.append((row["id"], int(value)))
        self._core.configure(props)

    def query(self, *names):
        """Every property (or the ones named) as a dict: simple properties by
        name, structs (port statistics) by id with their members by name."""
        ids = [self._by_name[n]["id"] if n in self._by_name else n for n in names]
        values = self._core.query(ids)
        out = {}
        for key, value in values.items():
            row = self._by_id.get(key)
            if row is None:
                out[key] = value
            elif "members" in row and isinstance(value, dict):
                out[key] = {row["members"].get(k, k): v for k, v in value.items()}
            else:
                out[row["name"]] = value
        return out

    def statistics(self):
        """The traffic through each port, {port: {packets: ..., elements: ...}}."""
        out = {}
        for key, value in self.query().items():
            if key.startswith(_STATISTICS) and isinstance(value, dict):
                out[key[len(_STATISTICS):]] = {
                    k[len(_STATISTICS):] if k.startswith(_STATISTICS) else k: v
                    for k, v in value.items()}
        return out

    def output_lines(self):
        """What its program wrote (standard output and error), newest last."""
        return self._core.output_lines()

    def initialize(self):
        self._core.initialize()

    def start(self):
        self._core.start()

    def stop(self):
        self._core.stop()

    def release(self):
        """releaseObject, then waits for its program to end (killed if it hangs)."""
        if not self._core.launched_here:
            raise RuntimeError(f"{self.usage_name} is part of a loaded waveform: close that instead")
        return self._core.release()

    def exit_status(self):
        return self._core.exit_status()

    def __repr__(self):
        return f"<scachain.Component {self.usage_name} ({self.name}, pid {self.pid})>"


class Source:
    """Bit packets out of Python: a uses port 'dataOut' of bit packets."""

    def __init__(self, core):
        self._core = core

    def _ports(self):
        return [("dataOut", _CHAR_PORT, True)]

    def _port(self, name):
        return self._core.port(name)

    def start(self):
        """Pushes the packets, one after the other, on a thread of its own."""
        self._core.start()

    def stop(self):
        self._core.stop()

    def wait(self, timeout=None):
        """Waits until every packet is pushed; raises what went wrong, if anything."""
        done = self._core.wait(timeout)
        if self._core.failure:
            raise RuntimeError(self._core.failure)
        return done

    running = property(lambda self: self._core.running)
    packets_sent = property(lambda self: self._core.packets_sent)

    def statistics(self):
        return {"dataOut": {k[len(_STATISTICS):]: v for k, v in self._core.statistics().items()}}


class Sink:
    """Sample packets into Python: a provides port 'in' of sample packets."""

    def __init__(self, core):
        self._core = core

    def _ports(self):
        return [("in", _SHORT_PORT, False)]

    def _port(self, name):
        return self._core.port(name)

    def wait_packets(self, count, timeout=None):
        """The next `count` packets as int16 arrays, one per packet. Raises
        TimeoutError when they do not all come within timeout seconds (those
        that came stay for the next call)."""
        if count < 0:
            raise ValueError(f"wait_packets: count {count} is below 0")
        taken = self._core.take(count, timeout)
        if taken is None:
            raise TimeoutError(f"{self._core.held} of {count} packets arrived within {timeout} s")
        return taken

    def packets(self):
        """Every packet held now."""
        return self._core.take_all()

    held = property(lambda self: self._core.held)
    received = property(lambda self: self._core.received)


class Waveform:
    """A waveform deployed from its SAD, its components by usage name."""

    def __init__(self, core, names):
        self._core = core
        self.components = {original: Component(core.components[actual])
                           for original, actual in names.items()}

    name = property(lambda self: self._core.name)

    def __getitem__(self, usage_name):
        return self.components[usage_name]

    def start(self):
        self._core.start()

    def stop(self):
        self._core.stop()

    def wait(self, timeout=None):
        """Waits until each printer has printed its frames; True when they have."""
        return self._core.wait(timeout)

    packets_printed = property(lambda self: self._core.packets_printed)
    samples_printed = property(lambda self: self._core.samples_printed)

    def close(self):
        problems = self._core.close()
        if problems:
            raise RuntimeError(problems)


class Sandbox:
    """Components, sources, sinks and waveforms on one naming service.

    Sandbox() starts a private naming service; Sandbox("corbaloc::HOST:PORT/NameService")
    uses one that runs already.
    """

    def __init__(self, naming=None, *, programs=None, profiles=(), debug_level=0):
        self._closed = True
        self._naming = _core.Naming(naming)
        self._programs = os.path.abspath(programs) if programs else _programs()
        self._profiles = [str(p) for p in profiles] + [str(p) for p in _where.PROFILES]
        self._debug_level = debug_level
        self._tag = f"py{os.getpid()}_{uuid.uuid4().hex[:6]}"
        self._counter = itertools.count(1)
        self._components = []
        self._sources = []
        self._sinks = []
        self._connections = []
        self._waveforms = []
        self._closed = False
        _live.add(self)

    @property
    def corbaloc(self):
        """Where its naming service answers (for chainctl --naming, say)."""
        return self._naming.corbaloc

    def _check_open(self):
        if self._closed:
            raise RuntimeError("the sandbox is closed")

    def launch(self, name, *, usage_name=None, **properties):
        """Starts the component `name` (bitfeed, wavemold, symdump, ...), sets
        every property to its default and then to `properties`."""
        self._check_open()
        spd = _core.find_component(name, self._profiles)
        usage = usage_name or f"{name}_{self._tag}_{next(self._counter)}"
        core = _core.launch(str(spd), os.path.join(self._programs, name), self._naming.corbaloc,
                            f"DCE:{uuid.uuid4()}", usage, self._debug_level)
        component = Component(core)
        self._components.append(component)
        try:
            component.initialize()
            defaults = {row["name"]: row["default"] for row in core.properties
                        if "default" in row and not row["readonly"]}
            defaults.update(properties)
            if defaults:
                component.configure(**defaults)
        except BaseException:
            core.release(1.0)
            raise
        return component

    def source(self, bits, *, packet=None, repeat=1):
        """Bit packets to push once started: a uint8 array of 0s and 1s (one
        packet, or packets of `packet` bits each), a 2-D array (a packet per
        row), a list of arrays, or any iterator of arrays. repeat=None pushes
        the packets again and again until stopped."""
        self._check_open()
        if repeat is not None and repeat < 0:
            raise ValueError(f"source: repeat {repeat} is below 0")
        packets, iterator = _packets_of(bits, packet)
        source = Source(_core.Source(packets, repeat, iterator))
        self._sources.append(source)
        return source

    def sink(self, capacity=64):
        """A sample input that keeps up to `capacity` packets until taken
        (senders then wait: nothing is dropped)."""
        self._check_open()
        if capacity < 1:
            raise ValueError(f"sink: capacity {capacity} is below 1")
        sink = Sink(_core.Sink(capacity))
        self._sinks.append(sink)
        return sink

    def connect(self, sender, receiver, *, uses=None, provides=None):
        """Connects a uses port of sender to a provides port of receiver: the
        ports named, or the only pair of the same packet type. Returns the
        connection's id."""
        self._check_open()
        outs = [p for p in sender._ports() if p[2] and (uses is None or p[0] == uses)]
        ins = [p for p in receiver._ports() if not p[2] and (provides is None or p[0] == provides)]
        if uses is not None and not outs:
            raise ValueError(f"{_label(sender)} has no uses port {uses!r}")
        if provides is not None and not ins:
            raise ValueError(f"{_label(receiver)} has no provides port {provides!r}")
        pairs = [(o, i) for o in outs for i in ins if o[1] == i[1]]
        if not pairs:
            raise ValueError(f"no uses port of {_label(sender)} takes the packets of a provides "
                             f"port of {_label(receiver)}")
        if len(pairs) > 1:
            names = ", ".join(f"uses={o[0]!r} provides={i[0]!r}" for o, i in pairs)
            raise ValueError(f"several ports match; name them: {names}")
        (out, _, _), (into, _, _) = pairs[0]
        connection_id = f"{self._tag}_c{next(self._counter)}"
        connection = _core.Connection(sender._port(out), receiver._port(into), connection_id)
        self._connections.append(connection)
        return connection_id

    def disconnect_all(self):
        """Undoes every connection this sandbox made."""
        problems = []
        while self._connections:
            connection = self._connections.pop()
            try:
                connection.disconnect()
            except RuntimeError as error:
                problems.append(f"{connection.id}: {error}")
        return problems

    def load(self, sad, *, output=None, frames=0, settings=(), usage_prefix=""):
        """Deploys a waveform (a SAD's name or path) as chainrun does, ready to
        start. Its printers write to `output` (a file; none: nowhere), only the
        first `frames` packets when frames is not 0. settings are chainrun's
        --set texts ("wavemold1.interpol_fac=4"); usage_prefix goes before each
        usage name in the naming service (to share one with other chains)."""
        self._check_open()
        path = _core.find_waveform(str(sad), self._profiles)
        core = _core.load(str(path), self._naming.corbaloc, self._programs,
                          None if output is None else os.path.abspath(output), frames,
                          self._debug_level, usage_prefix, list(settings))
        names = {name[len(usage_prefix):]: name for name in core.original_names}
        waveform = Waveform(core, names)
        self._waveforms.append(waveform)
        return waveform

    def start(self):
        """Starts every component launched here, then every source."""
        for component in self._components:
            component.start()
        for source in self._sources:
            source.start()

    def stop(self):
        for source in self._sources:
            source.stop()
        for component in self._components:
            if not component._core.released:
                component.stop()

    def close(self):
        """Ends everything the sandbox started; done once."""
        if self._closed:
            return
        self._closed = True
        _live.discard(self)
        problems = []
        for source in self._sources:
            source._core.stop()
        for component in self._components:
            if component._core.started and not component._core.released:
                try:
                    component._core.stop()
                except RuntimeError as error:
                    problems.append(str(error))
        problems += self.disconnect_all()
        for waveform in self._waveforms:
            problems.append(waveform._core.close())
        for sink in self._sinks:
            sink._core.close()
        for component in self._components:
            component._core.release(2.0)
        self._naming.close()
        self._components.clear()
        self._sources.clear()
        self._waveforms.clear()
        return [p for p in problems if p]

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
        return False

    def __del__(self):
        if not getattr(self, "_closed", True):
            self.close()


def _label(endpoint):
    if isinstance(endpoint, Component):
        return endpoint.usage_name
    return type(endpoint).__name__.lower()


def _bit_array(value, what):
    array = np.ascontiguousarray(value, dtype=np.uint8)
    if array.ndim != 1:
        raise ValueError(f"source: {what} is not a 1-D array of bits")
    if array.size and array.max() > 1:
        raise ValueError(f"source: {what} holds a value other than 0 or 1")
    return array


def _packets_of(bits, packet):
    """The ready packets, or an iterator to ask for them one at a time."""
    if isinstance(bits, np.ndarray) or (isinstance(bits, (list, tuple)) and bits
                                        and not isinstance(bits[0], (np.ndarray, list, tuple))):
        array = np.ascontiguousarray(bits, dtype=np.uint8)
        if array.ndim == 2:
            return [_bit_array(row, f"row {i}") for i, row in enumerate(array)], None
        array = _bit_array(array, "the array")
        if packet is None:
            return [array], None
        if packet < 1:
            raise ValueError(f"source: packet {packet} is below 1")
        return [array[i:i + packet] for i in range(0, array.size, packet)], None
    if isinstance(bits, (list, tuple)):
        return [_bit_array(p, f"packet {i}") for i, p in enumerate(bits)], None
    return [], iter(bits)


def plot(samples, samples_per_bit=8, **options):
    """Draws the waveform, eye and power spectrum of samples (an array, or a
    list of packets) with matplotlib; returns the figure."""
    from . import plots as _plots
    return _plots.draw(samples, samples_per_bit, **options)


def _close_all():
    for sandbox in list(_live):
        try:
            sandbox.close()
        except Exception:  # at exit nothing is left to report it to
            pass


atexit.register(_close_all)
