#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that the build keeps the layers apart: compiled with the real flags of one of its sources
# (compile_commands.json), each layer reaches the headers of its own folder and the folders below it,
# and an include of any other layer's header fails to build.
# Usage: check-layers.sh BUILD_DIR SOURCE_DIR
set -uo pipefail

build=${1:?BUILD_DIR}
source=${2:?SOURCE_DIR}

exec /usr/bin/python3 - "$build" "$source" <<'PY'
import json, os, shlex, subprocess, sys, tempfile

build, source = sys.argv[1], sys.argv[2]
core = ["common", "storage", "friends", "export", "source"]
# What each layer may include, itself included.
allowed = {
    "common": ["common"],
    "storage": ["common", "storage"],
    "friends": ["common", "storage", "friends"],
    "export": ["common", "storage", "export"],
    "source": ["common", "storage", "source"],
    "desktop": ["desktop"],
    "cli": core + ["cli"],
    "app": core + ["desktop", "app"],
    "browser": core + ["desktop", "browser"],
}
layers = list(allowed)
src = os.path.join(source, "src")

def header_of(layer):
    return sorted(n for n in os.listdir(os.path.join(src, layer)) if n.endswith(".h"))[0]

commands = {}
with open(os.path.join(build, "compile_commands.json")) as f:
    for entry in json.load(f):
        rel = os.path.relpath(os.path.realpath(entry["file"]), os.path.realpath(src))
        layer = rel.split(os.sep)[0]
        if layer in allowed and not rel.endswith("main.cpp") and layer not in commands:
            commands[layer] = entry

failures = 0
def fail(text):
    global failures
    failures += 1
    print("FAIL: " + text, file=sys.stderr)

with tempfile.TemporaryDirectory() as work:
    for layer in layers:
        if layer not in commands:
            fail(f"no source of {layer}/ in compile_commands.json")
            continue
        entry = commands[layer]
        args = entry.get("arguments") or shlex.split(entry["command"])
        # Drop the output and the source; compile the probe for syntax only.
        kept, skip = [], False
        for a in args:
            if skip:
                skip = False
                continue
            if a in ("-o", "-c"):
                skip = a == "-o"
                continue
            if a == entry["file"] or os.path.realpath(a) == os.path.realpath(entry["file"]):
                continue
            kept.append(a)
        for other in layers:
            probe = os.path.join(work, f"{layer}-{other}.cpp")
            with open(probe, "w") as f:
                f.write(f'#include "{other}/{header_of(other)}"\n')
            run = subprocess.run(kept + ["-fsyntax-only", probe], cwd=entry["directory"],
                                 capture_output=True, text=True)
            if other in allowed[layer]:
                if run.returncode != 0:
                    fail(f"{layer}/ cannot include {other}/{header_of(other)}:\n{run.stderr[:2000]}")
            elif run.returncode == 0:
                fail(f"{layer}/ can include {other}/{header_of(other)}, a layer it must not see")
            elif "No such file or directory" not in run.stderr:
                fail(f"{layer}/ including {other}/ failed for another reason:\n{run.stderr[:2000]}")

print(f"{len(layers)} layers checked, {failures} failures")
sys.exit(1 if failures else 0)
PY
