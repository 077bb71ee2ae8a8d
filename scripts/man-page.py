#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes an installable man page: the version and release date filled in, a stand-in for every
character the output device may lack, and gzip without a time stamp (reproducible builds).

Usage: scripts/man-page.py PAGE.1.in VERSION DATE OUTPUT.gz

PAGE.1.in is a man page whose .TH line may hold @VARNEL_VERSION@ and @VARNEL_RELEASE_DATE@. man in the C
locale formats for plain ASCII, where groff drops the Chinese button names with a warning each; after
the .TH line the page gets, for each non-ASCII character it uses, a definition that applies only when
the device has no glyph for it: an ASCII equivalent where one exists, else the code point (<U+8BFB>).
"""
import argparse
import gzip
import sys

# Characters with a plain ASCII equivalent; every other one is shown as its code point.
ASCII_EQUIVALENTS = {
    "\u2026": "...",  # horizontal ellipsis
    "\uff1a": ":",  # fullwidth colon
    "\uff01": "!",  # fullwidth exclamation mark
    "\uff0c": ",",  # fullwidth comma
    "\u3002": ".",  # ideographic full stop
}


def fallbacks(text):
    chars = sorted({c for c in text if ord(c) > 0x7F})
    if not chars:
        return []
    lines = ['.\\" Stand-ins where the output device has no glyph (man in the C locale formats for ASCII).']
    for c in chars:
        name = "\\[u%04X]" % ord(c)
        shown = ASCII_EQUIVALENTS.get(c, "<U+%04X>" % ord(c))
        lines.append(".if !c%s .char %s %s" % (name, name, shown))
    return lines


def main():
    parser = argparse.ArgumentParser(
        description="Makes an installable man page: the version and release date filled in, a stand-in "
        "for every character the output device may lack, gzip without a time stamp.")
    parser.add_argument("page", metavar="PAGE.1.in", help="the man page's source")
    parser.add_argument("version", metavar="VERSION")
    parser.add_argument("date", metavar="DATE", help="the release date, YYYY-MM-DD")
    parser.add_argument("output", metavar="OUTPUT.gz")
    args = parser.parse_args()
    page, version, date, output = args.page, args.version, args.date, args.output
    with open(page, encoding="utf-8") as f:
        text = f.read()
    text = text.replace("@VARNEL_VERSION@", version).replace("@VARNEL_RELEASE_DATE@", date)
    lines = text.split("\n")
    th = next((i for i, line in enumerate(lines) if line.startswith(".TH ")), None)
    if th is None:
        sys.exit("%s: no .TH line" % page)
    lines[th + 1 : th + 1] = fallbacks(text)
    with open(output, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as z:
            z.write("\n".join(lines).encode("utf-8"))


if __name__ == "__main__":
    main()
