"""The resident scan engines that still run: the processes named as SCAN names the engine it
hands over, found in /proc, zombies left out. The tests pick their own run's engines by a
variable of the environment the engine was started with."""

import os

ENGINE_NAME = "SCAN engine"


def live_engines(belongs):
    """The process ids of the live engines whose environment entries (a list of bytes, each
    NAME=value) belongs() accepts."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() != ENGINE_NAME:
                    continue
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if belongs(f.read().split(b"\0")):
                    found.append(int(pid))
        except OSError:
            continue
    return found
