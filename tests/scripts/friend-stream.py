#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes a "friends.v2k" stream's bytes for the script checks: one group, then the friends given.
#
# Usage: friend-stream.py OUT GROUP NAME:FACE:BRACKET...
# Texts are written in GB2312; each friend record is 1500 bytes, as the client's stream holds them.
import argparse


def field(text, width):
    return (text + b"\0" * width)[:width]


def friend(name, face, bracket):
    r = bytearray(1500)
    r[0:54] = field(name, 54)
    r[54] = face
    r[106:168] = field(name, 62)
    r[168:219] = field(bracket, 51)
    return bytes(r)


parser = argparse.ArgumentParser(description="Writes a friends.v2k stream: one group, then the friends given.")
parser.add_argument("out", metavar="OUT")
parser.add_argument("group", metavar="GROUP", help="the group's name")
parser.add_argument("friends", metavar="NAME:FACE:BRACKET", nargs="*", help="a friend: name, face number, bracket text")
args = parser.parse_args()
data = b"\0" * 8 + field(args.group.encode("gb2312"), 58)
for entry in args.friends:
    name, face, bracket = entry.split(":")
    data += friend(name.encode("gb2312"), int(face), bracket.encode("ascii"))
with open(args.out, "wb") as f:
    f.write(data)
