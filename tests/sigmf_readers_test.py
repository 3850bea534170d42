#!/usr/bin/python3
"""A recording made by chainrun --record, read back by the tools SDR engineers
read SigMF data with: numpy's fromfile, and GNU Radio's file source in a
flowgraph. Both must give exactly the samples the printer printed.

Exit status 77 when the reader asked for is not installed here."""
import argparse
import json
import os
import subprocess
import sys
import tempfile


def printed_values(path):
    values = []
    with open(path) as lines:
        for line in lines:
            if line.startswith("Symbol "):
                values.append(int(line.split(": ", 1)[1]))
    return values


def record(bin_dir, sad, folder):
    """Three frames back to back, printed to a file and recorded beside it."""
    samples = os.path.join(folder, "samples.txt")
    recorded = os.path.join(folder, "recorded")
    # chainrun's own naming service: the shipped usage names stay private to this run.
    run = subprocess.run(
        [os.path.join(bin_dir, "chainrun"), "--frames", "3", "--set", "bitfeed1.delay=0",
         "--output", samples, "--record", recorded, "--rate", "1000000", sad],
        capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        sys.exit("chainrun failed: " + run.stderr)
    return printed_values(samples), os.path.join(recorded, "bitchain")


def read_with_numpy(stem):
    import numpy
    return numpy.fromfile(stem + ".sigmf-data", dtype="<i2").tolist()


def read_with_gnuradio(stem):
    from gnuradio import blocks, gr
    flowgraph = gr.top_block()
    source = blocks.file_source(gr.sizeof_short, stem + ".sigmf-data", False)
    sink = blocks.vector_sink_s()
    flowgraph.connect(source, sink)
    flowgraph.run()
    return list(sink.data())


READERS = {"numpy": ("numpy", read_with_numpy), "gnuradio": ("gnuradio", read_with_gnuradio)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--sad", required=True)
    parser.add_argument("--reader", choices=sorted(READERS), required=True)
    args = parser.parse_args()
    module, read = READERS[args.reader]
    try:
        __import__(module)
    except ImportError as missing:
        print(f"skipped: {missing} (install the Debian package python3-{module})")
        return 77
    with tempfile.TemporaryDirectory() as folder:
        printed, stem = record(args.bin, args.sad, folder)
        with open(stem + ".sigmf-meta") as meta_file:
            meta = json.load(meta_file)
        annotated = sum(a["core:sample_count"] for a in meta["annotations"])
        read_back = read(stem)
        failures = []
        if len(printed) != 3 * 40480:
            failures.append(f"{len(printed)} samples printed, not 3 frames' 121440")
        if annotated != len(read_back):
            failures.append(f"annotations cover {annotated} samples, {args.reader} read {len(read_back)}")
        if read_back != printed:
            first = next((i for i, (a, b) in enumerate(zip(read_back, printed)) if a != b),
                         min(len(read_back), len(printed)))
            failures.append(f"{args.reader} differs from the printed samples at sample {first}")
        if meta["global"].get("core:sample_rate") != 1000000:
            failures.append("core:sample_rate is not the --rate given")
        for failure in failures:
            print("FAIL: " + failure)
        if failures:
            return 1
        print(f"{args.reader} read the {len(read_back)} printed samples back")
        return 0


if __name__ == "__main__":
    sys.exit(main())
