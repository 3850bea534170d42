#!/usr/bin/env python3
"""Compares two tables written by `make bench`: for every row both have, is the
second run's median inside the spread the first run printed, and the other way
round? Prints one line per row that is not, and a count.

    bench/compare_results.py FIRST.md SECOND.md

The figure compared is the ratio where a row has one with a spread (the
ratios are what the table asks to compare between runs), else the measured
value with its spread. A sweep's row is matched whichever factor it found
worst."""
import re
import sys

# A number with an optional k, M or G, and a spread "(LOW–HIGH)".
NUMBER = r"(-?[0-9]+(?:\.[0-9]+)?) ?([kMG]?)"
SPREAD = re.compile(r"\(" + NUMBER + r"[^0-9–]*–" + NUMBER + r"[^)]*\)")
SCALE = {"": 1.0, "k": 1e3, "M": 1e6, "G": 1e9}


def value(number, prefix):
    return float(number) * SCALE[prefix]


def figure(cell, last):
    """(median, low, high) of a cell: its first number (a ratio cell) or its
    last number before the spread (a measured cell, which may give a count
    and a rate), or None without a spread."""
    spread = SPREAD.search(cell)
    if not spread:
        return None
    numbers = re.findall(NUMBER, cell[: spread.start()])
    if not numbers:
        return None
    median = value(*(numbers[-1] if last else numbers[0]))
    low, high = value(*spread.groups()[0:2]), value(*spread.groups()[2:4])
    return median, low, high


def rows(path):
    table = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if len(cells) < 6 or not cells[0] or cells[0] in ("row", "---"):
                continue
            found = figure(cells[3], last=False) or figure(cells[1], last=True)
            if found:
                # A sweep's row names the factor it found worst, which may differ.
                table[re.sub(r" \(at [0-9]+\)", "", cells[0])] = found
    return table


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: compare_results.py FIRST.md SECOND.md")
    first, second = rows(sys.argv[1]), rows(sys.argv[2])
    shared = [name for name in first if name in second]
    outside = later_outside = 0
    for name in shared:
        (m1, lo1, hi1), (m2, lo2, hi2) = first[name], second[name]
        if not lo1 <= m2 <= hi1:
            later_outside += 1
        if not (lo1 <= m2 <= hi1 and lo2 <= m1 <= hi2):
            outside += 1
            print(f"{name}: {m1:g} ({lo1:g}-{hi1:g}) then {m2:g} ({lo2:g}-{hi2:g})")
    print(f"{len(shared) - later_outside} of {len(shared)} rows: the second median inside the first spread")
    print(f"{len(shared) - outside} of {len(shared)} rows: each run's median inside the other's spread")


if __name__ == "__main__":
    main()
