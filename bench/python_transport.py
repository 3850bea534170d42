"""The sandbox's side of the Python transport rows (bench/python_rows.cpp).

    python3 python_transport.py NAMING CORE COMMAND_FD PEER_IOR

Runs on CPU CORE. Prints the IOR of a sandbox sink on its first line, then
answers each command read from COMMAND_FD with one line:
    push N   a sandbox source pushes the bit frame N times to PEER_IOR: "pushed SECONDS"
    take N   N sample packets are taken from the sink, 16 at a time: "took"
"""

import os
import sys
import time

import numpy as np

import scachain
from scachain import _core

FRAME = np.concatenate([np.ones(4992, dtype=np.uint8), np.zeros(68, dtype=np.uint8)])
CHAR_PORT = "IDL:standardInterfaces/realChar:1.0"


class Peer:
    """The benchmark's provides port of bit packets, as a sandbox endpoint."""

    def __init__(self, ior):
        self._ref = _core.ObjectRef.from_string(ior)

    def _ports(self):
        return [("in", CHAR_PORT, False)]

    def _port(self, name):
        return self._ref


def main():
    naming, core, command_fd, peer_ior = sys.argv[1:5]
    os.sched_setaffinity(0, {int(core)})
    commands = os.fdopen(int(command_fd))
    with scachain.Sandbox(naming) as sb:
        peer = Peer(peer_ior)
        sink = sb.sink()
        print(sink._port("in").ior, flush=True)
        for command in commands:
            verb, count = command.split()
            count = int(count)
            if verb == "push":
                source = sb.source(FRAME, repeat=count)
                sb.connect(source, peer)
                started = time.perf_counter()
                source.start()
                source.wait()
                print(f"pushed {time.perf_counter() - started:.9f}", flush=True)
                sb.disconnect_all()
            elif verb == "take":
                left = count
                while left:
                    batch = min(left, 16)
                    sink.wait_packets(batch, timeout=60)
                    left -= batch
                print("took", flush=True)


if __name__ == "__main__":
    main()
