#!/usr/bin/env python3
"""Writes a deterministic benchmark payload: a product-like tree of mixed content.

The same seed and size give the same bytes on every machine (only random.Random with a fixed
seed is used). Two mixes, by share of the total size:

  mix                                                          small product  product
  text sources and documents (many small and medium files)          ~38%        ~20%
  structured binaries (record tables, code-like images, indices)    ~24%        ~24%
  one big log-like text file                                        ~14%        ~23.5%
  one big random (incompressible) file                              ~14%        ~23.5%
  small already-compressed-looking blobs (random bytes)             ~ 6%        ~ 5%
  highly repetitive data (sparse images, zero-padded tables)        ~ 4%        ~ 4%

"small product" (generate) is the benchmark's second row, where the fixed costs of an install
show; "product" (generate_product) is its default payload, throughput-bound like a real
product's: at 256 MiB about 2,000 files with a 60 MiB log and a 60 MiB random file. Both add
nested directories (up to five levels), a few empty directories, a few empty files, names
with blanks and non-ASCII letters. Relative paths stay well below 100 characters so that any
install directory of normal length fits the 259-character path limit.
"""
import argparse
import os
import random
import struct
import sys

GENERATOR_VERSION = "3"

WORDS = (
    "the of and to in is for on that with as by this be are from at or an it not which "
    "install setup product file directory archive package record registry value key path "
    "buffer size offset length entry name data stream header checksum table index module "
    "resource handle process thread window message result code error status return call "
    "function class struct const static void int unsigned char wide string list item count "
    "begin end open close read write create delete copy move find next first last update "
    "config option default user system machine local remote network service driver version "
    "build release debug test case check verify compare sort search insert remove clear "
    "application document folder shortcut desktop program uninstall progress percent total"
).split()

IDENT = "abcdefghijklmnopqrstuvwxyz"
TOPDIRS = ["bin", "lib", "share", "doc", "res", "data", "plugins", "locale", "tools", "samples"]
SUBDIRS = ["core", "ui", "net", "io", "img", "fonts", "maps", "x86", "x64", "common",
           "extra", "legacy", "internal", "api", "help", "themes", "sounds", "cache"]
UNUSUAL = ["read me.txt", "Résumé.txt", "données.csv", "Größe.dat", "配置.ini", "日本語.txt",
           "a b c.log", "file.with.many.dots.cfg"]


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)

    # --- content makers -------------------------------------------------------------------
    def prose(self, size):
        r = self.r
        out = []
        n = 0
        while n < size:
            k = r.randint(6, 16)
            line = " ".join(r.choices(WORDS, k=k))
            if r.random() < 0.15:
                line += "."
            out.append(line)
            n += len(line) + 1
        return ("\n".join(out) + "\n").encode()[:size]

    def source(self, size):
        r = self.r
        out = []
        n = 0
        depth = 0
        while n < size:
            roll = r.random()
            ind = "    " * depth
            if roll < 0.08 and depth < 4:
                name = "".join(r.choices(IDENT, k=r.randint(4, 10)))
                line = f"{ind}static int {name}(const char* p, unsigned n) {{"
                depth += 1
            elif roll < 0.16 and depth > 0:
                depth -= 1
                line = "    " * depth + "}"
            elif roll < 0.30:
                line = f"{ind}// " + " ".join(r.choices(WORDS, k=r.randint(3, 9)))
            elif roll < 0.45:
                a, b = r.choices(WORDS, k=2)
                line = f"{ind}if ({a}_{b} > {r.randint(0, 4096)}) return {r.randint(-8, 8)};"
            else:
                a, b, c = r.choices(WORDS, k=3)
                line = f"{ind}{a}_{b} = {c}({r.randint(0, 255)}, 0x{r.getrandbits(16):04x});"
            out.append(line)
            n += len(line) + 1
        return ("\n".join(out) + "\n").encode()[:size]

    def csv(self, size):
        r = self.r
        out = ["id,name,kind,count,ratio,flag"]
        n = len(out[0]) + 1
        i = 0
        while n < size:
            i += 1
            line = (f"{i},{r.choice(WORDS)}_{r.choice(WORDS)},{r.choice(WORDS)},"
                    f"{r.randint(0, 100000)},{r.random():.5f},{r.choice('YN')}")
            out.append(line)
            n += len(line) + 1
        return ("\n".join(out) + "\n").encode()[:size]

    def records(self, size):
        # Fixed-size little-endian records: rising ids, small counters, floats, a few random words.
        r = self.r
        parts = []
        n = 0
        rid = r.getrandbits(20)
        while n < size:
            rid += r.randint(1, 3)
            parts.append(struct.pack("<IIHHfdI8s", rid, r.getrandbits(8), r.randint(0, 31),
                                     0x5A5A, r.random() * 100.0, rid * 0.25, r.getrandbits(32),
                                     r.choice(WORDS).encode()[:8].ljust(8, b"\0")))
            n += 36
        return b"".join(parts)[:size]

    def codeimage(self, size):
        # Looks like machine code: a limited opcode alphabet with small immediates and
        # occasional relocation-like absolute addresses, padded sections.
        r = self.r
        ops = [bytes([0x55]), bytes([0x8B, 0xEC]), bytes([0x83, 0xEC]), bytes([0xE8]),
               bytes([0x89, 0x45]), bytes([0x8B, 0x45]), bytes([0xC3]), bytes([0x6A]),
               bytes([0xFF, 0x15]), bytes([0x85, 0xC0]), bytes([0x74]), bytes([0x75])]
        parts = [b"MZ" + bytes(62)]
        n = 64
        base = 0x401000
        while n < size:
            if r.random() < 0.02:
                pad = bytes(r.choice([16, 32, 64, 512]))
                parts.append(pad)
                n += len(pad)
                continue
            op = r.choice(ops)
            if op[0] in (0xE8, 0xFF):
                op += struct.pack("<I", base + r.getrandbits(14) * 4)
            elif op[-1] in (0xEC, 0x45, 0x6A, 0x74, 0x75):
                op += bytes([r.getrandbits(6) * 4 & 0xFF])
            parts.append(op)
            n += len(op)
        return b"".join(parts)[:size]

    def index(self, size):
        # Sorted 32-bit keys with small deltas and 16-bit payloads: delta-friendly binary.
        r = self.r
        key = 0
        parts = []
        n = 0
        while n < size:
            key += r.randint(1, 40)
            parts.append(struct.pack("<IH", key, r.getrandbits(6)))
            n += 6
        return b"".join(parts)[:size]

    def repetitive(self, size):
        # A sparse bitmap-like image: mostly zero rows with short runs of a few colours.
        r = self.r
        row = 1024
        parts = []
        n = 0
        while n < size:
            if r.random() < 0.8:
                parts.append(bytes(row))
            else:
                colour = bytes([r.getrandbits(8)]) * 4
                start = r.randint(0, row // 4 - 8)
                count = r.randint(1, 8)
                parts.append(bytes(start * 4) + colour * count + bytes(row - (start + count) * 4))
            n += row
        return b"".join(parts)[:size]

    def random_bytes(self, size):
        return self.r.randbytes(size)

    def log(self, size):
        r = self.r
        levels = ["INFO"] * 12 + ["DEBUG"] * 6 + ["WARN"] * 2 + ["ERROR"]
        paths = ["/api/v1/" + w for w in WORDS[20:60]]
        out = []
        n = 0
        t = 1_700_000_000_000
        while n < size:
            t += r.randint(0, 900)
            sec, ms = divmod(t, 1000)
            h, m, s = (sec // 3600) % 24, (sec // 60) % 60, sec % 60
            line = (f"2024-03-{(sec // 86400) % 28 + 1:02d}T{h:02d}:{m:02d}:{s:02d}.{ms:03d}Z "
                    f"{r.choice(levels):5s} [worker-{r.randint(1, 8)}] "
                    f"req={r.getrandbits(32):08x} {r.choice(('GET', 'GET', 'POST', 'PUT'))} "
                    f"{r.choice(paths)} status={r.choice((200, 200, 200, 204, 304, 404, 500))} "
                    f"bytes={r.randint(0, 65536)} took={r.randint(1, 900)}ms")
            out.append(line)
            n += len(line) + 1
        return ("\n".join(out) + "\n").encode()[:size]

    # --- tree ------------------------------------------------------------------------------
    def dir_pool(self, count):
        # A fixed set of directories, one to five levels deep, that the files are spread over.
        r = self.r
        pool = set(TOPDIRS)
        while len(pool) < count:
            parts = [r.choice(TOPDIRS)]
            for _ in range(r.choice([1, 1, 2, 2, 3, 4])):
                parts.append(r.choice(SUBDIRS))
            pool.add("/".join(parts))
        self.pool = sorted(pool)

    def dir_path(self):
        return self.r.choice(self.pool)

    def file_name(self, ext):
        r = self.r
        return f"{r.choice(WORDS)}_{''.join(r.choices(IDENT, k=r.randint(3, 8)))}.{ext}"

    def small_size(self, lo, hi):
        # Log-uniform between lo and hi: many small files, some medium ones.
        import math
        return int(math.exp(self.r.uniform(math.log(lo), math.log(hi))))


# Shares of the total size and the size ranges of each kind (see the docstring).
SMALL_PRODUCT = {"pool": 2, "text": (0.38, 200, 160 * 1024), "binary": (0.20, 1024, 1536 * 1024), "engine": 0.04,
                 "log": 0.14, "random": 0.14, "blobs": (0.06, 512, 256 * 1024),
                 "repetitive": (0.04, 4096, 2 * 1024 * 1024)}
PRODUCT = {"pool": 1, "text": (0.20, 400, 256 * 1024), "binary": (0.20, 1024, 2 * 1024 * 1024), "engine": 0.04,
           "log": 0.235, "random": 0.235, "blobs": (0.05, 512, 256 * 1024),
           "repetitive": (0.04, 4096, 2 * 1024 * 1024)}


def generate(root, seed, size_mb, mix=SMALL_PRODUCT):
    total = size_mb * 1024 * 1024
    g = Gen(seed)
    g.dir_pool(max(20, size_mb * mix["pool"]))
    files = {}  # relative path -> bytes

    def add(rel, data):
        while rel in files:
            base, dot, ext = rel.rpartition(".")
            rel = f"{base}_{g.r.getrandbits(12):03x}.{ext}"
        files[rel] = data

    def fill(share, makers, lo, hi):
        budget = int(total * share)
        while budget > 0:
            ext, maker = g.r.choice(makers)
            size = min(budget, g.small_size(lo, hi))
            add(f"{g.dir_path()}/{g.file_name(ext)}", maker(size))
            budget -= size

    fill(*mix["text"][:1], [("txt", g.prose), ("cpp", g.source), ("h", g.source), ("csv", g.csv),
                            ("xml", g.prose), ("ini", g.csv)], *mix["text"][1:])
    fill(*mix["binary"][:1], [("dat", g.records), ("dll", g.codeimage), ("idx", g.index)], *mix["binary"][1:])
    add("bin/core/engine.dll", g.codeimage(int(total * mix["engine"])))
    add("data/server.log", g.log(int(total * mix["log"])))
    add("data/assets.pak", g.random_bytes(int(total * mix["random"])))
    fill(*mix["blobs"][:1], [("png", g.random_bytes), ("jpg", g.random_bytes), ("zip", g.random_bytes)],
         *mix["blobs"][1:])
    fill(*mix["repetitive"][:1], [("bmp", g.repetitive), ("tbl", g.repetitive)], *mix["repetitive"][1:])
    for i, name in enumerate(UNUSUAL):
        add(f"{TOPDIRS[i % len(TOPDIRS)]}/{name}", g.prose(g.small_size(100, 20000)))
    # A deep branch and a top-level file.
    add("share/a/b/c/d/e/deep.txt", g.prose(5000))
    add("license.txt", g.prose(12000))

    empty_files = ["doc/empty.txt", "lib/core/.keep", "data/zero.bin", "share/a/b/none.cfg"]
    empty_dirs = ["cache", "plugins/empty", "share/a/b/c/void", "locale/xx/LC_MESSAGES"]

    os.makedirs(root, exist_ok=False)
    for rel in sorted(files):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(files[rel])
    for rel in empty_files:
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "wb").close()
    for rel in empty_dirs:
        os.makedirs(os.path.join(root, rel), exist_ok=True)
    return len(files) + len(empty_files)


def generate_product(root, seed, size_mb):
    """The benchmark's default payload: the product mix (see the docstring)."""
    return generate(root, seed, size_mb, PRODUCT)


def generate_large(root, size_mb):
    """Writes the large-file payload: one compressible file of size_mb MiB, data/large.bin,
    zeros with a numbered text record every 64 KiB (like a preallocated database file; level 9
    compresses it at several MB/s, where repetitive text would take minutes per GiB)."""
    os.makedirs(os.path.join(root, "data"), exist_ok=False)
    chunk = 64 * 1024
    with open(os.path.join(root, "data", "large.bin"), "wb") as f:
        for i in range(size_mb * 1024 * 1024 // chunk):
            record = f"record {i:08d} of the large-file payload, offset {i * chunk:#x}\n".encode()
            f.write(record + bytes(chunk - len(record)))
    return 1


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--size", type=int, default=64, help="total size in MiB (default 64)")
    ap.add_argument("--mix", choices=("small-product", "product"), default="small-product",
                    help="the mix of content (default small-product)")
    ap.add_argument("out", help="directory to create (must not exist)")
    a = ap.parse_args()
    count = generate(a.out, a.seed, a.size, PRODUCT if a.mix == "product" else SMALL_PRODUCT)
    print(f"payload: {count} files in {a.out}")


if __name__ == "__main__":
    sys.exit(main())
