#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Times varnel-cli export against the tools users would pick instead, on the same databases.

For each database (see make-databases.py) and each round, every tool runs once, in turn, on a
warm page cache and into an empty folder, after a `sync`, under /usr/bin/time (wall-clock
seconds and peak resident memory). Reported: medians over the rounds, the ratio to `cp -r` of
the source tree (same files and bytes: the practical limit), and peak memory.

    /usr/bin/python3 bench/run-bench.py [--build build] [--rounds 3] [--work /tmp/varnel-bench] [--skip olefile]
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATABASES = ("many-small", "few-large")


def tools(cli, db_dir, db, tree, out):
    return {
        "varnel-cli export": [cli, "export", db_dir, out],
        "cp -r": ["cp", "-r", tree, os.path.join(out, "tree")],
        "7zz x": ["7zz", "x", "-y", "-bso0", "-bsp0", "-o" + os.path.join(out, "7z"), db],
        "olefile": ["/usr/bin/python3", os.path.join(HERE, "olefile-export.py"), db, os.path.join(out, "ole")],
    }


def timed(argv, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    subprocess.run(["sync"], check=True)
    timefile = out + ".time"
    run = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", timefile] + argv,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed ({run.returncode}):\n{run.stderr}")
    with open(timefile) as f:
        seconds, kib = f.read().split()[-2:]
    return float(seconds), int(kib)


def digest_by_name(root):
    """name -> sha256 of every file below root (names are unique in the benchmark's databases)."""
    result = {}
    for folder, _, files in os.walk(root):
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                result[name] = hashlib.sha256(f.read()).hexdigest()
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--work", default="/tmp/varnel-bench")
    parser.add_argument("--skip", action="append", default=[], help="leave out a tool (by its name in the table)")
    args = parser.parse_args()
    cli = os.path.abspath(os.path.join(args.build, "bin", "varnel-cli"))
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make-databases.py"), args.work], check=True)
    out = os.path.join(args.work, "out")

    print(f"rounds: {args.rounds}; CPUs: {os.cpu_count()}; {os.uname().sysname} {os.uname().release}")
    for name in DATABASES:
        db_dir = os.path.join(args.work, name, "oicq", name)
        db = os.path.join(db_dir, "user.db")
        tree = os.path.join(args.work, name, "tree")
        runs = {t: argv for t, argv in tools(cli, db_dir, db, tree, out).items() if t not in args.skip}
        results = {tool: [] for tool in runs}
        for _ in range(args.rounds):
            for tool, argv in runs.items():
                results[tool].append(timed(argv, out))
        # The export holds exactly the source tree's files and bytes.
        timed(runs["varnel-cli export"], out)
        if digest_by_name(os.path.join(out, name)) != digest_by_name(tree):
            sys.exit(f"{name}: the export differs from the source tree")
        shutil.rmtree(out, ignore_errors=True)

        size = os.path.getsize(db)
        cp = statistics.median(s for s, _ in results["cp -r"])
        print(f"\n{name} ({size / 2**20:.0f} MiB database)\n")
        print("| tool | median s | × cp -r | peak memory MiB |")
        print("|---|---:|---:|---:|")
        for tool, samples in results.items():
            seconds = statistics.median(s for s, _ in samples)
            peak = max(k for _, k in samples) / 1024
            print(f"| {tool} | {seconds:.2f} | {seconds / cp:.2f} | {peak:.1f} |")


if __name__ == "__main__":
    main()
