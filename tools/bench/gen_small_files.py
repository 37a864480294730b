#!/usr/bin/env python3
"""Writes a deterministic tree of many small files, shaped like a script runtime's modules:
about 25 bytes of text per file, 25 files per folder, folders nested up to five levels deep
(eight subfolders per folder). The same seed and count give the same tree on every machine.

  gen_small_files.py <folder> [--files N] [--seed S]
"""
import argparse
import os
import random
import sys

FILES_PER_FOLDER = 25
FANOUT = 8
NAMES = ["core", "util", "net", "io", "ui", "data", "text", "time"]


def folder_of(index):
    """The relative folder of folder number index (0 is the first below the root): the
    digits of index + 1 in base FANOUT, shallowest first, one name each."""
    digits = []
    number = index + 1
    while number > 0:
        number -= 1
        digits.append(number % FANOUT)
        number //= FANOUT
    digits.reverse()
    return os.path.join(*("%s%d" % (NAMES[digit], depth) for depth, digit in enumerate(digits)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--files", type=int, default=30000)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    generator = random.Random(options.seed)
    os.makedirs(options.folder, exist_ok=True)
    folders = (options.files + FILES_PER_FOLDER - 1) // FILES_PER_FOLDER
    written = 0
    for index in range(folders):
        folder = os.path.join(options.folder, folder_of(index))
        os.makedirs(folder, exist_ok=True)
        for slot in range(min(FILES_PER_FOLDER, options.files - written)):
            text = "export const v%d = %d;\n" % (slot, generator.randrange(10 ** 6))
            with open(os.path.join(folder, "m%02d.js" % slot), "w", encoding="ascii", newline="\n") as out:
                out.write(text)
            written += 1
    print("%d files in %d folders" % (written, folders), file=sys.stderr)


if __name__ == "__main__":
    main()
