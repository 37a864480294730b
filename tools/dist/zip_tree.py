#!/usr/bin/env python3
"""zip_tree.py <parent> <folder> <zip>: a reproducible zip of <parent>/<folder>.

Entries are the folder's directories and files under "<folder>/", sorted by name, each with
the same time (1980-01-01 00:00, the earliest a zip can hold), mode 0755 for directories, for
Linux programs and for scripts (files that start with an ELF header or "#!") and 0644 for the
other files, and deflated at level 9, so one tree always gives the same bytes."""
import os
import sys
import zipfile

FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def entries(parent, folder):
    found = []
    for base, dirs, files in os.walk(os.path.join(parent, folder)):
        rel = os.path.relpath(base, parent).replace(os.sep, "/")
        found.append((rel + "/", None))
        found.extend((rel + "/" + name, os.path.join(base, name)) for name in files)
    return sorted(found)


def main():
    parent, folder, out = sys.argv[1:4]
    with zipfile.ZipFile(out, "w") as archive:
        for name, path in entries(parent, folder):
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.create_system = 3  # the modes below are Unix modes
            if path is None:
                info.external_attr = (0o40755 << 16) | 0x10
                archive.writestr(info, b"")
            else:
                with open(path, "rb") as source:
                    content = source.read()
                runnable = content.startswith(b"\x7fELF") or content.startswith(b"#!")
                info.external_attr = (0o100755 if runnable else 0o100644) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, content, compresslevel=9)


if __name__ == "__main__":
    main()
