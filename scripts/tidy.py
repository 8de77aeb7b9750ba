#!/usr/bin/env python3
"""clang-tidy's checks (.clang-tidy) over every tracked .cc file that a build compiles.

Usage: tidy.py <build folder> <jobs> [file or folder...]   (only those files, or the files
under those folders, of the checkout)

Reads the build's compile_commands.json and runs one clang-tidy per file with the build's own
flags, <jobs> at a time, the largest files first so that no long one starts last. Prints each
finding as its file is done (one in a project header once, under the header's name), then one
line "clang-tidy findings in: <file>" for each file that has one; exits 1 when there are any.

A file found clean is remembered (in $XDG_CACHE_HOME/talvex/tidy, else ~/.cache/talvex/tidy)
under a digest of everything its result depends on: clang-tidy's version, the .clang-tidy
files, the file's compile command and its preprocessed text (the file and every header it
includes), with the checkout's own path taken out so that other checkouts of the same code
share the entries. A run checks again only the files whose digest is not there. Entries unused
for two weeks are dropped.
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


def check(root, build, cache, settings, entry):
    """Returns (file, output, clean) for one compile_commands entry."""
    source = entry["file"]
    key = None
    pre = subprocess.run(preprocess_command(entry), cwd=entry["directory"],
                         capture_output=True)
    if pre.returncode == 0:
        digest = hashlib.sha256(settings.encode())
        digest.update(json.dumps(entry, sort_keys=True).replace(root, "<root>").encode())
        digest.update(pre.stdout.replace(root.encode(), b"<root>"))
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
    if len(sys.argv) > 3:
        wanted = [os.path.abspath(os.path.join(root, name)) for name in sys.argv[3:]]

        def chosen(path):
            return any(path == w or path.startswith(w + os.sep) for w in wanted)
        entries = [e for e in entries if chosen(os.path.normpath(e["file"]))]
    if not entries:
        print(f"clang-tidy: no tracked sources in {build}/compile_commands.json")
        return 1
    entries.sort(key=lambda e: -os.path.getsize(e["file"]))
    cache_home = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
    cache = os.path.join(cache_home, "talvex", "tidy")
    os.makedirs(cache, exist_ok=True)
    settings = settings_digest(root)

    # Findings print as each file finishes; a header's, once.
    prefix = root + "/"
    shown = set()
    named = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        runs = [pool.submit(check, root, build, cache, settings, e) for e in entries]
        for run in concurrent.futures.as_completed(runs):
            source, output, clean = run.result()
            if clean:
                continue
            lines = output.splitlines()
            found = [m for m in map(FINDING.match, lines) if m]
            if not found:
                print(f"{source}: clang-tidy failed\n{output}".replace(prefix, ""), flush=True)
                named.add(source)
                continue
            for line in lines:
                if FINDING.match(line) and line not in shown:
                    shown.add(line)
                    print(line.replace(prefix, ""), flush=True)
            named.update(m.group(1) for m in found)

    # Entries unused for two weeks go (each run touches those it used).
    for name in os.listdir(cache):
        path = os.path.join(cache, name)
        try:
            if os.path.getmtime(path) < time.time() - 14 * 24 * 3600:
                os.remove(path)
        except OSError:
            pass  # another run dropped it first

    for name in sorted(named):
        print("clang-tidy findings in: " + name.replace(prefix, ""))
    return 1 if named else 0


if __name__ == "__main__":
    sys.exit(main())
