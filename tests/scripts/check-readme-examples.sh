#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the README's examples and the man pages' command examples as a reader would meet them, so that
# they cannot drift from what the programs do.
#
# The README's convention: a fenced block whose lines start with "$ " is a transcript. Each "$ " line
# (with lines after a trailing "\" joined to it) is run by bash, in a folder of its own for each
# block that holds the sample as `make samples` makes it (samples/Oicq) and the disk image and
# archive the examples name (old-disk.dd, a FAT image, and backup.zip, made below from the sample);
# the lines after it, up to the next "$ ", are what it prints, standard output and error together,
# and must be exactly that; it must end with status 0. A transcript that cannot run here (it builds
# the project, installs packages or opens a window) has `<!-- not run: REASON -->` on the line before
# its opening fence and is listed as not run. Blocks without "$ " prompts (synopses, formats,
# recipes on the reader's own files) are not examples of output and are listed as not run too.
#
# The man pages: each docs/NAME.1.in is made into a page as the build makes it and rendered by man;
# a path with a space in its examples ("/Program Files/...") must stay quoted, so that the example
# runs as shown.
#
# Usage: check-readme-examples.sh BUILD_DIR SOURCE_DIR [README]   (README defaults to SOURCE_DIR/README.md)
set -euo pipefail
build=$(cd "${1:?BUILD_DIR}" && pwd)
source=$(cd "${2:?SOURCE_DIR}" && pwd)
readme=${3:-$source/README.md}
export PATH=$build/bin:$PATH:/usr/sbin:/sbin
export MTOOLS_SKIP_CHECK=1 TZ=UTC
unset LANGUAGE LC_ALL
export LANG=C.UTF-8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "check-readme-examples: $*" >&2
    exit 1
}
for tool in mkfs.vfat mmd mcopy mdel bsdtar man gsf jq; do
    command -v "$tool" >/dev/null || { echo "check-readme-examples: needs $tool, passed over" >&2; exit 77; }
done

# The fixture every transcript starts from.
fixture=$work/fixture
/usr/bin/python3 "$source/scripts/make-samples.py" "$fixture/samples/Oicq" >/dev/null
user=$fixture/samples/Oicq/12345
# old-disk.dd: a FAT disk image without a partition table, as an old Windows disk's copy holds the
# client: the user folder 12345 with both databases, and a folder 777 whose user.db was deleted.
mkfs.vfat -C -i 20261214 -n OLDDISK "$fixture/old-disk.dd" 8192 >/dev/null
mmd -i "$fixture/old-disk.dd" "::/Program Files" "::/Program Files/OICQ" "::/Program Files/OICQ/12345" \
    "::/Program Files/OICQ/777"
mcopy -i "$fixture/old-disk.dd" "$user/user.db" "$user/msg.db" "::/Program Files/OICQ/12345/"
mcopy -i "$fixture/old-disk.dd" "$user/user.db" "::/Program Files/OICQ/777/user.db"
mdel -i "$fixture/old-disk.dd" "::/Program Files/OICQ/777/user.db"
# backup.zip: a zip of the same installation folder, as a backup program would have kept it.
mkdir -p "$work/zip/Program Files/OICQ"
cp -r "$user" "$work/zip/Program Files/OICQ/"
(cd "$work/zip" && bsdtar -a -cf "$fixture/backup.zip" "Program Files")

/usr/bin/python3 - "$readme" "$fixture" "$work/runs" <<'PYTHON' || fail "the README's examples differ from what the programs do (above)"
import os
import re
import shutil
import subprocess
import sys

readme, fixture, runs = sys.argv[1:]
lines = open(readme, encoding="utf-8").read().split("\n")

# The fenced blocks: (line number of the opening fence, the marker before it or None, the lines inside).
blocks = []
i = 0
while i < len(lines):
    if lines[i].startswith("```"):
        start = i
        marker = lines[i - 1].strip() if i > 0 else ""
        i += 1
        body = []
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            sys.exit(f"{readme}:{start + 1}: a fenced block that is never closed")
        blocks.append((start + 1, marker, body))
    i += 1

failures = 0
ran = 0
for number, marker, body in blocks:
    where = f"{readme}:{number}"
    if not any(line.startswith("$ ") for line in body):
        print(f"{where}: not run (no $ prompt): {body[0] if body else ''}")
        continue
    if re.fullmatch(r"<!-- not run: .+ -->", marker):
        print(f"{where}: not run ({marker[len('<!-- not run: '):-len(' -->')]})")
        continue
    if marker.startswith("<!--"):
        print(f"{where}: the marker {marker!r} is not <!-- not run: REASON -->")
        failures += 1
        continue
    if not body[0].startswith("$ "):
        print(f"{where}: a transcript starts with its first command, not {body[0]!r}")
        failures += 1
        continue
    # Commands and what each prints.
    steps = []
    for line in body:
        if line.startswith("$ "):
            steps.append([line[2:], []])
        elif steps[-1][0].endswith("\\") and not steps[-1][1]:
            steps[-1][0] = steps[-1][0][:-1] + "\n" + line
        else:
            steps[-1][1].append(line)
    folder = os.path.join(runs, str(number))
    shutil.copytree(fixture, folder, symlinks=True)
    for command, shown in steps:
        ran += 1
        run = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=folder, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        printed = run.stdout.decode("utf-8", "backslashreplace").split("\n")
        if printed[-1] == "":
            printed.pop()
        if printed != shown or run.returncode != 0:
            failures += 1
            print(f"{where}: $ {command}")
            if run.returncode != 0:
                print(f"  ended with status {run.returncode}")
            if printed != shown:
                print("  the README shows:")
                print("".join(f"    {l}\n" for l in shown), end="")
                print("  it prints:")
                print("".join(f"    {l}\n" for l in printed), end="")
        else:
            print(f"{where}: ok: $ {command}")
print(f"{ran} commands of the README run, {failures} differ")
sys.exit(1 if failures or ran == 0 else 0)
PYTHON

# The man pages: rendered as `man` shows them, each command example must keep its arguments whole.
for template in "$source"/docs/*.1.in; do
    page=$(basename "$template" .1.in)
    /usr/bin/python3 "$source/scripts/man-page.py" "$template" 0 2000-01-01 "$work/$page.1.gz"
    LC_ALL=C.UTF-8 MANWIDTH=250 man -l "$work/$page.1.gz" >"$work/$page.txt" 2>/dev/null ||
        fail "man cannot render $page.1"
    /usr/bin/python3 - "$page" "$work/$page.txt" <<'PYTHON' || fail "$page(1) shows command examples that do not run as shown (above)"
import re
import sys

page, rendered = sys.argv[1:]
text = " ".join(open(rendered, encoding="utf-8").read().split())
bad = 0
examples = 0
# A path with a space reaches a program as one argument only when quoted; in a message it follows
# the image's name and "!". The pages' examples name the client's folder under "/Program Files".
for m in re.finditer(r"(.{0,60})/Program Files/\S*", text):
    examples += 1
    if not m.group(1).endswith(('"', "'", "!")):
        print(f"{page}(1): the path with a space is not quoted: ...{m.group(0)}")
        bad += 1
print(f"{page}(1): {examples} paths with a space, {bad} not quoted")
sys.exit(1 if bad else 0)
PYTHON
done
# The browser's page shows the example with the image as the README does.
grep -qF 'varnel-browser --image old-disk.dd "/Program Files/OICQ/12345/user.db"' "$work/varnel-browser.txt" ||
    fail "varnel-browser(1) does not show the example varnel-browser --image old-disk.dd \"/Program Files/OICQ/12345/user.db\""
echo "check-readme-examples: the README's transcripts and the man pages' examples are as shown"
