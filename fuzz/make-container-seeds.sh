#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the seeds of fuzz_container in fuzz/corpus/container: a tiny FAT image with a deleted file,
# and a tar, a sparse tar, a tar.bz2 and zips (one holding a name twice) of a small OICQ folder.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/container
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH=$PATH:/usr/sbin:/sbin MTOOLS_SKIP_CHECK=1
mkdir -p "$out"
cd "$work"
printf 'user.db bytes' >user.db
printf 'msg.db bytes' >msg.db

# FAT12 with one FAT and 16 root entries; the sectors after the last one used (all zeros) cut off.
mkfs.fat -C -f 1 -r 16 -s 1 fat.img 64 >/dev/null
mmd -i fat.img ::/OICQ ::/OICQ/12345
mcopy -i fat.img user.db msg.db ::/OICQ/12345/
mdel -i fat.img ::/OICQ/12345/msg.db
head -c 4096 fat.img >"$out/fat.img"

python3 - "$out" <<'PY'
import bz2, io, sys, tarfile, zipfile, warnings
warnings.simplefilter("ignore")
out = sys.argv[1]
def tar(members, fmt=tarfile.USTAR_FORMAT):
    b = io.BytesIO()
    with tarfile.open(fileobj=b, mode="w", format=fmt) as t:
        for name, data in members:
            i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))
    data = b.getvalue().rstrip(b"\0")
    return data + b"\0" * (-len(data) % 512) + b"\0" * 1024
folder = [("OICQ/12345/user.db", b"user.db bytes"), ("OICQ/12345/msg.db", b"msg.db bytes")]
open(out + "/oicq.tar", "wb").write(tar(folder + [("OICQ/12345/user.db", b"second copy")]))
open(out + "/oicq.tar.bz2", "wb").write(bz2.compress(tar([("./OICQ//12345/user.db", b"u")])))
for name, members in (("oicq.zip", folder), ("dup.zip", folder + [("OICQ/12345/user.db", b"again")])):
    with zipfile.ZipFile(out + "/" + name, "w", zipfile.ZIP_DEFLATED) as z:
        for n, d in members: z.writestr(n, d)
PY
# A sparse member (GNU tar's pax form): 4 KiB of data after a 1 MiB hole, and a hole at its end.
mkdir s && dd if=/dev/urandom of=s/user.db bs=4096 count=1 seek=256 2>/dev/null && truncate -s 2M s/user.db
tar --sparse --format=pax -cf sparse.tar -C s user.db
python3 -c "import sys; d=open('sparse.tar','rb').read().rstrip(b'\0'); d+=b'\0'*(-len(d)%512)+b'\0'*1024; open(sys.argv[1],'wb').write(d)" "$out/sparse.tar"
ls -l "$out"
