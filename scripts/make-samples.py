#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes a sample OICQ installation folder to try Varnel on: everything in it is made up here.

    make-samples.py OUT      (OUT is normally samples/Oicq)

OUT/12345/user.db   a compound file with the friend list "friends.v2k" in a nested storage
OUT/12345/msg.db    a compound file with a few storages and message streams
OUT/newface/N-1.bmp face pictures 1 to 86: 32 x 32 drawings on the key colour RGB(0,128,128)

The compound files are written by `gsf createole` from a folder tree; names and texts of the
client are GB2312 bytes.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

KEY = (0, 128, 128)  # pixels of this colour are transparent in a face picture

# Friend data: an 8-byte head, then group records of 58 bytes and friend records of 1500 bytes
# (in "friends.v2k"). Offsets in a record: Name 0 (54 bytes), Face 54 (face number = Face / 3 + 1),
# CheckName 106 (62 bytes, equal to Name in a friend record), BracketText 168 (51 bytes).
GROUP_LENGTH = 58
FRIEND_LENGTH = 1500


def gb(text):
    return text.encode("gb2312")


def put(record, offset, width, data):
    data = data[:width]
    record[offset:offset + len(data)] = data


def group_record(name):
    record = bytearray(GROUP_LENGTH)
    put(record, 0, 54, gb(name))
    return bytes(record)


def friend_record(name, face_number, bracket):
    record = bytearray(FRIEND_LENGTH)
    put(record, 0, 54, gb(name))
    record[54] = min(255, (face_number - 1) * 3 + face_number % 3)  # one of the Face values of the number
    put(record, 106, 62, gb(name))
    put(record, 168, 51, gb(bracket))
    return bytes(record)


FRIENDS = [
    ("我的好友", [("张三", 1, "10001"), ("李四", 7, "10002"), ("王小五", 12, "10003"),
              ("欧阳明月", 25, "10004"), ("Tom", 33, "20001")]),
    ("同学", [("赵六", 40, "30001"), ("钱七七", 52, "30002"), ("孙悟空", 86, "30003")]),
    ("同事", [("周总", 60, "40001"), ("吴经理", 71, "40002")]),
    ("陌生人", []),
    ("黑名单", [("无名氏", 2, "50001")]),
]


def friend_data():
    data = bytearray(b"\x02\x00\x00\x00\x10\x00\x00\x00")  # the head, which readers skip
    for group, friends in FRIENDS:
        data += group_record(group)
        for name, face, bracket in friends:
            data += friend_record(name, face, bracket)
    return bytes(data)


# Pictures: 32 x 32, 4 bits a pixel, a palette of 16 colours, bottom-up rows.
PALETTE = [KEY, (0, 0, 0), (255, 255, 255), (128, 128, 128), (255, 0, 0), (0, 160, 0), (0, 0, 255),
           (255, 255, 0), (255, 128, 0), (255, 128, 192), (128, 64, 0), (128, 0, 128), (0, 192, 255),
           (160, 255, 160), (192, 192, 192), (96, 0, 0)]
SKINS = [7, 8, 9, 13, 12, 14, 5, 4]  # palette indexes of face colours


def bmp4(pixels):
    height, width = len(pixels), len(pixels[0])
    rows = b""
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(0, width, 2):
            row.append(pixels[y][x] << 4 | pixels[y][x + 1])
        rows += bytes(row) + b"\0" * (-len(row) % 4)
    offset = 14 + 40 + 4 * len(PALETTE)
    header = b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(rows), 3780, 3780, len(PALETTE), 0)
    palette = b"".join(bytes((b, g, r, 0)) for (r, g, b) in PALETTE)
    return header + info + palette + rows


def face_picture(number):
    """A round face on the key colour; colour, eyes, mouth and hat vary with the number."""
    px = [[0] * 32 for _ in range(32)]
    skin = SKINS[number % len(SKINS)]
    cx, cy, r = 15.5, 16.5, 12.0
    for y in range(32):
        for x in range(32):
            d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
            if d <= r:
                px[y][x] = skin
            if r - 1.0 < d <= r:
                px[y][x] = 1
    eyes = (number // 8) % 3
    for ex in (11, 20):
        if eyes == 0:  # dots
            for dy in (0, 1):
                px[13 + dy][ex] = px[13 + dy][ex + 1] = 1
        elif eyes == 1:  # open eyes
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    px[13 + dy][ex + dx] = 2
            px[13][ex] = 1
        else:  # closed
            for dx in (-1, 0, 1, 2):
                px[13][ex + dx] = 1
    mouth = (number // 3) % 3
    for x in range(11, 21):
        t = (x - 15.5) / 5.0
        bend = {0: 3 * (1 - t * t), 1: 0.0, 2: -2 * (1 - t * t)}[mouth]
        y = int(round(21 + bend)) if mouth != 2 else int(round(23 + bend))
        px[y][x] = 4 if mouth == 0 else 1
    if number % 4 == 0:  # a hat
        hat = 6 + number % 5
        for y in range(2, 7):
            for x in range(8, 24):
                if y >= 5 or 11 <= x <= 20:
                    px[y][x] = hat
    px[31][31] = 0  # the corner keeps the key colour
    return bmp4(px)


def create_ole(out, tree, gsf):
    names = sorted(os.listdir(tree))
    run = subprocess.run([gsf, "createole", out] + [os.path.join(tree, n) for n in names],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if run.returncode != 0:  # gsf names every file it adds; that is shown only when it fails
        sys.exit("make-samples.py: gsf createole failed for %s:\n%s" % (out, run.stdout.decode(errors="replace")))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def message(sender, text):
    return struct.pack("<II", 0x4F494351, sender) + gb(text) + b"\0"


def main():
    parser = argparse.ArgumentParser(
        description="Makes a sample OICQ installation folder of made-up data to try Varnel on: "
        "OUT/12345/user.db, OUT/12345/msg.db and the face pictures in OUT/newface.")
    parser.add_argument("out", metavar="OUT", help="the folder to make (normally samples/Oicq)")
    out = parser.parse_args().out
    gsf = shutil.which("gsf")
    if not gsf:
        sys.exit("make-samples.py: gsf is missing (Debian package libgsf-bin)")
    user_dir = os.path.join(out, "12345")
    os.makedirs(user_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        # user.db: the friend list two storages down, beside streams of other data.
        tree = os.path.join(work, "user")
        write(os.path.join(tree, "12345", "Friend", "friends.v2k"), friend_data())
        write(os.path.join(tree, "12345", "Friend", "info"), b"\x01\x00\x00\x00" + gb("好友信息"))
        write(os.path.join(tree, "12345", "setting"), gb("字体=宋体\r\n提示音=开\r\n"))
        write(os.path.join(tree, "version"), b"\x00\x02\x00\x00")
        create_ole(os.path.join(user_dir, "user.db"), tree, gsf)

        # msg.db: a storage of messages for each friend, and the system messages.
        tree = os.path.join(work, "msg")
        write(os.path.join(tree, "10001", "0"), message(10001, "你好！明天一起去吃饭吧？"))
        write(os.path.join(tree, "10001", "1"), message(12345, "好的，老地方见。"))
        write(os.path.join(tree, "10002", "0"), message(10002, "作业做完了吗？" * 200))
        write(os.path.join(tree, "system", "sysmsg"), message(10000, "欢迎使用 OICQ！"))
        write(os.path.join(tree, "index"), struct.pack("<III", 3, 10001, 10002))
        create_ole(os.path.join(user_dir, "msg.db"), tree, gsf)

    for number in range(1, 87):
        write(os.path.join(out, "newface", "%d-1.bmp" % number), face_picture(number))
    print("Sample OICQ directory: %s" % os.path.abspath(user_dir))


if __name__ == "__main__":
    main()
