#!/usr/bin/env python3
"""Where idle memory goes: programs started in turns, each on new folders of its own, and 10 s
after each start the memory of its process tree read from smaps, per process (the program, the
network process, the web process) and per kind of mapping. Prints per program and process the
median over the rounds of each kind's resident size, its proportional share and its anonymous
part, in MB. Anonymous memory is the figure to compare: the shares of library pages change with
whatever else runs on the machine.

  xvfb-run -a python3 bench/idle-profile.py ROUNDS 'NAME=COMMAND ARGS' ...

In a command, @HOME@ stands for the run's own home folder (the floor takes its data folder as an
argument: 'floor=build/bench/bare_webviews @HOME@/web --one-process').
"""
import os
import re
import shlex
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from collections import defaultdict

IDLE_AFTER = 10.0
ENGINE = ("libwebkit2gtk", "libjavascriptcoregtk")
HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$")


def kind(name, program):
    if name == "":
        return "anonymous"
    if name.startswith("["):
        return name  # [heap], [stack], [vdso], ...
    base = os.path.basename(name)
    if base.startswith(ENGINE):
        return "engine libraries"
    if ".so" in base:
        return "other libraries"
    if "SYSV" in name or name.startswith(("/memfd:", "/dev/shm")):
        return "shared memory"
    if "/fonts/" in name:
        return "fonts"
    if program and base == program:
        return "program file"
    return "other files"


def role(comm):
    if comm.startswith("WebKitWebProces"):
        return "web process"
    if comm.startswith("WebKitNetworkPr"):
        return "network process"
    return "program"


def group_processes(group):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                line = stat.read()
        except OSError:
            continue
        fields = line[line.rfind(")") + 2:].split()
        if int(fields[2]) == group:
            found.append((int(entry), line[line.find("(") + 1:line.rfind(")")]))
    return found


def profile(pid, program):
    """{kind: [rss, pss, anonymous]} in kB of one process."""
    sums = defaultdict(lambda: [0, 0, 0])
    current = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            header = HEADER.match(line)
            if header:
                current = sums[kind(header.group(1).strip(), program)]
            elif line.startswith("Rss:"):
                current[0] += int(line.split()[1])
            elif line.startswith("Pss:"):
                current[1] += int(line.split()[1])
            elif line.startswith("Anonymous:"):
                current[2] += int(line.split()[1])
    return sums


def run_once(command):
    home = tempfile.mkdtemp(prefix="talvex-idle-profile-")
    env = dict(os.environ, HOME=home, WEBKIT_DISABLE_DMABUF_RENDERER="1",
               WEBKIT_DISABLE_COMPOSITING_MODE="1")
    for name, sub in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
        os.makedirs(os.path.join(home, sub), mode=0o700)
        env[name] = os.path.join(home, sub)
    argv = [arg.replace("@HOME@", home) for arg in shlex.split(command)]
    start = time.monotonic()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
    figures = {}
    try:
        time.sleep(max(0.0, IDLE_AFTER - (time.monotonic() - start)))
        for pid, comm in group_processes(child.pid):
            try:
                figures[role(comm)] = profile(pid, os.path.basename(argv[0]))
            except OSError:
                pass
    finally:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        subprocess.run(["rm", "-rf", home], check=False)
    return figures


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    rounds = int(sys.argv[1])
    programs = [spec.split("=", 1) for spec in sys.argv[2:]]
    # runs[name][role][kind] = list of [rss, pss, anonymous] over the rounds
    runs = defaultdict(lambda: defaultdict(lambda: defaultdict(list)))
    for _ in range(rounds):
        for name, command in programs:
            for process, kinds in run_once(command).items():
                totals = [0, 0, 0]
                for what, values in kinds.items():
                    runs[name][process][what].append(values)
                    totals = [a + b for a, b in zip(totals, values)]
                runs[name][process]["(all)"].append(totals)
    with open("/proc/loadavg") as load:
        print(f"{rounds} rounds in turns, load average {' '.join(load.read().split()[:3])}")
    for name, _ in programs:
        print(f"== {name}: MB at {IDLE_AFTER:.0f} s, medians (resident / proportional / anonymous)")
        for process in ("program", "network process", "web process"):
            kinds = runs[name].get(process)
            if not kinds:
                continue
            print(f"  {process}")
            order = sorted(kinds, key=lambda k: -statistics.median(v[0] for v in kinds[k]))
            for what in order:
                values = kinds[what]
                # A kind missing from some rounds counts as zero there.
                values = values + [[0, 0, 0]] * (rounds - len(values))
                rss, pss, anon = (statistics.median(v[i] for v in values) / 1024 for i in range(3))
                if rss >= 0.05 or what == "(all)":
                    print(f"    {what:18s} {rss:7.1f} {pss:7.1f} {anon:7.1f}")


if __name__ == "__main__":
    main()
