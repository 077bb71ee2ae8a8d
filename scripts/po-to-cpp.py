#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Turns a .po file into the C++ table of its translations (common/ChineseTexts.h), sorted by message id.
#
# Usage: scripts/po-to-cpp.py LANG.po OUTPUT.cpp
# An entry without a text, a fuzzy one and an obsolete one (#~) are left out, as msgfmt leaves them out:
# its message shows as its id. A plural entry gives its first form (Chinese has one form for every
# number).
import argparse
import sys

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "b": "\b", "f": "\f", "v": "\v", "\\": "\\", '"': '"'}


def unquote(text, where):
    """The value of one quoted po string ("..."), its escapes resolved."""
    text = text.strip()
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        sys.exit(f"{where}: not a quoted string: {text}")
    out = []
    body = text[1:-1]
    i = 0
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            nxt = body[i + 1]
            if nxt in ESCAPES:
                out.append(ESCAPES[nxt])
                i += 2
                continue
            sys.exit(f"{where}: unknown escape \\{nxt}")
        out.append(c)
        i += 1
    return "".join(out)


def entries(path):
    """(msgid, msgstr or first plural form, fuzzy) for every entry of the file but the header."""
    found = []
    entry = {}
    field = None
    fuzzy = False

    def flush():
        nonlocal entry, field, fuzzy
        if "msgid" in entry and entry["msgid"] != "":
            found.append((entry["msgid"], entry.get("msgstr", entry.get("msgstr[0]", "")), fuzzy))
        entry, field, fuzzy = {}, None, False

    with open(path, encoding="utf-8") as po:
        for number, line in enumerate(po, 1):
            where = f"{path}:{number}"
            line = line.rstrip("\n")
            if not line.strip():
                flush()
            elif line.startswith("#,"):
                if "msgid" in entry:
                    flush()
                fuzzy = "fuzzy" in [flag.strip() for flag in line[2:].split(",")]
            elif line.startswith("#"):
                if "msgid" in entry:
                    flush()
            elif line.startswith('"'):
                if field is None:
                    sys.exit(f"{where}: a string outside an entry")
                entry[field] += unquote(line, where)
            else:
                keyword, _, value = line.partition(" ")
                if keyword == "msgid" and "msgid" in entry:
                    flush()
                if keyword not in ("msgctxt", "msgid", "msgid_plural", "msgstr") and not keyword.startswith("msgstr["):
                    sys.exit(f"{where}: unknown keyword {keyword}")
                if keyword == "msgctxt":
                    sys.exit(f"{where}: message contexts are not used by Varnel's catalogue")
                field = keyword
                entry[field] = unquote(value, where)
    flush()
    return found


def cpp_string(text):
    """A C++ string literal of text in UTF-8; control characters as octal escapes (three digits,
    which never run on into the next character)."""
    out = ['"']
    for c in text:
        if c in '"\\':
            out.append("\\" + c)
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append(f"\\{ord(c):03o}")
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def main():
    parser = argparse.ArgumentParser(description="Turns a .po file into the C++ table of its translations.")
    parser.add_argument("source", metavar="LANG.po")
    parser.add_argument("output", metavar="OUTPUT.cpp")
    args = parser.parse_args()
    source, output = args.source, args.output
    texts = {}
    for msgid, msgstr, fuzzy in entries(source):
        if msgid in texts:
            sys.exit(f"{source}: the message id {msgid!r} stands twice")
        if msgstr and not fuzzy:
            texts[msgid] = msgstr
    # Sorted by the bytes of the ids, as std::strcmp orders them (the lookup is a binary search).
    ordered = sorted(texts.items(), key=lambda pair: pair[0].encode("utf-8"))
    lines = [
        "// SPDX-License-Identifier: GPL-3.0-or-later",
        f"// Made by scripts/po-to-cpp.py from {source.rsplit('/', 1)[-1]}; changes belong there.",
        '#include "common/ChineseTexts.h"',
        "",
        "namespace varnel {",
        "",
        "const CatalogueText kChineseTexts[] = {",
    ]
    for msgid, msgstr in ordered:
        lines.append(f"    {{{cpp_string(msgid)},\n     {cpp_string(msgstr)}}},")
    lines += [
        "    {nullptr, nullptr},",
        "};",
        "",
        f"const std::size_t kChineseTextCount = {len(ordered)};",
        "",
        "}  // namespace varnel",
        "",
    ]
    with open(output, "w", encoding="utf-8") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main()
