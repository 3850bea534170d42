"""Shared pieces of the sandbox tests: a sandbox on the suite's naming
service (SCA_TEST_NAMING) when one is given, else on a private one, and a
look at which processes are still alive."""

import os
import pathlib

import pytest

scachain = pytest.importorskip("scachain")

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]


def shared_naming():
    return os.environ.get("SCA_TEST_NAMING") or None


@pytest.fixture
def sandbox():
    with scachain.Sandbox(shared_naming()) as sb:
        yield sb


def alive(pid):
    """The process runs (a zombie counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def children_of(pid):
    """The processes whose parent is pid."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        if int(fields[1]) == pid and fields[0] != "Z":
            found.append(int(entry.name))
    return found
