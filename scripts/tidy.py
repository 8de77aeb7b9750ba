#!/usr/bin/env python3
"""clang-tidy's checks (.clang-tidy) over every tracked .cc file that a build compiles.

Usage: tidy.py <build folder> <jobs>

Reads the build's compile_commands.json and runs one clang-tidy per file with the build's own
flags, <jobs> at a time, the largest files first so that no long one starts last. A finding in a
project header shows once, under the header's name. Prints the findings and one line
"clang-tidy findings in: <file>" for each file that has one; exits 1 when there are any.

A file found clean is remembered in <build>/tidy-cache under a digest of everything its result
depends on: clang-tidy's version, the .clang-tidy files, the file's compile command and its
preprocessed text (the file and every header it includes). The next run checks again only the
files whose digest changed.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time

FINDING = re.compile(r"^(/[^ :]+):\d+:\d+: (warning|error): ")


def tracked_sources(root):
    out = subprocess.run(["git", "ls-files", "-z", "--", "*.cc"], cwd=root, check=True,
                         capture_output=True).stdout
    return {os.path.join(root, name) for name in out.decode().split("\0") if name}


def preprocess_command(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg == "-o":
            skip = True
            continue
        out.append("-E" if arg == "-c" else arg)
    return out


def settings_digest(root):
    digest = hashlib.sha256()
    digest.update(subprocess.run(["clang-tidy", "--version"], check=True,
                                 capture_output=True).stdout)
    names = subprocess.run(["git", "ls-files", "-z", "--", ".clang-tidy", "*/.clang-tidy"],
                           cwd=root, check=True, capture_output=True).stdout.decode()
    for name in sorted(n for n in names.split("\0") if n):
        digest.update(name.encode())
        with open(os.path.join(root, name), "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()


def check(build, cache, settings, entry):
    """Returns (file, output, clean) for one compile_commands entry."""
    source = entry["file"]
    key = None
    pre = subprocess.run(preprocess_command(entry), cwd=entry["directory"],
                         capture_output=True)
    if pre.returncode == 0:
        digest = hashlib.sha256(settings.encode())
        digest.update(json.dumps(entry, sort_keys=True).encode())
        digest.update(pre.stdout)
        key = os.path.join(cache, digest.hexdigest())
        if os.path.exists(key):
            os.utime(key)
            return source, "", True
    run = subprocess.run(["clang-tidy", "-p", build, "--quiet", source], capture_output=True)
    output = run.stdout.decode(errors="replace")
    clean = run.returncode == 0 and not any(FINDING.match(line) for line in output.splitlines())
    if not clean and not output.strip():
        output = run.stderr.decode(errors="replace")
    if clean and key:
        open(key, "w").close()
    return source, output, clean


def main():
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2])
    root = subprocess.run(["git", "rev-parse", "--show-toplevel"], check=True,
                          capture_output=True, text=True).stdout.strip()
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    tracked = tracked_sources(root)
    entries = [e for e in entries if os.path.normpath(e["file"]) in tracked]
    if not entries:
        print(f"clang-tidy: no tracked sources in {build}/compile_commands.json")
        return 1
    entries.sort(key=lambda e: -os.path.getsize(e["file"]))
    cache = os.path.join(build, "tidy-cache")
    os.makedirs(cache, exist_ok=True)
    settings = settings_digest(root)
    before = set(os.listdir(cache))
    start = time.time() - 1

    findings = []
    named = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, output, clean in pool.map(lambda e: check(build, cache, settings, e), entries):
            if clean:
                continue
            lines = output.splitlines()
            found = [m for m in map(FINDING.match, lines) if m]
            if not found:
                findings.append(f"{source}: clang-tidy failed\n{output}")
                named.add(source)
                continue
            for line in lines:
                if FINDING.match(line):
                    findings.append(line)
            named.update(m.group(1) for m in found)

    # Forget the digests this run did not use (it touched or wrote every one it did).
    for name in before:
        path = os.path.join(cache, name)
        if os.path.getmtime(path) < start:
            os.remove(path)

    prefix = root + "/"
    for line in sorted(set(findings)):
        print(line.replace(prefix, ""))
    for name in sorted(named):
        print("clang-tidy findings in: " + name.replace(prefix, ""))
    return 1 if named else 0


if __name__ == "__main__":
    sys.exit(main())
