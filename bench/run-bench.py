#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Times varnel-cli export against the tools users would pick instead, on the same databases,
and varnel-cli ls, friends and check on databases of 10,000 and 100,000 entries.

Export: for each database (see make-databases.py) and each round, every tool runs once, in turn,
on a warm page cache and into an empty folder, after a `sync`, under /usr/bin/time (wall-clock
seconds, user and system seconds, peak resident memory). The database and the source tree are
first dropped from the page cache and read back, so that both are cached as a file read from the
disk is (a file still cached as its writer left it can copy at half the speed). Reported: medians
over the rounds, the ratio to `cp -r` of the source tree (same files and bytes: the practical
limit), to `cp -r` followed by `sync` and to the libgsf driver (gsf-export.c, built here), and the
peak memory. The export syncs the target's file system before it reports, so `cp -r + sync` is its
peer; `export --no-sync` (where varnel-cli has it) leaves its files to the system as `cp -r`, the
libgsf driver and 7zz do, so those are its peers. With a varnel-cli that has `export --manifest`,
the export with the manifest is timed too (without the final sync where it can), beside
`sha256sum` of the source tree's files (hashing the same bytes alone), both in MB/s and in MB per
CPU second.

Scale: `varnel-cli ls`, `friends` and (when there is one) `check` on scale-10k and scale-100k,
each run --rounds times: median seconds, peak memory, and the growth from 10,000 to 100,000.

    /usr/bin/python3 bench/run-bench.py [--build build] [--rounds 5] [--work /tmp/varnel-bench]
                                        [--skip olefile] [--only few-large]
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EXPORT_DATABASES = ("many-small", "few-large", "few-large-v4")
SCALE_DATABASES = ("scale-10k", "scale-100k")
sys.path.insert(0, HERE)
make_databases = __import__("make-databases")


def build_gsf_driver(work):
    exe = os.path.join(work, "gsf-export")
    source = os.path.join(HERE, "gsf-export.c")
    if os.path.exists(exe) and os.path.getmtime(exe) > os.path.getmtime(source):
        return exe
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "libgsf-1"], check=True, capture_output=True,
                           text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", exe, source] + flags, check=True)
    return exe


def has_option(cli, args, option):
    run = subprocess.run([cli] + args + ["--help"], capture_output=True, text=True)
    return option in run.stdout


def export_tools(cli, gsf, db_dir, db, tree, out, manifest, no_sync):
    tools = {
        "varnel-cli export": [cli, "export", db_dir, out],
        "cp -r": ["cp", "-r", tree, os.path.join(out, "tree")],
        # The export ends with a sync of the target's file system, so its honest peer syncs too.
        "cp -r + sync": ["sh", "-c", f"cp -r '{tree}' '{os.path.join(out, 'tree')}' && sync"],
        "libgsf driver": [gsf, db, out],
        "7zz x": ["7zz", "x", "-y", "-bso0", "-bsp0", "-o" + os.path.join(out, "7z"), db],
        "olefile": ["/usr/bin/python3", os.path.join(HERE, "olefile-export.py"), db, os.path.join(out, "ole")],
    }
    if no_sync:
        tools["varnel-cli export --no-sync"] = [cli, "export", "--no-sync", db_dir, out]
    if manifest:
        tools["varnel-cli export --manifest"] = [cli, "export", "--manifest", os.path.join(out, "manifest.txt")] + \
                                                (["--no-sync"] if no_sync else []) + [db_dir, out]
        tools["sha256sum of the tree"] = ["sh", "-c", f"find '{tree}' -type f -print0 | xargs -0 sha256sum"]
    return tools


def timed(argv, out, fresh=True):
    if fresh:
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        subprocess.run(["sync"], check=True)
    timefile = out.rstrip("/") + ".time"
    run = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", timefile] + argv,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed ({run.returncode}):\n{run.stderr}")
    with open(timefile) as f:
        seconds, user, system, kib = f.read().split()[-4:]
    return float(seconds), float(user), int(kib), float(system)


def cache_as_read(paths):
    """Drops the files from the page cache and reads them back, as a first read from the disk would."""
    for path in paths:
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fdatasync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            while os.read(fd, 1 << 20):
                pass
        finally:
            os.close(fd)


def digest_by_name(root):
    """name -> sha256 of every file below root (names are unique in the benchmark's databases)."""
    result = {}
    for folder, _, files in os.walk(root):
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                result[name] = hashlib.sha256(f.read()).hexdigest()
    return result


def tree_bytes(tree):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(tree) for f in files)


def export_bench(args, cli, gsf, manifest, no_sync, name):
    work = args.work
    db = make_databases.database_path(work, name)
    db_dir = os.path.dirname(db)
    tree = make_databases.tree_of_database(work, name)
    out = os.path.join(work, "out")
    runs = {t: argv for t, argv in export_tools(cli, gsf, db_dir, db, tree, out, manifest, no_sync).items()
            if t not in args.skip}
    cache_as_read([db] + [os.path.join(d, f) for d, _, files in os.walk(tree) for f in files])
    results = {tool: [] for tool in runs}
    for _ in range(args.rounds):
        for tool, argv in runs.items():
            results[tool].append(timed(argv, out))
    # The export, and the libgsf driver, hold exactly the source tree's files and bytes.
    expected = digest_by_name(tree)
    checked = [("varnel-cli export", name), ("libgsf driver", "")]
    if no_sync:
        checked.append(("varnel-cli export --no-sync", name))
    for tool, sub in checked:
        timed(runs[tool], out)
        if digest_by_name(os.path.join(out, sub)) != expected:
            sys.exit(f"{name}: {tool} differs from the source tree")
    shutil.rmtree(out, ignore_errors=True)

    size = os.path.getsize(db)
    cp = statistics.median(s for s, _, _, _ in results["cp -r"])
    cp_sync = statistics.median(s for s, _, _, _ in results.get("cp -r + sync", results["cp -r"]))
    gsf_s = statistics.median(s for s, _, _, _ in results["libgsf driver"])
    print(f"\n{name} ({size / 2**20:.0f} MiB database, {tree_bytes(tree) / 1e6:.0f} MB of streams)\n")
    print("| tool | median s | user s | user+sys s | × cp -r | × cp -r + sync | × libgsf | peak memory MiB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for tool, samples in results.items():
        seconds = statistics.median(s for s, _, _, _ in samples)
        user = statistics.median(u for _, u, _, _ in samples)
        cpu = statistics.median(u + y for _, u, _, y in samples)
        peak = max(k for _, _, k, _ in samples) / 1024
        print(f"| {tool} | {seconds:.3f} | {user:.3f} | {cpu:.3f} | {seconds / cp:.2f} | {seconds / cp_sync:.2f} | "
              f"{seconds / gsf_s:.2f} | {peak:.1f} |")
    if manifest and "varnel-cli export --manifest" in results:
        mb = tree_bytes(tree) / 1e6
        print()
        for tool in ("varnel-cli export --manifest", "sha256sum of the tree"):
            seconds = statistics.median(s for s, _, _, _ in results[tool])
            cpu = statistics.median(u + y for _, u, _, y in results[tool])
            print(f"- {tool}: {mb / seconds:.0f} MB/s ({mb / max(cpu, 1e-3):.0f} MB per CPU second)")


def scale_bench(args, cli, check):
    work = args.work
    commands = {
        "ls": lambda db: [cli, "ls", db],
        "friends": lambda db: [cli, "friends", os.path.dirname(db)],
    }
    if check:
        commands["check"] = lambda db: [cli, "check", db]
    figures = {}
    print("\nScale (storages of 100 streams each, plus friends.v2k)\n")
    print("| command | entries | median s | peak memory MiB |")
    print("|---|---:|---:|---:|")
    for name in SCALE_DATABASES:
        db = make_databases.database_path(work, name)
        entries = sum(1 for _ in subprocess.run([cli, "ls", db], capture_output=True, text=True).stdout.splitlines())
        for command, argv in commands.items():
            samples = [timed(argv(db), os.path.join(work, "scale-out"), fresh=False) for _ in range(args.rounds)]
            seconds = statistics.median(s for s, _, _, _ in samples)
            peak = max(k for _, _, k, _ in samples) / 1024
            figures[(command, name)] = (entries, seconds, peak)
            print(f"| {command} | {entries:,} | {seconds:.3f} | {peak:.1f} |")
    small, large = SCALE_DATABASES
    print("\nGrowth from the small to the large database (entries × "
          f"{figures[('ls', large)][0] / figures[('ls', small)][0]:.1f}):\n")
    for command in commands:
        a, b = figures[(command, small)], figures[(command, large)]
        print(f"- {command}: time × {b[1] / max(a[1], 1e-3):.1f}, peak memory × {b[2] / a[2]:.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work", default="/tmp/varnel-bench")
    parser.add_argument("--skip", action="append", default=[], help="leave out a tool (by its name in the table)")
    parser.add_argument("--only", action="append", default=[], help="run only this database (by name)")
    args = parser.parse_args()
    cli = os.path.abspath(os.path.join(args.build, "bin", "varnel-cli"))
    os.makedirs(args.work, exist_ok=True)
    wanted = args.only or list(EXPORT_DATABASES + SCALE_DATABASES)
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make-databases.py"), args.work] + wanted, check=True)
    gsf = build_gsf_driver(args.work)
    manifest = has_option(cli, ["export"], "--manifest")
    no_sync = has_option(cli, ["export"], "--no-sync")
    check = has_option(cli, [], "check")

    print(f"rounds: {args.rounds}; CPUs: {os.cpu_count()}; {os.uname().sysname} {os.uname().release}")
    for name in EXPORT_DATABASES:
        if name in wanted:
            export_bench(args, cli, gsf, manifest, no_sync, name)
    if all(name in wanted for name in SCALE_DATABASES):
        scale_bench(args, cli, check)


if __name__ == "__main__":
    main()
