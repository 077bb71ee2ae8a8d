#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the compound files of a real office suite that the tests read: tests/fixtures/office/.
#
# Usage: scripts/make-office-fixtures.sh   (run once; the files are checked in, and the tests
# never need LibreOffice). LibreOffice converts a tiny text, a tiny table and a one-slide text
# into Word 97 (.doc), Excel 97 (.xls) and PowerPoint 97 (.ppt) files: compound files with the
# storages, streams and header habits of a writer that is not ours and not gsf.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$here/tests/fixtures/office
bash "$here/scripts/setup.sh" run -- libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A profile of its own, so that no user's LibreOffice settings change the files.
profile=file://$work/profile
# No thumbnail picture in the summary information: it would make the files large for nothing.
mkdir -p "$work/profile/user"
cat >"$work/profile/user/registrymodifications.xcu" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Save/Document"><prop oor:name="GenerateThumbnail" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
XML

printf 'Varnel reads compound files.\n好友 friends.v2k\n' >"$work/tiny.txt"
printf 'name,number\nalpha,1\nbeta,2\n好友,3\n' >"$work/tiny.csv"
# One slide with one text box, as a flat OpenDocument presentation.
cat >"$work/slide.fodp" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
    xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
    xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
    xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
    office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
  <draw:page draw:name="page1"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm">
   <draw:text-box><text:p>Varnel 好友</text:p></draw:text-box></draw:frame></draw:page>
 </office:presentation></office:body>
</office:document>
XML

convert() {
    local filter=$1 input=$2
    soffice -env:UserInstallation="$profile" --headless --convert-to "$filter" --outdir "$work" "$input" >/dev/null
}
convert doc "$work/tiny.txt"
convert xls "$work/tiny.csv"
convert ppt "$work/slide.fodp"

mkdir -p "$out"
for f in tiny.doc tiny.xls slide.ppt; do
    [ -s "$work/$f" ] || { echo "make-office-fixtures: LibreOffice made no $f" >&2; exit 1; }
    cp "$work/$f" "$out/libreoffice-$f"
done
ls -l "$out"
