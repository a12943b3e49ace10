#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/*) and the
regression inputs (tests/fuzz/regressions/*).

The worked example (caller, door byte 66, extension file, settings) is read
from the kExample... constants of tests/support/node.h, the one home of the
test nodes.

Run it from anywhere; it rewrites the files it owns and leaves others alone.
"""
import pathlib
import re
import struct

HERE = pathlib.Path(__file__).resolve().parent
NODE_H = (HERE.parent / "support" / "node.h").read_text()


def literal(text):
    """The bytes of a C++ string or character literal's body."""
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


def constant(name, quote='"'):
    found = re.search(r"\b%s = %s((?:[^%s\\]|\\.)*)%s;" % (name, quote, quote, quote),
                      NODE_H)
    if not found:
        raise SystemExit("make_seeds.py: no %s in tests/support/node.h" % name)
    return literal(found.group(1))


def constant_list(name):
    found = re.search(r"\b%s = \{(.*?)\};" % name, NODE_H, re.S)
    if not found:
        raise SystemExit("make_seeds.py: no %s in tests/support/node.h" % name)
    return [literal(s) for s in re.findall(r'"((?:[^"\\]|\\.)*)"', found.group(1))]


SETTINGS = constant_list("kExampleSettings")
DAT = constant("kExtension")


def settings(lines, end=b"\r\n"):
    return b"".join(line + end for line in lines)


def door(first=constant("kExampleFirstName"),
         password=constant("kExamplePassword"),
         full=constant("kExampleFullName"),
         byte66=constant("kExampleDoorByte", "'")):
    """As DoorRecord in tests/support/node.h."""
    record = bytearray(b" " * 129)
    record[25:25 + len(first[:15])] = first[:15]
    record[40:40 + len(password[:12])] = password[:12]
    record[84:84 + len(full[:25])] = full[:25]
    record[66:67] = byte66
    return bytes(record)

LINE_READER = {
    "crlf": settings(SETTINGS),
    "lf_only": b"A\nB\n\nC",
    "cr_only": b"A\rB\r\r",
    "lf_then_cr": b"A\n\r\nB\r\n\n\n\rC\r",
    "ctrl_z": b"A\r\nB\x1aC\r\n",
    "nul": b"A\x00B\r\n\x00\r\n\n\x00\rX",
    "cr_nul_lf": b"A\r\x00\nB",
    "empty": b"",
    "line_32766": b"m" * 32766 + b"\r\n",
    "line_32767": b"m" * 32767 + b"\r\n",
}

KINDS = {"none": 0, "refuse": 1, "sharing": 2, "lock": 3, "short": 4,
         "hardware": 5, "nohandles": 6}


def run_input(files, kind="none", n=0, fails=0, critical=7, disk=0):
    """files: four byte strings or None (missing), in the order PCBOARD.SYS,
    VELTA.DAT, VELTA.SET, VELTA.BAT."""
    present = sum(1 << i for i, f in enumerate(files) if f is not None)
    header = bytes([KINDS[kind], n, fails, critical, disk, present])
    header += b"".join(struct.pack("<H", len(f or b"")) for f in files)
    return header + b"".join(f or b"" for f in files)


NODE = [door(), DAT, settings(SETTINGS), b"old batch file\r\n"]
LONG = [door(), DAT, settings([bytes([c]) * 300 for c in b"12345678"]),
        b"REM old\r\n" * 100]

RUN = {
    "node": run_input(NODE),
    "node_no_batch": run_input(NODE[:3] + [None]),
    "nothing_there": run_input([None, None, None, None]),
    "short_door_lf_settings": run_input(
        [door()[:60], DAT[:10], settings(SETTINGS, b"\n") + b"\r", None]),
    "caller_check": run_input([door(password=b"a|b")] + NODE[1:]),
    "seven_lines": run_input(NODE[:2] + [settings(SETTINGS[:7])] + NODE[3:]),
    "ctrl_z_nul_settings": run_input(
        NODE[:2] + [settings(SETTINGS[:4]) + b"\x00X\r\x1aY"] + NODE[3:]),
    "long_lines": run_input(LONG),
    "refuse_door_write": run_input(NODE, "refuse", 16, 0),
    "short_write": run_input(LONG, "short", 2, 0),
    "hardware_persistent": run_input(NODE, "hardware", 20, 4, 2),
    "nohandles_create": run_input(NODE[:3] + [None], "nohandles", 6, 0),
    "small_disk": run_input(LONG, disk=200),
    # N 0 with a fault kind: every N in turn.
    "sweep_sharing": run_input(NODE, "sharing", 0, 0),
    "sweep_hardware_persistent": run_input(NODE[:3] + [None], "hardware", 0, 4, 6),
}


# Inputs that found a product bug: run once by scripts/fuzz.sh before fuzzing.
REGRESSIONS = {
    # The 29th counted call is the write that cuts the old VELTA.BAT before
    # the first 512-byte write-out; when it is refused, the end of the run
    # still writes that block over the uncut old file.
    "batch_block_over_uncut_file": run_input(LONG, "refuse", 29, 0),
}


def write(target, seeds, kind="corpus"):
    folder = HERE / kind / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


write("line_reader", LINE_READER)
write("run", RUN)
write("run", REGRESSIONS, "regressions")
