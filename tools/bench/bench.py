#!/usr/bin/env python3
"""The setup system's benchmark: builds and installs one generated payload with the system's
tools and with reference tools, side by side, and checks every installed tree.

Run through ./run bench, which builds the project and starts tools/bench/bench.sh: that
installs the reference tools and starts a Wine prefix of the benchmark's own (WINEPREFIX)
with a persistent server. Timings are wall-clock seconds of whole commands (median of
--runs, with the lowest and highest), taken after one warm-up run of each install. Results go to stdout and to
<out>/results.md, the install times to <out>/install-times.png. The exit code is 1 when an
installed tree differs from the payload or a step fails; speed is never asserted.
"""
import argparse
import hashlib
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
BUILD = Path(os.environ.get("BUILD_DIR", ROOT / "build"))
BIN = BUILD / "bin"
# The native Linux tools (tools/native): mkpackage and mksetup built with the host compiler.
NATIVE = BUILD / "native" / "bin"
MIB = 1024 * 1024
# kMinExtractionWorkers of foundation/thread_count.h: the installer's workers on one processor
ONE_PROCESSOR_WORKERS = 4
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
# Files the installers add beside the payload at the install directory's root.
OURS_EXTRA = {"uninstall.exe", "uninstall.info"}
NSIS_EXTRA = {"uninst.exe"}


class BenchError(Exception):
    pass


def log(text):
    print(f"==> {text}", file=sys.stderr, flush=True)


# An empty NSIS 3 MUI2 installer (welcome, folder, progress and finish pages, English, an
# uninstaller): the size the product's English-only setup.exe stays under.
NSIS_MUI2_EMPTY = 142647


def winpath(path):
    """The Wine path of a Linux path (drive Z: is the Linux root)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def run(cmd, cwd=None, stdout=None, ok_codes=(0,), what=None, env=None):
    """Runs cmd, answers its wall-clock seconds. stdout: a path to write the output to, or
    None to discard it; env: the environment (default: this process's). Raises BenchError on
    an exit code outside ok_codes."""
    # Output goes to files, never to pipes: the service processes that the first Wine
    # process of a session starts inherit its descriptors and would hold a pipe open.
    out = open(stdout, "wb") if stdout else subprocess.DEVNULL
    err = tempfile.TemporaryFile()
    try:
        start = time.perf_counter()
        done = subprocess.run(cmd, cwd=cwd, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env)
        seconds = time.perf_counter() - start
        if done.returncode not in ok_codes:
            err.seek(0)
            tail = err.read().decode(errors="replace").strip()[-2000:]
            raise BenchError(f"{what or cmd[0]} exited with {done.returncode}: {' '.join(map(str, cmd))}\n{tail}")
    finally:
        err.close()
        if stdout:
            out.close()
    return seconds


def wine(*args):
    return ["wine", *map(str, args)]


# --- the payload --------------------------------------------------------------------------

def scan_tree(root, ignore_top=()):
    """Answers (files, dirs): files maps each relative path to (size, sha256), dirs is the set
    of relative directory paths. Names in ignore_top at the root are left out."""
    files, dirs = {}, set()
    root = str(root)
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        if rel_dir != ".":
            dirs.add(rel_dir)
        for name in filenames:
            rel = name if rel_dir == "." else f"{rel_dir}/{name}"
            if rel_dir == "." and name in ignore_top:
                continue
            h = hashlib.sha256()
            with open(os.path.join(dirpath, name), "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
            files[rel] = (os.path.getsize(os.path.join(dirpath, name)), h.hexdigest())
    return files, dirs


def generated_tree(out, name, what, make):
    """Generates the tree out/<name> with make(gen_payload, path) once per generator version
    and describes it: answers (tree, manifest)."""
    sys.path.insert(0, str(HERE))
    sys.dont_write_bytecode = True  # no __pycache__ in the source tree
    import gen_payload
    tree = out / name
    manifest_path = out / f"{name}.json"
    if manifest_path.exists():
        manifest = json.loads(manifest_path.read_text())
        if manifest.get("generator") == gen_payload.GENERATOR_VERSION and tree.is_dir():
            return tree, manifest
    shutil.rmtree(tree, ignore_errors=True)
    log(f"generating {what}")
    make(gen_payload, str(tree))
    files, dirs = scan_tree(tree)
    manifest = {"generator": gen_payload.GENERATOR_VERSION, "files": files, "dirs": sorted(dirs)}
    manifest_path.write_text(json.dumps(manifest))
    return tree, manifest


def payload(out, seed, size):
    """The payload of the main rows: the product mix."""
    return generated_tree(out, f"product-s{seed}-{size}m", f"the payload (seed {seed}, {size} MiB)",
                          lambda gen, path: gen.generate_product(path, seed, size))


def small_product(out, seed, size):
    """The small product's payload: the mix where the fixed costs show."""
    return generated_tree(out, f"payload-s{seed}-{size}m", f"the small product (seed {seed}, {size} MiB)",
                          lambda gen, path: gen.generate(path, seed, size))


def large_payload(out, size):
    """The large-file payload: one compressible file of size MiB."""
    return generated_tree(out, f"payload-large-{size}m", f"the large-file payload ({size} MiB)",
                          lambda gen, path: gen.generate_large(path, size))


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def compare_tree(label, manifest, root, ignore_top):
    """Compares an installed tree with the payload. Answers (errors, notes): lists of text.
    Every non-empty file must be there with its content and nothing else may be; a missing
    empty file or empty directory is a note (formats differ there), not an error."""
    files, dirs = scan_tree(root, ignore_top)
    want = {k: tuple(v) for k, v in manifest["files"].items()}
    errors, notes = [], []
    missing = [p for p in want if p not in files]
    extra = [p for p in files if p not in want]
    differ = [p for p in want if p in files and files[p] != want[p]]
    missing_full = [p for p in missing if want[p][0] > 0]
    missing_empty = [p for p in missing if want[p][0] == 0]
    if missing_full:
        errors.append(f"{label}: {len(missing_full)} files missing, e.g. {missing_full[:3]}")
    if extra:
        errors.append(f"{label}: {len(extra)} unexpected files, e.g. {extra[:3]}")
    if differ:
        errors.append(f"{label}: {len(differ)} files differ, e.g. {differ[:3]}")
    if missing_empty:
        notes.append(f"{label}: {len(missing_empty)} of the payload's empty files not installed")
    want_dirs = set(manifest["dirs"])
    missing_dirs = want_dirs - dirs
    extra_dirs = dirs - want_dirs
    if extra_dirs:
        errors.append(f"{label}: {len(extra_dirs)} unexpected directories, e.g. {sorted(extra_dirs)[:3]}")
    if missing_dirs:
        # A directory that holds a payload file cannot be missing without the file.
        notes.append(f"{label}: {len(missing_dirs)} empty directories not created")
    return errors, notes


# --- statistics and formatting -------------------------------------------------------------

class Series:
    def __init__(self, label, note=""):
        self.label = label
        self.note = note
        self.samples = []

    def add(self, seconds):
        self.samples.append(seconds)

    @property
    def median(self):
        return statistics.median(self.samples) if self.samples else float("nan")

    def spread(self):
        if not self.samples:
            return "-"
        return f"{min(self.samples):.2f}..{max(self.samples):.2f}"


def cpu_times():
    """The machine's cpu line of /proc/stat: the jiffies of each state (user, nice, system,
    idle, iowait, irq, softirq, steal, ...); empty when it cannot be read."""
    try:
        with open("/proc/stat") as f:
            return [int(v) for v in f.readline().split()[1:]]
    except (OSError, ValueError):
        return []


def steal_share(before, after):
    """The share of the machine's time that the host took (steal) between two cpu_times()."""
    if len(before) < 8 or len(after) < 8:
        return float("nan")
    total = sum(after[:8]) - sum(before[:8])
    return (after[7] - before[7]) / total if total > 0 else float("nan")


def mb(n):
    return n / 1e6


def fmt_ratio(a, b):
    if not a or not b or a != a or b != b:
        return "-"
    return f"{a / b:.2f}x"


def md_table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


# --- the timeline of one install ----------------------------------------------------------

FILETIME_UNIX_EPOCH = 116444736000000000  # 100 ns units from 1601 to 1970
TIMELINE_CAPACITY = 1 << 18  # kTimelineEvents of foundation/timeline.h: the events a process keeps

# What the time up to each event of a process's main thread was spent on (the event that
# ends the stretch names it), and the colours of the picture.
TIMELINE_STEPS = {
    "process-created": None,
    "setup-entry": "process start (Wine loader)", "installer-entry": "process start (Wine loader)",
    "installer-started": "starting the installer (CreateProcess)",
    "connect-wait": "setup.exe's own steps",
    "handshake-sent": "waiting for the installer", "progress": "waiting for the installer",
    "installer-exited": "waiting for the installer",
    "entry-reported": "main thread: reporting entries", "wait-begin": "main thread: reporting entries",
    "archive-end": "main thread: reporting entries",
    "wait-end": "main thread: waiting for a worker",
    "uninstaller-copy-end": "final steps", "registration-end": "final steps", "record-end": "final steps",
    "committed": "final steps", "final-100": "final steps", "installer-exit": "final steps",
    "registration-begin": "final steps", "record-begin": "final steps",
}
TIMELINE_COLOURS = {
    "process start (Wine loader)": 0xC0392B, "setup.exe's own steps": 0x2F6DB5,
    "starting the installer (CreateProcess)": 0xE67E22, "waiting for the installer": 0xD5D8DC,
    "installer's steps before the files": 0x5DADE2, "main thread: reporting entries": 0x27AE60,
    "main thread: waiting for a worker": 0xABEBC6, "final steps": 0x8E44AD, "worker: unpacking a file": 0xD9822B,
    "worker: the next file": 0xF0B27A,
}


class Timeline:
    """The events of one setup.exe /S install (foundation/timeline.h's lines), with the
    command's launch and return (time.time_ns()); times in ms from the launch."""

    def __init__(self, lines, launched, returned):
        self.launched = launched
        self.returned_ms = (returned - launched) / 1e6
        self.events = []  # (ms, pid, tid, name, value), in time order
        for line in lines:
            words = line.split()
            if len(words) != 5:
                continue
            ns = (int(words[0]) - FILETIME_UNIX_EPOCH) * 100
            self.events.append(((ns - launched) / 1e6, int(words[1]), int(words[2]), words[3], int(words[4])))
        self.events.sort()
        self.setup_pid = self.pid_of("setup-entry")
        self.installer_pid = self.pid_of("installer-entry")

    def pid_of(self, name):
        return next((e[1] for e in self.events if e[3] == name), None)

    def first(self, name, pid=None, after=float("-inf")):
        return next((e[0] for e in self.events if e[3] == name and (pid is None or e[1] == pid) and e[0] >= after),
                    None)

    def last(self, name, pid=None, before=float("inf")):
        found = [e[0] for e in self.events if e[3] == name and (pid is None or e[1] == pid) and e[0] <= before]
        return found[-1] if found else None

    def threads(self):
        """[(label, pid, tid)]: setup.exe's thread, the installer's main thread, its workers."""
        out = []
        main = {}
        for ms, pid, tid, name, _ in self.events:
            if name in ("setup-entry", "installer-entry"):
                main[pid] = tid
        if self.setup_pid in main:
            out.append(("setup.exe", self.setup_pid, main[self.setup_pid]))
        if self.installer_pid in main:
            out.append(("installer.exe main", self.installer_pid, main[self.installer_pid]))
        workers = []
        for ms, pid, tid, name, _ in self.events:
            if pid == self.installer_pid and tid != main.get(pid) and name == "job-begin" and tid not in workers:
                workers.append(tid)
        out += [(f"installer.exe worker {i + 1}", self.installer_pid, tid) for i, tid in enumerate(workers)]
        return out

    def phases(self):
        """[(what, ms)] in time order: the steps the issue names."""
        s, i = self.setup_pid, self.installer_pid
        rows = [("setup.exe: process created", self.first("process-created", s)),
                ("setup.exe: entry point", self.first("setup-entry", s)),
                ("setup.exe: bundle and properties read", self.first("setup-opened", s)),
                ("setup.exe: programs in use looked up", self.first("programs-looked-up", s)),
                ("setup.exe: pipe served", self.first("pipe-served", s)),
                ("setup.exe: clean room made", self.first("clean-room-made", s)),
                ("setup.exe: bundle unpacked into it", self.first("bundle-unpacked", s)),
                ("setup.exe: CreateProcess of the installer", self.first("installer-start", s)),
                ("installer: process created", self.first("process-created", i)),
                ("setup.exe: CreateProcess returned", self.first("installer-started", s)),
                ("installer: entry point", self.first("installer-entry", i)),
                ("installer: pipe connected", self.first("pipe-opened", i)),
                ("installer: handshake read", self.first("handshake-read", i)),
                ("installer: setup module mapped", self.first("module-mapped", i)),
                ("installer: archives listed", self.first("module-loaded", i)),
                ("installer: an interrupted run's journal looked for", self.first("journal-rolled-back", i)),
                ("installer: journal opened", self.first("journal-opened", i)),
                ("installer: temporary folder ready", self.first("temporary-folder-ready", i))]
        for ms, pid, _, name, value in self.events:
            if pid != i or name != "archive-begin":
                continue
            end = self.first("archive-end", i, ms)
            checked = self.first("targets-checked", i, ms)
            rows += [(f"installer: archive {value} begins", ms),
                     (f"installer: archive {value}: targets checked for files in use", checked),
                     (f"installer: archive {value}: first entry reported", self.first("entry-reported", i, checked or ms)),
                     (f"installer: archive {value}: last entry reported", self.last("entry-reported", i, end or 1e18)),
                     (f"installer: archive {value} ends", end)]
        rows += [("installer: uninstaller copy begins", self.first("uninstaller-copy-begin", i)),
                 ("installer: uninstaller copied", self.first("uninstaller-copy-end", i)),
                 ("installer: registered", self.first("registration-end", i)),
                 ("installer: COM apartment entered (shortcut, plug-in)", self.first("com-ready", i)),
                 ("installer: record written", self.first("record-end", i)),
                 ("installer: journal and temporary folder removed", self.first("committed", i)),
                 ("installer: final 100 written", self.first("final-100", i)),
                 ("setup.exe: final 100 read", self.last("progress", s)),
                 ("installer: exit", self.first("installer-exit", i)),
                 ("setup.exe: installer has ended", self.first("installer-exited", s)),
                 ("setup.exe: clean room removed", self.first("clean-room-removed", s)),
                 ("setup.exe: exit", self.first("setup-exit", s)),
                 ("command returned (Wine's process end)", self.returned_ms)]
        return [(what, ms) for what, ms in rows if ms is not None]

    def extraction_window(self):
        i = self.installer_pid
        begin, end = self.first("archive-begin", i), self.last("archive-end", i)
        return (begin, end) if begin is not None and end is not None else (None, None)

    def spans(self, pid, tid, begin_name, end_name):
        out, start = [], None
        for ms, p, t, name, _ in self.events:
            if p != pid or t != tid:
                continue
            if name == begin_name:
                start = ms
            elif name == end_name and start is not None:
                out.append((start, ms))
                start = None
        return out

    def thread_rows(self):
        """[(label, busy ms, waiting ms, jobs)] over the extraction window: workers busy in
        their jobs, the main thread waiting for the oldest entry's worker."""
        begin, end = self.extraction_window()
        if begin is None:
            return []
        window = end - begin
        rows = []
        for label, pid, tid in self.threads():
            if label == "setup.exe":
                continue
            if "worker" in label:
                jobs = self.spans(pid, tid, "job-begin", "job-end")
                busy = sum(b - a for a, b in jobs)
                rows.append((label, busy, window - busy, len(jobs)))
            else:
                waits = sum(b - a for a, b in self.spans(pid, tid, "wait-begin", "wait-end"))
                rows.append((label, window - waits, waits, None))
        return rows

    def segments(self):
        """[(row, start ms, end ms, step)] for the picture."""
        out = []
        for row, (label, pid, tid) in enumerate(self.threads()):
            if "worker" in label:
                # Two shades, one file after the other, so that each file's bar shows.
                out += [(row, a, b, "worker: unpacking a file" if n % 2 == 0 else "worker: the next file")
                        for n, (a, b) in enumerate(self.spans(pid, tid, "job-begin", "job-end"))]
                continue
            own = [(ms, name) for ms, p, t, name, _ in self.events if p == pid and (t == tid or name == "process-created")]
            before_files = True
            for (start, _), (end, name) in zip(own, own[1:]):
                if name == "archive-begin":
                    before_files = False
                step = TIMELINE_STEPS.get(name)
                if step is None:
                    step = "installer's steps before the files" if pid == self.installer_pid and before_files \
                        else "setup.exe's own steps" if pid == self.setup_pid else "final steps"
                if end > start:
                    out.append((row, start, end, step))
        return out

    def report(self):
        out = ["## Timeline of one install\n",
               "One `setup.exe /S` install of the payload (--store-incompressible package) with the benchmark's "
               "own build of setup.exe and installer.exe (build/timeline, -DSETUP_TIMELINE=ON), after a warm-up; "
               "milliseconds from the command's start. Picture: timeline.png.\n"]
        rows, previous = [], 0.0
        for what, ms in self.phases():
            rows.append([what, f"{ms:.1f}", f"{ms - previous:+.1f}"])
            previous = ms
        out.append(md_table(["step", "at ms", "since the step before"], rows))
        out.append("")
        begin, end = self.extraction_window()
        if begin is not None:
            out.append(f"Threads over the files ({begin:.1f} to {end:.1f} ms, {end - begin:.1f} ms):\n")
            out.append(md_table(["thread", "busy ms", "waiting ms", "files unpacked"],
                                [[l, f"{b:.1f}", f"{w:.1f}", "-" if j is None else j]
                                 for l, b, w, j in self.thread_rows()]))
            out.append("")
        return out

    def chart(self, png, title):
        threads = self.threads()
        data = png.with_suffix(".dat")
        steps = list(TIMELINE_COLOURS)
        with open(data, "w") as f:
            for row, start, end, step in self.segments():
                f.write(f"{(start + end) / 2:.3f} {row} {(end - start) / 2:.3f} {TIMELINE_COLOURS[step]}\n")
        ytics = ", ".join(f'"{label}" {row}' for row, (label, _, _) in enumerate(threads))
        keys = ", ".join(f"NaN with boxes lc rgb '#{TIMELINE_COLOURS[s]:06X}' title \"{s}\"" for s in steps)
        script = f"""
set terminal png size 1400,{260 + 46 * len(threads)} font ",11"
set output '{png}'
set title "{title}" noenhanced
set xlabel "milliseconds from the start of setup.exe /S (the command returned at {self.returned_ms:.0f} ms)"
set style fill solid 0.9 noborder
set yrange [{len(threads)} - 0.5:-0.5]
set xrange [0:{self.returned_ms * 1.02:.0f}]
set ytics ({ytics}) nomirror noenhanced
set grid xtics
set key below maxrows 3 noenhanced
set lmargin 24
plot '{data}' using 1:2:3:(0.38):4 with boxxyerror lc rgb variable notitle, {keys}
"""
        done = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)
        return done.returncode == 0, done.stderr.strip()[:300]


# --- Windows Installer: an MSI of the same files ------------------------------------------

MSI_NAMESPACE = uuid.UUID("6f1c1f9e-39a5-4c55-9d8b-3f1a0c2b7d41")  # the benchmark's own GUIDs


def xml_text(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;"))


def msi_name_fits(rel):
    """Whether every name of the relative path fits the package's codepage (Windows-1252):
    wixl writes its tables in it and drops the other letters."""
    try:
        rel.encode("cp1252")
        return True
    except UnicodeEncodeError:
        return False


def msi_manifest(manifest):
    """The part of manifest an MSI built by wixl can carry: the files and folders whose names
    fit its codepage (msi_name_fits); answers (manifest, the paths left out)."""
    files = {k: v for k, v in manifest["files"].items() if msi_name_fits(k)}
    dirs = [d for d in manifest["dirs"] if msi_name_fits(d)]
    left_out = sorted(set(manifest["files"]) - set(files)) + sorted(set(manifest["dirs"]) - set(dirs))
    return {"files": files, "dirs": dirs}, left_out


def msi_source(manifest, product_name, product_code):
    """The WiX source (wixl's subset; file sources relative to the tree, wixl's working folder)
    of an MSI that installs manifest's files and folders into INSTALLDIR (Program
    Files\\<product_name> unless given): one component per file and per empty folder, every
    file in one cabinet embedded in the package."""
    ns = MSI_NAMESPACE
    dirs = set(manifest["dirs"])
    children = {}
    for d in sorted(dirs):
        parent = os.path.dirname(d)
        children.setdefault(parent, []).append(d)
    files_in = {}
    for rel in sorted(manifest["files"]):
        files_in.setdefault(os.path.dirname(rel), []).append(rel)
    ids = {"": "INSTALLDIR"}
    for n, d in enumerate(sorted(dirs)):
        ids[d] = f"d{n}"
    components = []
    lines = []

    def emit(folder, depth):
        pad = "  " * depth
        for rel in files_in.get(folder, []):
            cid = f"c{len(components)}"
            components.append(cid)
            guid = str(uuid.uuid5(ns, product_code + "/" + rel)).upper()
            lines.append(f'{pad}<Component Id="{cid}" Guid="{{{guid}}}">'
                         f'<File Id="f{cid[1:]}" Name="{xml_text(os.path.basename(rel))}" '
                         f'Source="{xml_text(rel)}" KeyPath="yes"/></Component>')
        if folder and not files_in.get(folder) and not children.get(folder):
            cid = f"c{len(components)}"
            components.append(cid)
            guid = str(uuid.uuid5(ns, product_code + "/" + folder + "/")).upper()
            lines.append(f'{pad}<Component Id="{cid}" Guid="{{{guid}}}"><CreateFolder/></Component>')
        for d in children.get(folder, []):
            lines.append(f'{pad}<Directory Id="{ids[d]}" Name="{xml_text(os.path.basename(d))}">')
            emit(d, depth + 1)
            lines.append(f"{pad}</Directory>")

    emit("", 4)
    upgrade = str(uuid.uuid5(ns, product_code + "/upgrade")).upper()
    head = f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{product_code}" Name="{product_name}" Language="1033" Codepage="1252" Version="1.0.0"
           Manufacturer="BenchCo" UpgradeCode="{{{upgrade}}}">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine" SummaryCodepage="1252"/>
    <Media Id="1" Cabinet="payload.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="{product_name}">
"""
    tail = ["        </Directory>", "      </Directory>", "    </Directory>",
            '    <Feature Id="Main" Level="1">']
    tail += [f'      <ComponentRef Id="{c}"/>' for c in components]
    tail += ["    </Feature>", "  </Product>", "</Wix>", ""]
    return head + "\n".join(lines) + "\n" + "\n".join(tail)


class MsiRows:
    """The Windows Installer rows: for the representative payload, the small product and the
    many small files, an MSI of the same files in one compressed cabinet (Debian's wixl; its
    cabinets are MSZIP) installed by Wine's msiexec /i /qn and removed by msiexec /x /qn,
    beside setup.exe /S and uninstall.exe /S of the same payload; each measured after a
    warm-up install of each, the installed trees compared with the payload."""

    def __init__(self, bench):
        self.bench = bench
        self.rows = []  # dicts: label, msi bytes, ours bytes, install/uninstall samples of each

    def build(self, key, tree, manifest):
        """<work>/<key>.msi, built once per tree, generator and wixl (kept for the next run)."""
        w = self.bench.work
        msi = w / f"{key}.msi"
        stamp = w / f"{key}.msi.stamp"
        wixl_version = subprocess.run(["wixl", "--version"], capture_output=True, text=True).stdout.strip()
        code = "{" + str(uuid.uuid5(MSI_NAMESPACE, key)).upper() + "}"
        stamp_key = (f"{tree} {len(manifest['files'])} {sha256_file(HERE / 'gen_payload.py')} "
                     f"{sha256_file(HERE / 'gen_small_files.py')} {wixl_version} 2")
        if not (msi.is_file() and stamp.is_file() and stamp.read_text() == stamp_key):
            stamp.unlink(missing_ok=True)
            source = w / f"{key}.wxs"
            source.write_text(msi_source(manifest, f"MsiBench{key.replace('-', '')}", code))
            log(f"building the MSI of {key} with wixl")
            # wixl takes the files' sources relative to its working folder only.
            run(["wixl", "-o", msi, source], cwd=tree, what="wixl", stdout=w / f"{key}.wixl.log")
            stamp.write_text(stamp_key)
        return msi, code

    def measure(self, key, label, tree, manifest, setup_name, runs):
        b = self.bench
        w = b.work
        msi_files, left_out = msi_manifest(manifest)
        msi, code = self.build(key, tree, msi_files)
        if left_out:
            b.notes.append(f"{label}: the MSI leaves out {len(left_out)} of the payload's paths whose names do not "
                           f"fit its codepage (Windows-1252, which wixl writes), e.g. {left_out[:2]}; its tree is "
                           "compared without them")
        bench_c = b.drive_c / "bench"
        bench_c.mkdir(exist_ok=True)
        ours_dir, msi_dir = bench_c / f"{key}-ours", bench_c / f"{key}-msi"
        row = {"label": label, "msi bytes": msi.stat().st_size, "ours bytes": (w / setup_name).stat().st_size,
               "ours install": [], "msi install": [], "ours uninstall": [], "msi uninstall": []}
        for i in range(runs + 1):
            measured = i > 0
            check = i == 0 or i == runs
            for target in (ours_dir, msi_dir):
                shutil.rmtree(target, ignore_errors=True)
            os.sync()
            ours = run(wine(w / setup_name, "/S", f"/D=C:\\bench\\{key}-ours"), what=f"{label}, setup.exe /S",
                       env=b.env)
            if check:
                errors, notes = compare_tree(f"{label}, setup.exe /S", manifest, ours_dir, OURS_EXTRA)
                b.errors += [e for e in errors if e not in b.errors]
                b.notes += [n for n in notes if n not in b.notes]
            os.sync()
            theirs = run(wine("msiexec", "/i", winpath(msi), "/qn", f"INSTALLDIR=C:\\bench\\{key}-msi"),
                         what=f"{label}, msiexec /i")
            if check:
                errors, notes = compare_tree(f"{label}, Windows Installer", msi_files, msi_dir, set())
                b.errors += [e for e in errors if e not in b.errors]
                b.notes += [n for n in notes if n not in b.notes]
            os.sync()
            start = time.perf_counter()
            run(wine(ours_dir / "uninstall.exe", "/S"), what=f"{label}, uninstall.exe /S")
            b.wait_gone(ours_dir, f"{label}, our uninstall")
            ours_gone = time.perf_counter() - start
            b.reg_delete(b.guid)
            os.sync()
            start = time.perf_counter()
            # Wine's msiexec resolves the folder anew: the one given at the install again.
            run(wine("msiexec", "/x", code, "/qn", f"INSTALLDIR=C:\\bench\\{key}-msi"), what=f"{label}, msiexec /x")
            msi_gone = time.perf_counter() - start
            # Wine's msiexec removes the files and leaves their empty folders.
            left = [f for _, _, names in os.walk(msi_dir) for f in names]
            if left:
                b.errors.append(f"{label}: msiexec /x left {len(left)} files, e.g. {left[:3]}")
            elif msi_dir.exists():
                note = f"{label}: Wine's msiexec /x removes every file and leaves the empty folders"
                if note not in b.notes:
                    b.notes.append(note)
            if measured:
                row["ours install"].append(ours)
                row["msi install"].append(theirs)
                row["ours uninstall"].append(ours_gone)
                row["msi uninstall"].append(msi_gone)
            log(f"{'warm-up' if not measured else f'{i}/{runs}'}: {label}: install ours {ours:.2f} s, MSI "
                f"{theirs:.2f} s; uninstall ours {ours_gone:.2f} s, MSI {msi_gone:.2f} s")
        for target in (ours_dir, msi_dir):
            shutil.rmtree(target, ignore_errors=True)
        self.rows.append(row)

    def report(self):
        if not self.rows:
            return []
        out = ["## Windows Installer\n",
               "An MSI of the same files (one component per file, every file in one cabinet embedded in the "
               "package, built by Debian's wixl, whose cabinets are MSZIP) installed by Wine's `msiexec /i /qn` "
               "and removed by `msiexec /x /qn`, beside `setup.exe /S` (--store-incompressible package) and "
               "`uninstall.exe /S` (until the folder is gone) of the same payload; median of the measured runs "
               "after a warm-up of each.\n"]
        table = []
        for r in self.rows:
            for step in ("install", "uninstall"):
                ours = statistics.median(r[f"ours {step}"])
                theirs = statistics.median(r[f"msi {step}"])
                table.append([r["label"], step, f"{ours:.2f}", f"{theirs:.2f}",
                              f"{min(r[f'ours {step}']):.2f}..{max(r[f'ours {step}']):.2f} / "
                              f"{min(r[f'msi {step}']):.2f}..{max(r[f'msi {step}']):.2f}",
                              fmt_ratio(ours, theirs)])
            table.append([r["label"], "size", f"{r['ours bytes']:,} bytes", f"{r['msi bytes']:,} bytes", "-",
                          fmt_ratio(r["ours bytes"], r["msi bytes"])])
        out.append(md_table(["payload", "step", "ours (s)", "Windows Installer (s)", "spread (ours / MSI)",
                             "ours vs MSI"], table))
        out.append("")
        return out

    def targets(self, target):
        for r in self.rows:
            for step in ("install", "uninstall"):
                target(f"{r['label']}: {step}, ours / Windows Installer (faster)",
                       statistics.median(r[f"ours {step}"]) / statistics.median(r[f"msi {step}"]), 1.0)


# --- the benchmark -------------------------------------------------------------------------

class Bench:
    def __init__(self, args):
        self.args = args
        self.out = Path(args.out).resolve()
        self.work = self.out / "work"
        self.prefix = Path(os.environ["WINEPREFIX"]).resolve()
        self.drive_c = self.prefix / "drive_c"
        self.errors = []
        self.notes = []
        self.guid = "{" + str(uuid.uuid4()).upper() + "}"
        # Fixed, so that the NSIS installers kept from an earlier run register the same key.
        self.nsis_guid = "{" + str(uuid.uuid5(uuid.NAMESPACE_URL, "setup-bench/nsis")).upper() + "}"
        self.sizes = {}
        self.build = {}
        self.install = {}
        self.peak_ws = []
        self.peak_private = []
        self.large = None  # the large-file row: dict of its results, when measured
        self.small = None  # the many-small-files row, likewise
        self.product_rows = []  # the small-product and empty-payload rows: (label, ours, NSIS, note)
        self.timeline = None  # the timeline of one setup.exe /S install, when recorded
        self.msi = None  # the Windows Installer rows (MsiRows), when measured
        self.native = []  # the native tools' rows (measure_native), one dict per tree
        # The programs' environment: PACKAGE_THREADS from --threads.
        self.env = dict(os.environ)
        self.env.pop("PACKAGE_THREADS", None)
        if args.threads:
            self.env["PACKAGE_THREADS"] = str(args.threads)
        # The one-core rows: the first processor this process may use, and an environment in
        # which the affinity decides (set by check_one_core).
        self.one_cpu = str(min(os.sched_getaffinity(0)))
        self.one_core_env = None
        self.one_core_note = ""
        self.checksum_lines = []
        self.steps = {}  # profile step name -> (calls, [seconds per run])
        self.cpu_start = cpu_times()  # the host's steal time over the whole run

    def need_programs(self):
        names = ["mkpackage.exe", "mksetup.exe", "setupctl.exe", "installer.exe", "uninstall.exe",
                 "bench_extract.exe", "bench_checksum.exe"]
        missing = [n for n in names if not (BIN / n).is_file()]
        if missing:
            raise BenchError(f"not built yet in {BIN}: {', '.join(missing)}")
        missing = [n for n in ("mkpackage", "mksetup") if not (NATIVE / n).is_file()]
        if missing:
            raise BenchError(f"not built yet in {NATIVE}: {', '.join(missing)}")
        for tool in ("makensis", "7zz", "xz", "tar", "wine", "taskset", *(() if self.args.no_msi else ("wixl",))):
            if shutil.which(tool) is None:
                raise BenchError(f"{tool} not found (./run bench installs it)")

    # build side ----------------------------------------------------------------------------
    def measure_builds(self, tree):
        a = self.args
        runs = a.build_runs
        w = self.work
        tar = w / "payload.tar"
        run(["tar", "--sort=name", "--mtime=@0", "--owner=0", "--group=0", "--numeric-owner",
             "-cf", tar, "-C", tree, "."], what="tar")
        nonempty = sorted(p for p, (size, _) in self.manifest["files"].items() if size > 0)
        list_file = w / "files.list"
        list_file.write_bytes(b"\0".join(p.encode() for p in nonempty) + b"\0")
        self.payload_bytes = sum(size for size, _ in self.manifest["files"].values())
        self.sizes["payload"] = self.payload_bytes
        self.sizes["payload.tar"] = tar.stat().st_size

        jobs = [
            ("xz-solid", "xz -9 --format=lzma -T1 (tar, solid)", "native",
             lambda: run(["xz", "-9", "--format=lzma", "-T1", "-c", tar], stdout=w / "payload.tar.lzma"),
             w / "payload.tar.lzma", self.sizes["payload.tar"]),
            ("mkpackage", "mkpackage (default)", "Wine",
             lambda: run(wine(BIN / "mkpackage.exe", winpath(tree), winpath(w / "default.zepk")),
                         stdout=w / "mkpackage-default.log", what="mkpackage", env=self.env),
             w / "default.zepk", self.payload_bytes),
            ("mkpackage-si", "mkpackage --store-incompressible", "Wine",
             lambda: run(wine(BIN / "mkpackage.exe", "--store-incompressible", winpath(tree),
                              winpath(w / "store.zepk")),
                         stdout=w / "mkpackage-store.log", what="mkpackage", env=self.env),
             w / "store.zepk", self.payload_bytes),
        ]
        if a.xz_per_file:
            jobs.append(("xz-files", "xz -9 --format=lzma -T1 (each file)", "native",
                         lambda: run(["sh", "-c", f"xargs -0 xz -9 --format=lzma -T1 -c < '{list_file}'"],
                                     cwd=tree, stdout=w / "perfile.lzma", what="xz per file"),
                         w / "perfile.lzma", self.payload_bytes))
        for key, label, where, _, _, _ in jobs:
            self.build[key] = Series(label, where)
        for i in range(runs):
            for key, label, _, job, output, _ in jobs:
                seconds = job()
                self.build[key].add(seconds)
                log(f"build {i + 1}/{runs}: {label}: {seconds:.2f} s")
        for key, _, _, _, output, inbytes in jobs:
            self.build[key].output = output.stat().st_size
            self.build[key].inbytes = inbytes

        # Reference packages, built once (not timed as part of the comparison).
        # They take minutes on the default payload: kept in the work folder for the next run of
        # the same payload and tools.
        seven = w / "payload.7z"
        stamp = w / "references.stamp"
        key = f"{tree.name} {self.manifest['generator']} {self.nsis_guid} {shutil.which('makensis')}"
        if not (stamp.is_file() and stamp.read_text() == key and seven.is_file() and (w / "nsisbench.exe").is_file()
                and (w / "nsisempty.exe").is_file()):
            stamp.unlink(missing_ok=True)
            seven.unlink(missing_ok=True)
            run(["7zz", "a", "-t7z", "-m0=LZMA", "-mx=9", "-mmt=1", seven, "*"], cwd=tree, what="7zz a")
            self.make_nsis(tree)
            stamp.write_text(key)
        self.sizes["payload.7z"] = seven.stat().st_size
        for name in ("nsisbench.exe", "nsisempty.exe"):
            self.sizes[name] = (w / name).stat().st_size
        for variant, archive in (("default", "default.zepk"), ("store", "store.zepk")):
            module = w / f"module-{variant}.exe"
            run(wine(BIN / "mksetup.exe", winpath(module), "3=" + winpath(w / archive)),
                stdout=w / f"mksetup-{variant}.log", what="mksetup")
            self.sizes[f"module-{variant}.exe"] = module.stat().st_size
        for name in ("default.zepk", "store.zepk"):
            self.sizes[name] = (w / name).stat().st_size
        for name in ("installer.exe", "uninstall.exe"):
            self.sizes[name] = (BIN / name).stat().st_size
        # The benchmark product's setup.exe of the --store-incompressible package, as a vendor
        # makes it.
        self.make_setup("setup-product.exe", "store.zepk")
        # The product's setup.exe with an empty payload and the sample properties, with every
        # language and with English only: the size goals.
        properties = winpath(ROOT / "examples" / "install.properties")
        for name, languages in (("setup-empty.exe", []), ("setup-empty-en.exe", ["--languages", "en"])):
            run(wine(BIN / "mksetup.exe", "--setup", winpath(w / name), "--no-payload", *languages, "--properties",
                     properties),
                stdout=w / f"{name}.log", what="mksetup --setup")
            self.sizes[name] = (w / name).stat().st_size

    def make_setup(self, name, archive=None, programs=None, main_exe="license.txt"):
        """<work>/<name>: the benchmark product's setup.exe (mksetup --setup) carrying <work>/<archive>
        as identifier 3, or no payload; programs: the folder of installer.exe and the setup.exe
        base (default: the build's own)."""
        w = self.work
        properties = self.prepare_setup_dir(main_exe) / "install.properties"
        extra = []
        if programs is not None:
            extra = ["--installer", winpath(programs / "installer.exe"), "--base", winpath(programs / "setup.exe")]
        payload_args = ["3=" + winpath(w / archive)] if archive else ["--no-payload"]
        run(wine(BIN / "mksetup.exe", "--setup", winpath(w / name), "--properties", winpath(properties), *extra,
                 *payload_args), stdout=w / f"{name}.log", what="mksetup --setup")
        self.sizes[name] = (w / name).stat().st_size

    def install_setup(self, label, setup_exe, directory, prefix=(), env=None):
        """One setup.exe /S install into directory (a Windows path); answers its seconds. The
        product must have been registered; its key is removed again."""
        seconds = run([*prefix, *wine(setup_exe, "/S", f"/D={directory}")], what=f"{label}", env=env or self.env)
        if not self.reg_exists(self.guid):
            self.errors.append(f"{label}: the product key {self.guid} was not registered")
        self.reg_delete(self.guid)
        return seconds

    def make_nsis(self, tree, name="nsisbench", install_dir="C:\\bench\\nsis", empty=True):
        """The NSIS installer of tree (non-solid LZMA) as <work>/<name>.exe, and with empty the
        installer of one empty section; answers makensis's seconds for the tree."""
        w = self.work
        key = f"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{self.nsis_guid}"
        common = ["Unicode true", "SetCompressor lzma", 'Name "BenchPayload"', f'InstallDir "{install_dir}"',
                  "RequestExecutionLevel admin"]
        full = common + [
            f'OutFile "{w / f"{name}.exe"}"',
            "Section",
            '  SetOutPath "$INSTDIR"',
            f'  File /r "{tree}/*"',
            '  WriteUninstaller "$INSTDIR\\uninst.exe"',
            f'  WriteRegStr HKLM "{key}" "DisplayName" "BenchPayload"',
            f'  WriteRegStr HKLM "{key}" "UninstallString" "$INSTDIR\\uninst.exe"',
            "SectionEnd",
            "Section Uninstall",
            '  RMDir /r "$INSTDIR"',
            f'  DeleteRegKey HKLM "{key}"',
            "SectionEnd",
        ]
        bare = common + [f'OutFile "{w / "nsisempty.exe"}"', "Section", "SectionEnd"]
        seconds = None
        for script_name, lines in ((name, full), ("nsisempty", bare)):
            if script_name == "nsisempty" and not empty:
                continue
            script = w / f"{script_name}.nsi"
            script.write_text("\n".join(lines) + "\n")
            took = run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", script], stdout=w / f"{script_name}.log",
                       what="makensis")
            if script_name == name:
                seconds = took
            self.sizes[f"{script_name}.exe"] = (w / f"{script_name}.exe").stat().st_size
        return seconds

    # install side ---------------------------------------------------------------------------
    def prepare_setup_dir(self, main_exe="license.txt"):
        d = self.work / "setup"
        shutil.rmtree(d, ignore_errors=True)
        d.mkdir(parents=True)
        shutil.copy2(BIN / "uninstall.exe", d / "uninstall.exe")
        (d / "install.properties").write_text(
            "companyName=BenchCo\ncompanyDisplayName=Bench Company\nproductName=SetupBench\n"
            "productDisplayName=Setup benchmark payload\n"
            f"productGUID={self.guid}\nmainExe={main_exe}\nuninstallExe=uninstall.exe\n"
            "displayVersion=1.0\nversionMajor=1\nversionMinor=0\n")
        return d

    def reg_delete(self, guid):
        subprocess.run(wine("reg", "delete", f"{UNINSTALL_KEY}\\{guid}", "/f"),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def reg_exists(self, guid):
        return subprocess.run(wine("reg", "query", f"{UNINSTALL_KEY}\\{guid}"), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def install_ours(self, label, module, directory, log_file, setup, prefix, env, measured):
        """One install with setupctl + installer.exe; answers (seconds, completed). Records the
        peaks of measured runs; a failed install is an error, not an exception, when the row
        is the large-file row (completed False)."""
        ok = (0, 1) if label.startswith("large") else (0,)
        cmd = [*prefix, *wine(BIN / "setupctl.exe", "--dir", directory, "--stats", winpath(self.work / module))]
        seconds = run(cmd, cwd=setup, stdout=log_file, what="setupctl", env=env, ok_codes=ok)
        text = log_file.read_text(errors="replace")
        completed = "setupctl: installed into" in text
        for line in text.splitlines():
            name, _, value = line.partition(":")
            value = value.strip()
            if measured and value.isdigit():
                if name == "peak-working-set-bytes":
                    self.peak_ws.append((label, int(value)))
                elif name == "peak-private-bytes":
                    self.peak_private.append((label, int(value)))
        if completed and not self.reg_exists(self.guid):
            self.errors.append(f"{label}: the product key {self.guid} was not registered")
        self.reg_delete(self.guid)
        return seconds, completed

    def check_one_core(self):
        """Whether a Wine process started under taskset, and a child it starts, see one
        processor (GetProcessAffinityMask) and so unpack on the installer's one-processor
        count of workers; if not, the one-core rows set PACKAGE_THREADS to that count instead,
        and the report says so."""
        out = self.work / "threads.out"
        self.one_core_env = dict(self.env)
        self.one_core_env.pop("PACKAGE_THREADS", None)
        run(["taskset", "-c", self.one_cpu, *wine(BIN / "bench_extract.exe", "threads")], stdout=out,
            what="bench_extract threads", env=self.one_core_env)
        words = out.read_text(errors="replace").split()
        # "threads: self P W child P W"
        seen = words[2:4] + words[5:7] if len(words) >= 7 else []
        workers = str(ONE_PROCESSOR_WORKERS)
        if seen == ["1", workers, "1", workers]:
            self.one_core_note = ("Under `taskset -c " + self.one_cpu + "` Wine reports one processor in the "
                                  "affinity mask to the process and to the child it starts, so the installer "
                                  f"unpacks on its {workers} workers for one processor there.")
        else:
            self.one_core_env["PACKAGE_THREADS"] = workers
            self.one_core_note = (f"Under taskset Wine reported {' '.join(words[1:]) or 'nothing'} (processors, "
                                  f"workers) instead of one processor; the one-core rows set PACKAGE_THREADS={workers}, "
                                  "the installer's count for one processor.")
        log(self.one_core_note)

    def measure_large(self):
        """The large-file row: one compressible file of --large-mib MiB, packaged (cached per
        mkpackage.exe and generator version), put in a setup module and installed once after
        a warm-up, with the installer's peak private memory."""
        a = self.args
        w = self.work
        tree, manifest = large_payload(self.out, a.large_mib)
        archive = self.out / f"large-{a.large_mib}m.zepk"
        stamp = self.out / f"large-{a.large_mib}m.stamp"
        key = f"{sha256_file(BIN / 'mkpackage.exe')} {manifest['generator']}"
        build_seconds = None
        if not (archive.is_file() and stamp.is_file() and stamp.read_text() == key):
            log(f"packaging the large-file payload ({a.large_mib} MiB, level 9)")
            stamp.unlink(missing_ok=True)
            build_seconds = run(wine(BIN / "mkpackage.exe", winpath(tree), winpath(archive)),
                                stdout=w / "mkpackage-large.log", what="mkpackage (large)", env=self.env)
            stamp.write_text(key)
        module = "module-large.exe"
        run(wine(BIN / "mksetup.exe", winpath(w / module), "3=" + winpath(archive)), stdout=w / "mksetup-large.log",
            what="mksetup")
        setup = self.prepare_setup_dir()
        target = self.drive_c / "bench" / "large"
        label = f"large-file payload ({a.large_mib} MiB, one file), default package"
        result = {"label": label, "build": build_seconds, "bytes": sum(v[0] for v in manifest["files"].values()),
                  "archive": archive.stat().st_size, "samples": [], "completed": True}
        for i in range(2):
            shutil.rmtree(target, ignore_errors=True)
            os.sync()
            # The warm-up's peaks count too: a failing install shows its memory there.
            seconds, completed = self.install_ours(label, module, "C:\\bench\\large", w / "large.out", setup, (),
                                                   self.env, True)
            log(f"install {'warm-up' if i == 0 else '1/1'}: {label}: {seconds:.2f} s"
                f"{'' if completed else ' (failed)'}")
            if not completed:
                result["completed"] = False
                private = [v for l, v in self.peak_private if l == label]
                self.errors.append(f"{label}: the install failed (setupctl exit 1, peak private memory "
                                   f"{max(private) / MIB:.1f} MiB)" if private else f"{label}: the install failed")
                break
            if i > 0:
                result["samples"].append(seconds)
                errors, notes = compare_tree(label, manifest, target, OURS_EXTRA)
                self.errors += errors
                self.notes += notes
        shutil.rmtree(target, ignore_errors=True)
        self.large = result

    def wait_gone(self, folder, what):
        """Waits (at most 10 minutes) until folder no longer exists: uninstallers may go on in
        a copy of their own after the started process returned."""
        for _ in range(6000):
            if not folder.exists():
                return
            time.sleep(0.1)
        self.errors.append(f"{what}: {folder} is left")

    def small_files_tree(self):
        """The tree of the many-small-files rows (gen_small_files.py, --small-files files), made
        once and kept in the output folder for the next run."""
        a = self.args
        tree = self.out / f"small-files-{a.small_files}"
        stamp = self.out / f"small-files-{a.small_files}.stamp"
        generator = HERE / "gen_small_files.py"
        key = sha256_file(generator)
        if not (tree.is_dir() and stamp.is_file() and stamp.read_text() == key):
            log(f"generating the many-small-files tree ({a.small_files} files)")
            stamp.unlink(missing_ok=True)
            shutil.rmtree(tree, ignore_errors=True)
            run([sys.executable, generator, tree, "--files", str(a.small_files)], what="gen_small_files")
            stamp.write_text(key)
        return tree

    def measure_native(self, tree):
        """The native Linux tools' rows (build/native/bin, no Wine): mkpackage (default options)
        and mksetup --setup (the folder as payload 3) against makensis (non-solid LZMA, Debian's
        native build) on the representative payload and on the many small files, and mkpackage
        against 7zz a -mx9 (7-Zip's default there: solid LZMA2, multi-threaded) on the payload,
        time and size. One run of each, side by side."""
        a = self.args
        w = self.work / "native"
        shutil.rmtree(w, ignore_errors=True)
        w.mkdir(parents=True)
        programs = ["--installer", BIN / "installer.exe", "--uninstaller", BIN / "uninstall.exe",
                    "--base", BIN / "setup.exe", "--texts", BIN / "setup-texts.dll"]
        trees = [("payload", f"representative payload ({len(self.manifest['files'])} files)", tree)]
        if a.small_files:
            trees.append(("small", f"many small files ({a.small_files} files)", self.small_files_tree()))
        for key, label, source in trees:
            files, _ = scan_tree(source)
            # mainExe: a file of the payload, as mksetup checks.
            properties = w / f"{key}.properties"
            properties.write_text(
                "companyName=BenchCo\ncompanyDisplayName=Bench Company\nproductName=SetupBench\n"
                "productDisplayName=Setup benchmark payload\n"
                f"productGUID={self.guid}\nmainExe={min(files)}\nuninstallExe=uninstall.exe\n"
                "displayVersion=1.0\nversionMajor=1\nversionMinor=0\n")
            row = {"key": key, "label": label, "bytes": sum(size for size, _ in files.values())}
            archive = w / f"{key}.zepk"
            row["mkpackage"] = run([NATIVE / "mkpackage", source, archive], stdout=w / f"mkpackage-{key}.log",
                                   what="native mkpackage", env=self.env)
            row["mkpackage-size"] = archive.stat().st_size
            log(f"native: mkpackage, {label}: {row['mkpackage']:.2f} s")
            setup = w / f"{key}-setup.exe"
            row["mksetup"] = run([NATIVE / "mksetup", "--setup", setup, "--properties", properties, *programs,
                                  f"3={source}"], stdout=w / f"mksetup-{key}.log", what="native mksetup --setup",
                                 env=self.env)
            row["mksetup-size"] = setup.stat().st_size
            log(f"native: mksetup --setup, {label}: {row['mksetup']:.2f} s")
            row["makensis"] = self.make_nsis(source, f"nsisnative-{key}", "C:\\bench\\nsis-native", empty=False)
            row["makensis-size"] = self.sizes[f"nsisnative-{key}.exe"]
            log(f"native: makensis, {label}: {row['makensis']:.2f} s")
            if key == "payload":
                seven = w / "payload-mx9.7z"
                row["7zz"] = run(["7zz", "a", "-t7z", "-mx9", seven, "*"], cwd=source, what="7zz a -mx9")
                row["7zz-size"] = seven.stat().st_size
                log(f"native: 7zz a -mx9, {label}: {row['7zz']:.2f} s")
            self.native.append(row)

    def native_report(self):
        """The native tools' section of the report and their targets: (lines, targets), each
        target (text, value, goal)."""
        if not self.native:
            return [], []
        out = ["## Native Linux tools (build/native, no Wine)\n",
               "One run of each, side by side on a shared machine: the ratios are of that one run.\n"]
        rows, targets = [], []
        for row in self.native:
            nsis = row["makensis"]
            rows.append([row["label"], "mkpackage (native)", f"{row['mkpackage']:.2f}", fmt_ratio(row["mkpackage"], nsis),
                         f"{row['mkpackage-size']:,}"])
            rows.append([row["label"], "mksetup --setup (native)", f"{row['mksetup']:.2f}",
                         fmt_ratio(row["mksetup"], nsis), f"{row['mksetup-size']:,}"])
            rows.append([row["label"], "makensis (non-solid LZMA)", f"{nsis:.2f}", "1.00", f"{row['makensis-size']:,}"])
            goal = 0.2 if row["key"] == "payload" else 0.1
            targets.append((f"native mkpackage, {row['label']} / makensis", row["mkpackage"] / nsis, goal))
            if "7zz" in row:
                rows.append([row["label"], "7zz a -mx9 (solid LZMA2, multi-threaded)", f"{row['7zz']:.2f}",
                             fmt_ratio(row["7zz"], nsis), f"{row['7zz-size']:,}"])
                targets.append((f"native mkpackage, {row['label']} / 7zz a -mx9, time", row["mkpackage"] / row["7zz"],
                                1.0))
                targets.append((f"native mkpackage, {row['label']} / 7zz a -mx9, size",
                                row["mkpackage-size"] / row["7zz-size"], 1.05))
        out.append(md_table(["tree", "program", "seconds", "vs makensis", "bytes"], rows))
        out.append("")
        return out, targets

    def measure_small_files(self):
        """The many-small-files row: a generated tree of --small-files files of about 25 bytes in
        deep folders (gen_small_files.py), built by mkpackage (default options) and by makensis,
        installed by setupctl + installer.exe and by the NSIS installer (/S), and uninstalled
        quietly by each installer's uninstaller; one timed run of each after a warm-up install,
        with the installer's peak private memory."""
        a = self.args
        w = self.work
        tree = self.small_files_tree()
        files, dirs = scan_tree(tree)
        manifest = {"files": files, "dirs": sorted(dirs)}
        label = f"many small files ({len(files)} files, {len(dirs)} folders)"
        row = {"label": label, "files": len(files), "dirs": len(dirs),
               "bytes": sum(size for size, _ in files.values()), "build": {}, "install": {}, "uninstall": {}}
        archive = w / "small.zepk"
        row["build"]["mkpackage (default)"] = run(
            wine(BIN / "mkpackage.exe", winpath(tree), winpath(archive)), stdout=w / "mkpackage-small.log",
            what="mkpackage (small files)", env=self.env)
        row["build"]["makensis (non-solid LZMA)"] = self.make_nsis(tree, "nsissmall", "C:\\bench\\nsis-small",
                                                                   empty=False)
        row["build"]["tar + xz -9 -T1 (native, solid)"] = run(
            ["sh", "-c", f"tar -cf - -C '{tree}' . | xz -9 -T1 > '{w / 'small.tar.xz'}'"], what="tar | xz")
        row["archive"] = archive.stat().st_size
        module = "module-small.exe"
        run(wine(BIN / "mksetup.exe", winpath(w / module), "3=" + winpath(archive)), stdout=w / "mksetup-small.log",
            what="mksetup")
        setup = self.prepare_setup_dir()
        ours = self.drive_c / "bench" / "small"
        theirs = self.drive_c / "bench" / "nsis-small"
        for i in range(2):
            measured = i > 0
            # Each install right after its own tree of the run before was deleted and the disk
            # synced: deleting 30,000 files leaves the file system work that slows whatever
            # comes next, so both installs meet the same.
            shutil.rmtree(ours, ignore_errors=True)
            os.sync()
            seconds, completed = self.install_ours(label, module, "C:\\bench\\small", w / "small.out", setup, (),
                                                   self.env, measured)
            if not completed:
                self.errors.append(f"{label}: the install failed")
                break
            shutil.rmtree(theirs, ignore_errors=True)
            os.sync()
            nsis_seconds = run(wine(w / "nsissmall.exe", "/S", "/D=C:\\bench\\nsis-small"), what="NSIS installer")
            self.reg_delete(self.nsis_guid)
            log(f"install {'warm-up' if not measured else '1/1'}: {label}: ours {seconds:.2f} s, "
                f"NSIS {nsis_seconds:.2f} s")
            if not measured:
                continue
            row["install"] = {"ours": seconds, "nsis": nsis_seconds}
            for what, target, ignore in (("ours", ours, OURS_EXTRA), ("NSIS", theirs, NSIS_EXTRA)):
                errors, notes = compare_tree(f"{label}, {what}", manifest, target, ignore)
                self.errors += errors
                self.notes += notes
            # The uninstalls, each until its folder is gone.
            os.sync()
            start = time.perf_counter()
            run(wine(ours / "uninstall.exe", "/S"), what="uninstall.exe /S", ok_codes=(0,))
            self.wait_gone(ours, f"{label}, our uninstall")
            row["uninstall"]["ours"] = time.perf_counter() - start
            os.sync()
            start = time.perf_counter()
            run(wine(theirs / "uninst.exe", "/S"), what="NSIS uninstaller")
            self.wait_gone(theirs, f"{label}, the NSIS uninstall")
            row["uninstall"]["nsis"] = time.perf_counter() - start
            self.reg_delete(self.guid)
            self.reg_delete(self.nsis_guid)
            log(f"uninstall: {label}: ours {row['uninstall']['ours']:.2f} s, NSIS {row['uninstall']['nsis']:.2f} s")
        for target in (ours, theirs):
            shutil.rmtree(target, ignore_errors=True)
        if not a.no_timeline:
            row["timeline"] = self.record_timeline("setup-small-timeline.exe", "small.zepk", "small-timeline",
                                                   manifest, ("recorded",), min(manifest["files"]))
        self.small = row

    def install_variants(self):
        w = self.work
        setup = self.prepare_setup_dir()
        bench_c = self.drive_c / "bench"
        bench_c.mkdir(exist_ok=True)
        native_out = w / "7z-out"
        extract_c = bench_c / "extract"
        variants = []

        one_core = ["taskset", "-c", self.one_cpu]

        def ours(key, label, module, prefix=(), env=None, where="setupctl + installer.exe, Wine"):
            target = bench_c / key

            def job(measured):
                shutil.rmtree(target, ignore_errors=True)
                seconds, _ = self.install_ours(label, module, f"C:\\bench\\{key}", w / f"{key}.out", setup,
                                               prefix, env or self.env, measured)
                return seconds, target, OURS_EXTRA
            variants.append((key, label, where, job))

        def setup_exe(key, label, prefix=(), env=None, where="setup.exe /S, Wine"):
            target = bench_c / key

            def job(measured):
                shutil.rmtree(target, ignore_errors=True)
                seconds = self.install_setup(label, w / "setup-product.exe", f"C:\\bench\\{key}", prefix, env)
                return seconds, target, OURS_EXTRA
            variants.append((key, label, where, job))

        def nsis(key="nsis", label="NSIS non-solid LZMA, /S", prefix=(), where="Wine"):
            target = bench_c / key

            def job(measured):
                shutil.rmtree(target, ignore_errors=True)
                seconds = run([*prefix, *wine(w / "nsisbench.exe", "/S", f"/D=C:\\bench\\{key}")],
                              what="NSIS installer")
                self.reg_delete(self.nsis_guid)
                return seconds, target, NSIS_EXTRA
            variants.append((key, label, where, job))

        def sevenzip():
            def job(measured):
                shutil.rmtree(native_out, ignore_errors=True)
                seconds = run(["7zz", "x", "-y", f"-o{native_out}", w / "payload.7z"], what="7zz x")
                return seconds, native_out, set()
            variants.append(("7zz", "7zz x (solid LZMA, native Linux)", "native", job))

        def stage(key, label, mode, archive):
            def job(measured):
                shutil.rmtree(extract_c, ignore_errors=True)
                args = [BIN / "bench_extract.exe", mode, winpath(w / archive)]
                if mode != "decode":
                    args.append("C:\\bench\\extract")
                log_file = w / f"{key}.out"
                seconds = run(wine(*args), stdout=log_file, what=f"bench_extract {mode}")
                for line in log_file.read_text(errors="replace").splitlines():
                    if not measured:
                        continue
                    if line.startswith(f"{mode}:"):
                        self.install[key].inner.append(float(line.split()[-1]))
                    elif line.startswith("step "):
                        # "step <name> calls N seconds S"
                        words = line.split()
                        name = " ".join(words[1:-4])
                        calls, secs = int(words[-3]), float(words[-1])
                        self.steps.setdefault(name, (calls, []))[1].append(secs)
                return seconds, extract_c if mode != "decode" else None, set()
            variants.append((key, label, "Wine", job))

        ours("ours-default", "installer, default package", "module-default.exe")
        ours("ours-store", "installer, --store-incompressible package", "module-store.exe")
        setup_exe("setup-store", "setup.exe /S, --store-incompressible package")
        nsis()
        if not self.args.no_one_core:
            ours("ours-store-1core", "installer, --store-incompressible package, one core", "module-store.exe",
                 one_core, self.one_core_env, "setupctl + installer.exe, Wine, taskset -c " + self.one_cpu)
            setup_exe("setup-store-1core", "setup.exe /S, --store-incompressible package, one core", one_core,
                      self.one_core_env, "setup.exe /S, Wine, taskset -c " + self.one_cpu)
            nsis("nsis-1core", "NSIS non-solid LZMA, /S, one core", one_core, "Wine, taskset -c " + self.one_cpu)
        sevenzip()
        stage("floor-default", "decode floor, default package", "decode", "default.zepk")
        stage("floor-store", "decode floor, --store-incompressible package", "decode", "store.zepk")
        if not self.args.no_profile:
            stage("write-default", "profile: decode + write files, default package", "write", "default.zepk")
            stage("profile-default", "profile: decode + write + log line + map & checksum, default package",
                  "profile", "default.zepk")
            stage("library-default", "profile: PackageArchive::extract, default package", "library",
                  "default.zepk")
        self.floor_variants(variants)
        # The fixed cost of starting a Windows process under Wine (usage error, exit 2).
        variants.append(("wine-start", "reference: start of a Wine process", "Wine",
                         lambda measured: (run(wine(BIN / "bench_extract.exe"), ok_codes=(2,)), None, set())))

        for key, label, where, _ in variants:
            self.install[key] = Series(label, where)
            self.install[key].inner = []
        runs = self.args.runs
        for i in range(runs + 1):
            measured = i > 0
            for key, label, _, job in variants:
                # Write back what earlier runs left dirty, so that no run pays for another.
                os.sync()
                seconds, tree, ignore = job(measured)
                if tree is not None and (i == 0 or self.args.verify_all or i == runs):
                    errors, notes = compare_tree(label, self.manifest, tree, ignore)
                    self.errors += [e for e in errors if e not in self.errors]
                    self.notes += [n for n in notes if n not in self.notes]
                if measured:
                    self.install[key].add(seconds)
                log(f"install {'warm-up' if not measured else f'{i}/{runs}'}: {label}: {seconds:.2f} s")
        if not self.args.keep:
            shutil.rmtree(bench_c, ignore_errors=True)
            shutil.rmtree(native_out, ignore_errors=True)

    def floor_variants(self, variants):
        """The floor row's two parts, measured in the same runs as the installs: the longest
        file's decode alone inside bench_extract (its in-process time: no process start) and
        the whole command setup.exe /S of an empty payload (the start of both processes, the
        record, the registration and the uninstaller copy)."""
        w = self.work
        self.make_setup("setup-bench-empty.exe")

        def longest(measured):
            out = w / "floor-longest.out"
            seconds = run(wine(BIN / "bench_extract.exe", "longest", winpath(w / "store.zepk")), stdout=out,
                          what="bench_extract longest")
            words = out.read_text(errors="replace").split()
            if measured and words[:1] == ["longest:"]:
                self.install["floor-longest"].inner.append(float(words[-1]))
                self.floor_file = int(words[words.index("bytes") + 1])
            return seconds, None, set()

        def empty(measured):
            target = self.drive_c / "bench" / "floor-empty"
            shutil.rmtree(target, ignore_errors=True)
            return self.install_setup("setup.exe /S, empty payload", w / "setup-bench-empty.exe",
                                      "C:\\bench\\floor-empty"), None, set()
        variants.append(("floor-longest", "floor part: the longest file's decode alone (bench_extract longest)",
                         "Wine", longest))
        variants.append(("floor-empty", "floor part: setup.exe /S, empty payload", "setup.exe /S, Wine", empty))

    def floor_seconds(self):
        """The floor: the longest file's decode (in-process) plus the empty setup.exe /S; NaN
        when a part was not measured."""
        i = self.install
        if "floor-longest" not in i or not i["floor-longest"].inner or not i["floor-empty"].samples:
            return float("nan")
        return statistics.median(i["floor-longest"].inner) + i["floor-empty"].median

    def floor_report(self):
        floor = self.floor_seconds()
        if floor != floor:
            return []
        i = self.install
        decode = statistics.median(i["floor-longest"].inner)
        out = ["## Floor\n",
               f"The floor: the decode of the longest file alone ({mb(getattr(self, 'floor_file', 0)):.1f} MB, "
               f"its LZMA stream into memory inside bench_extract, {decode:.3f} s) plus `setup.exe /S` of an "
               f"empty payload ({i['floor-empty'].median:.3f} s, the start of setup.exe and the installer, "
               f"the record, the registration, the uninstaller copy): {floor:.3f} s, both measured in the same "
               "runs as the installs. No install of the payload can end before its longest file is decoded "
               "nor before what every install does.\n"]
        rows = []
        for key in ("setup-store", "ours-store", "ours-default", "setup-store-1core", "ours-store-1core", "nsis",
                    "nsis-1core"):
            if key in i and i[key].samples:
                rows.append([i[key].label, f"{i[key].median:.2f}", fmt_ratio(i[key].median, floor)])
        out.append(md_table(["install", "median s", "vs floor"], rows))
        out.append("")
        return out

    def measure_msi(self):
        """The Windows Installer rows (MsiRows): the representative payload, the small product
        (when measured) and the many small files (when measured)."""
        a = self.args
        self.msi = MsiRows(self)
        runs = min(a.runs, a.msi_runs)
        tree, _ = payload(self.out, a.seed, a.size)
        self.msi.measure("product", f"payload ({mb(self.payload_bytes):.0f} MB, {len(self.manifest['files'])} files)",
                         tree, self.manifest, "setup-product.exe", runs)
        if a.small_mib:
            tree, manifest = small_product(self.out, a.seed, a.small_mib)
            self.msi.measure("small-product", f"small product ({len(manifest['files'])} files)", tree, manifest,
                             "setup-small-product.exe", runs)
        if self.small:
            tree = self.out / f"small-files-{a.small_files}"
            files, dirs = scan_tree(tree)
            self.make_setup("setup-small-files.exe", "small.zepk", main_exe=min(files))
            self.msi.measure("small-files", f"many small files ({len(files)} files)", tree,
                             {"files": files, "dirs": sorted(dirs)}, "setup-small-files.exe", 1)

    def measure_products(self):
        """The small-product row (--small-mib, the small product's mix) and the empty-payload
        row: setup.exe /S beside the NSIS installer /S of the same payload (non-solid LZMA; for
        the empty row NSIS's installer of one empty section), --runs timed runs of each after
        a warm-up, the trees compared on the warm-up and the last run."""
        a = self.args
        w = self.work
        bench_c = self.drive_c / "bench"
        bench_c.mkdir(exist_ok=True)
        rows = []
        if a.small_mib:
            tree, manifest = small_product(self.out, a.seed, a.small_mib)
            run(wine(BIN / "mkpackage.exe", "--store-incompressible", winpath(tree), winpath(w / "small-product.zepk")),
                stdout=w / "mkpackage-small-product.log", what="mkpackage (small product)", env=self.env)
            self.make_setup("setup-small-product.exe", "small-product.zepk")
            self.make_nsis(tree, "nsis-small-product", "C:\\bench\\nsis-sp", empty=False)
            files = len(manifest["files"])
            size = mb(sum(v[0] for v in manifest["files"].values()))
            rows.append((f"small product ({size:.1f} MB, {files} files), --store-incompressible",
                         "setup-small-product.exe", "nsis-small-product.exe", manifest))
        self.make_setup("setup-bench-empty.exe")
        rows.append(("empty payload", "setup-bench-empty.exe", "nsisempty.exe", None))
        for label, ours_exe, nsis_exe, manifest in rows:
            ours_samples, nsis_samples = [], []
            for i in range(a.runs + 1):
                for target in ("sp", "nsis-sp"):
                    shutil.rmtree(bench_c / target, ignore_errors=True)
                os.sync()
                ours = self.install_setup(f"{label}, setup.exe /S", w / ours_exe, "C:\\bench\\sp")
                if manifest and (i == 0 or i == a.runs):
                    errors, notes = compare_tree(f"{label}, setup.exe /S", manifest, bench_c / "sp", OURS_EXTRA)
                    self.errors += [e for e in errors if e not in self.errors]
                    self.notes += [n for n in notes if n not in self.notes]
                os.sync()
                theirs = run(wine(w / nsis_exe, "/S", "/D=C:\\bench\\nsis-sp"), what="NSIS installer")
                self.reg_delete(self.nsis_guid)
                if manifest and (i == 0 or i == a.runs):
                    errors, notes = compare_tree(f"{label}, NSIS", manifest, bench_c / "nsis-sp", NSIS_EXTRA)
                    self.errors += [e for e in errors if e not in self.errors]
                    self.notes += [n for n in notes if n not in self.notes]
                if i > 0:
                    ours_samples.append(ours)
                    nsis_samples.append(theirs)
                log(f"install {'warm-up' if i == 0 else f'{i}/{a.runs}'}: {label}: setup.exe /S {ours:.2f} s, "
                    f"NSIS /S {theirs:.2f} s")
            spread = f"{min(ours_samples):.2f}..{max(ours_samples):.2f} / {min(nsis_samples):.2f}..{max(nsis_samples):.2f}"
            self.product_rows.append((label, statistics.median(ours_samples), statistics.median(nsis_samples), spread))
        for target in ("sp", "nsis-sp"):
            shutil.rmtree(bench_c / target, ignore_errors=True)

    def measure_timeline(self):
        """The timeline of one setup.exe /S install of the payload (--store-incompressible),
        made with the benchmark's own build of installer.exe and setup.exe (build/timeline,
        -DSETUP_TIMELINE=ON): the events that setup.exe, the installer and its workers note,
        as self.timeline, drawn by timeline_chart."""
        self.timeline = self.record_timeline("setup-timeline.exe", "store.zepk", "timeline", self.manifest,
                                             ("warm-up", "recorded"))

    def record_timeline(self, setup_name, archive, key, manifest, attempts, main_exe="license.txt"):
        """Installs <work>/<archive> with the timeline build's setup.exe /S into C:\\bench\\<key>
        once per attempt, compares the tree with manifest and answers the Timeline of the last
        attempt (None without the timeline build)."""
        w = self.work
        programs = BUILD / "timeline" / "bin"
        if not (programs / "installer.exe").is_file() or not (programs / "setup.exe").is_file():
            self.notes.append(f"no timeline: {programs} holds no timeline build (tools/bench/bench.sh makes it)")
            return None
        self.make_setup(setup_name, archive, programs, main_exe)
        events_file = self.out / f"{key}-events.txt"
        target = self.drive_c / "bench" / key
        env = dict(self.env)
        env["SETUP_TIMELINE"] = winpath(events_file)
        for attempt in attempts:
            shutil.rmtree(target, ignore_errors=True)
            events_file.unlink(missing_ok=True)
            os.sync()
            launched = time.time_ns()
            seconds = self.install_setup(f"{key} install, setup.exe /S", w / setup_name,
                                         f"C:\\bench\\{key}", env=env)
            returned = launched + int(seconds * 1e9)
            log(f"{key} install ({attempt}): {seconds:.2f} s")
        errors, notes = compare_tree(f"{key} install", manifest, target, OURS_EXTRA)
        self.errors += errors
        shutil.rmtree(target, ignore_errors=True)
        return Timeline(events_file.read_text().splitlines(), launched, returned)

    def measure_checksum(self):
        out = self.work / "checksum.out"
        run(wine(BIN / "bench_checksum.exe", "256", "5"), stdout=out, what="bench_checksum")
        self.checksum_lines = [l.strip() for l in out.read_text().splitlines() if l.strip()]

    def small_files_report(self):
        """The report's lines of the many-small-files row (none when it was not measured)."""
        out = []
        if not self.small:
            return out
        g = self.small
        out.append("## Many small files\n")
        out.append(f"{g['files']} files of {g['bytes'] / g['files']:.0f} bytes on average in {g['dirs']} "
                   f"folders (tools/bench/gen_small_files.py), one timed run of each after a warm-up install; "
                   f"our package {mb(g['archive']):.2f} MB (default options).\n")
        rows = []
        makensis = g["build"].get("makensis (non-solid LZMA)")
        for name, seconds in g["build"].items():
            rows.append(["build", name, f"{seconds:.2f}", fmt_ratio(seconds, makensis)])
        for step in ("install", "uninstall"):
            if not g[step]:
                continue
            rows.append([step, "ours (setupctl + installer.exe)" if step == "install" else "ours (uninstall.exe /S)",
                         f"{g[step]['ours']:.2f}", fmt_ratio(g[step]["ours"], g[step]["nsis"])])
            rows.append([step, "NSIS (/S)", f"{g[step]['nsis']:.2f}", "1.00x"])
        private = [v for l, v in self.peak_private if l == g["label"]]
        rows.append(["install", "peak private memory of installer.exe",
                     f"{max(private) / MIB:.1f} MiB" if private else "-", "-"])
        out.append(md_table(["step", "program", "seconds", "vs NSIS (build: vs makensis)"], rows))
        out.append("")
        out += self.small_files_timeline(g.get("timeline"))
        return out

    def small_files_timeline(self, t):
        """Where the install of the many small files spends its time per file: each thread's
        busy and waiting time over the files, per entry reported (main thread) or per file
        unpacked (workers), from one timeline install (setup.exe /S of the timeline build)."""
        if t is None:
            return []
        begin, end = t.extraction_window()
        if begin is None:
            return []
        entries = sum(1 for e in t.events if e[1] == t.installer_pid and e[3] == "entry-reported")
        out = [f"Timeline of one `setup.exe /S` install of the tree (build/timeline): the files from {begin:.0f} "
               f"to {end:.0f} ms of {t.returned_ms:.0f} ms, {entries} entries reported.\n"]
        if sum(1 for e in t.events if e[1] == t.installer_pid) >= TIMELINE_CAPACITY:
            out.append(f"(The installer noted the most events a process keeps, {TIMELINE_CAPACITY}: later ones are "
                       "missing from the table.)\n")
        rows = []
        for label, busy, waiting, jobs in t.thread_rows():
            count = entries if jobs is None else jobs
            per = f"{busy * 1000 / count:.0f}" if count else "-"
            rows.append([label, f"{busy:.1f}", f"{waiting:.1f}", "-" if jobs is None else jobs, per])
        out.append(md_table(["thread", "busy ms", "waiting ms", "files unpacked",
                             "busy µs per entry (main) or file (worker)"], rows))
        out.append("")
        return out

    # report ---------------------------------------------------------------------------------
    def report(self):
        a = self.args
        m = self.manifest
        nfiles = len(m["files"])
        nempty = sum(1 for size, _ in m["files"].values() if size == 0)
        cpu = ""
        try:
            for line in open("/proc/cpuinfo"):
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
        except OSError:
            pass
        wine_version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
        out = []
        out.append("# Setup system benchmark\n")
        out.append(f"- machine: `nproc` {len(os.sched_getaffinity(0))}, {cpu}, "
                   f"Linux {platform.release()}, {wine_version}")
        out.append(f"- payload: seed {a.seed}, {mb(self.payload_bytes):.1f} MB in {nfiles} files "
                   f"({nempty} empty) and {len(m['dirs'])} directories; tar {mb(self.sizes['payload.tar']):.1f} MB")
        steal = steal_share(self.cpu_start, cpu_times())
        out.append(f"- steal time (/proc/stat) over the whole run: "
                   f"{steal * 100:.1f}% of the machine's time" if steal == steal else "- steal time: not readable")
        out.append(f"- runs: {a.build_runs} per build, {a.runs} per install after one warm-up; "
                   "wall-clock seconds of whole commands, median and lowest..highest")
        out.append("")

        out.append("## Build\n")
        rows = []
        xz = self.build.get("xz-solid")
        lz = self.sizes.get("payload.tar")
        for key, s in self.build.items():
            rate = mb(s.inbytes) / s.median
            rows.append([s.label, s.note, f"{s.median:.2f}", s.spread(), f"{rate:.2f}",
                         f"{mb(s.output):.2f}", f"{s.output / s.inbytes * 100:.1f}%",
                         fmt_ratio(s.output, xz.output), fmt_ratio(rate, mb(xz.inbytes) / xz.median)])
        out.append(md_table(["build", "runs in", "median s", "spread s", "input MB/s", "output MB",
                             "output/input", "size vs solid .lzma", "speed vs xz solid"], rows))
        out.append("")

        out.append("## Install\n")
        nsis = self.install["nsis"].median
        # The one-core rows compare with NSIS on one core.
        nsis_of = {"ours-store-1core": "nsis-1core", "setup-store-1core": "nsis-1core", "nsis-1core": "nsis-1core"}
        floors = {"ours-default": "floor-default", "ours-store": "floor-store", "ours-store-1core": "floor-store",
                  "setup-store": "floor-store", "setup-store-1core": "floor-store",
                  "write-default": "floor-default", "profile-default": "floor-default",
                  "library-default": "floor-default", "nsis": "floor-default", "7zz": "floor-default"}
        rows = []
        for key, s in self.install.items():
            floor_key = floors.get(key)
            floor = self.install[floor_key].median if floor_key else None
            inner = f"{statistics.median(s.inner):.2f}" if s.inner else "-"
            reference = key in ("wine-start", "floor-longest", "floor-empty")
            rows.append([s.label, s.note, f"{s.median:.2f}", s.spread(), inner,
                         f"{mb(self.payload_bytes) / s.median:.1f}" if not reference else "-",
                         fmt_ratio(s.median, self.install[nsis_of.get(key, "nsis")].median)
                         if not reference else "-",
                         fmt_ratio(s.median, floor) if floor else "-"])
        out.append(md_table(["install", "runs in", "median s", "spread s", "in-process s", "payload MB/s",
                             "vs NSIS", "vs decode floor"], rows))
        out.append("")
        out.append("The decode floor maps the package archive and decodes every compressed entry into one "
                   "reused buffer with LzmaUncompress, writing nothing; \"vs decode floor\" compares our "
                   "rows with the floor of their own package, the others with the default package's floor. "
                   "\"in-process s\" is the time the reference program measures inside itself, "
                   "without the Wine process start. The one-core rows run under `taskset -c "
                   f"{self.one_cpu}` and are compared with NSIS on one core."
                   + (f" {self.one_core_note}" if self.one_core_note else "")
                   + (f" Programs ran with PACKAGE_THREADS={self.args.threads} (--threads)." if self.args.threads
                      else ""))
        if "library-default" in self.install:
            extra = self.install["ours-default"].median - self.install["library-default"].median
            out.append("")
            out.append(f"The installer takes {extra:.2f} s more than PackageArchive::extract alone on the same "
                       "package (whole commands): setupctl as a second process, the pipe, the install record, "
                       "the rollback notes, the registration and the uninstaller copy.")
        out.append("")
        out += self.floor_report()
        if self.msi:
            out += self.msi.report()
        if self.product_rows:
            out.append("## Small product and empty payload: the fixed costs\n")
            out.append("setup.exe /S (--store-incompressible package; the empty one carries no archive) beside "
                       "the NSIS installer /S of the same payload (non-solid LZMA; for the empty payload NSIS's "
                       f"installer of one empty section); median of {a.runs} runs after a warm-up.\n")
            out.append(md_table(["payload", "setup.exe /S s", "NSIS /S s", "spread s (ours / NSIS)", "vs NSIS"],
                                [[label, f"{ours:.2f}", f"{theirs:.2f}", spread, fmt_ratio(ours, theirs)]
                                 for label, ours, theirs, spread in self.product_rows]))
            out.append("")
        if self.timeline:
            out += self.timeline.report()
        if self.steps:
            out.append("## Where the per-file path spends its time\n")
            out.append("The profile row above, its steps timed one by one inside the process (default package, "
                       "median over the runs). Its log lines go to a file; setupctl sends the installer's to NUL "
                       "unless --installer-log is given:\n")
            total = statistics.median(self.install["profile-default"].inner)
            rows = []
            for name, (calls, secs) in self.steps.items():
                med = statistics.median(secs)
                rows.append([name, calls, f"{med:.3f}", f"{med / calls * 1e6:.0f}" if calls else "-",
                             f"{med / total * 100:.0f}%"])
            out.append(md_table(["step", "calls", "seconds", "us per call", "share of in-process time"], rows))
            out.append("")
        if self.large:
            g = self.large
            out.append("## Large file\n")
            med = statistics.median(g["samples"]) if g["samples"] else float("nan")
            build = f"{g['build']:.1f}" if g["build"] is not None else "cached"
            private = [v for l, v in self.peak_private if l == g["label"]]
            out.append(md_table(["row", "payload MB", "package MB", "mkpackage s", "install s", "payload MB/s",
                                 "peak private memory", "result"],
                                [[g["label"], f"{mb(g['bytes']):.0f}", f"{mb(g['archive']):.2f}", build,
                                  f"{med:.2f}" if g["samples"] else "-",
                                  f"{mb(g['bytes']) / med:.0f}" if g["samples"] else "-",
                                  f"{max(private) / MIB:.1f} MiB" if private else "-",
                                  "installed, tree identical" if g["completed"] else "install FAILED"]]))
            out.append("")
        out += self.small_files_report()
        if self.peak_ws or self.peak_private:
            out.append("## Memory and sizes\n")
            out.append("Peak working set and peak private memory (committed bytes, PeakPagefileUsage of the "
                       "process handle) of installer.exe, as setupctl --stats reports them; median of the "
                       "measured runs (the large-file row: the largest).\n")
            rows = []
            for label in dict.fromkeys(l for l, _ in self.peak_ws + self.peak_private):
                ws = [v for l, v in self.peak_ws if l == label]
                pv = [v for l, v in self.peak_private if l == label]
                pick = max if label.startswith("large") else statistics.median
                rows.append([f"peak working set / peak private memory, {label}",
                             (f"{pick(ws) / MIB:.1f} MiB" if ws else "-") + " / " +
                             (f"{pick(pv) / MIB:.1f} MiB" if pv else "-")])
        else:
            out.append("## Sizes\n")
            rows = []
        empty = self.sizes["nsisempty.exe"]
        for name in ("installer.exe", "uninstall.exe"):
            rows.append([name, f"{self.sizes[name]:,} bytes ({fmt_ratio(self.sizes[name], empty)} of the empty NSIS installer)"])
        rows.append(["empty NSIS installer (Debian's makensis and stubs, lzma, Unicode, one empty section)",
                     f"{empty:,} bytes"])
        for name, label, goal, goal_text in (
                ("setup-empty.exe", "setup.exe, empty payload, every language", 200000, "200,000 bytes"),
                ("setup-empty-en.exe", "setup.exe, empty payload, --languages en", NSIS_MUI2_EMPTY,
                 f"an empty NSIS MUI2 installer, {NSIS_MUI2_EMPTY:,} bytes"),
                ("uninstall.exe", "uninstall.exe", 65536, "64 KiB")):
            size = self.sizes[name]
            rows.append([label, f"{size:,} bytes: below {goal_text}: {'met' if size < goal else 'not met'}"])
        rows.append(["NSIS installer of the payload", f"{self.sizes['nsisbench.exe']:,} bytes"])
        rows.append(["setup module, default package", f"{self.sizes['module-default.exe']:,} bytes"])
        rows.append(["setup module, --store-incompressible package", f"{self.sizes['module-store.exe']:,} bytes"])
        rows.append(["7z archive (solid LZMA -mx9)", f"{self.sizes['payload.7z']:,} bytes"])
        out.append(md_table(["what", "value"], rows))
        out.append("")

        out.append("## archiveChecksum\n")
        out.append("256 MiB buffer in one call, under Wine:\n")
        out += [f"- {l}" for l in self.checksum_lines]
        out.append("")

        native_lines, native_targets = self.native_report()
        out += native_lines

        out.append("## Targets (measured, not asserted)\n")
        i = self.install
        b = self.build
        rows = []

        def target(text, value, goal, better_low=True, unit=""):
            if value != value:  # not measured (a skipped or failed row)
                rows.append([text, "-", f"{'<=' if better_low else '>='} {goal}{unit}", "not measured"])
                return
            met = value <= goal if better_low else value >= goal
            shown = f"{value:.1f}" if unit else f"{value:.3f}"
            rows.append([text, shown + unit, f"{'<=' if better_low else '>='} {goal}{unit}",
                         "met" if met else "not met"])
        target("setup.exe /S, --store-incompressible / NSIS /S", i["setup-store"].median / nsis, 0.15)
        target("install through setupctl, --store-incompressible / NSIS", i["ours-store"].median / nsis, 0.2)
        target("install through setupctl, default / NSIS", i["ours-default"].median / nsis, 0.25)
        if "ours-store-1core" in i:
            target("setup.exe /S on one core, --store-incompressible / NSIS on one core",
                   i["setup-store-1core"].median / i["nsis-1core"].median, 0.45)
            target("install through setupctl on one core, --store-incompressible / NSIS on one core",
                   i["ours-store-1core"].median / i["nsis-1core"].median, 0.65)
        for label, ours, theirs, _ in self.product_rows:
            if label.startswith("empty"):
                target(f"{label}: setup.exe /S / NSIS /S (no slower)", ours / theirs, 1.0)
        labels = list(dict.fromkeys(l for l, _ in self.peak_private))
        if self.large and self.large["label"] not in labels:
            labels.append(self.large["label"])
        for label in labels:
            values = [v for l, v in self.peak_private if l == label]
            target(f"peak private memory, {label}", max(values) / MIB if values else float("nan"), 96, unit=" MiB")
        if self.small and self.small["install"]:
            g = self.small
            target(f"install, {g['label']} / NSIS", g["install"]["ours"] / g["install"]["nsis"], 0.4)
            target(f"mkpackage, {g['label']} / makensis",
                   g["build"]["mkpackage (default)"] / g["build"]["makensis (non-solid LZMA)"], 0.25)
        target("setup.exe /S, --store-incompressible / floor", i["setup-store"].median / self.floor_seconds(), 1.15)
        if self.small and self.small["uninstall"]:
            g = self.small
            target(f"uninstall, {g['label']} / NSIS", g["uninstall"]["ours"] / g["uninstall"]["nsis"], 0.4)
        if self.msi:
            self.msi.targets(target)
        xz_rate = mb(xz.inbytes) / xz.median
        for key in ("mkpackage", "mkpackage-si"):
            target(f"{b[key].label}: input MB/s / xz -9 -T1", mb(b[key].inbytes) / b[key].median / xz_rate, 5,
                   better_low=False)
            target(f"{b[key].label}: size / solid .lzma", b[key].output / xz.output, 1.04)
        target("installer.exe, KB (1024 bytes)", self.sizes["installer.exe"] / 1024, 64)
        for text, value, goal in native_targets:
            target(text, value, goal)
        out.append(md_table(["target", "measured", "goal", ""], rows))
        out.append("")

        out.append("## Correctness\n")
        if self.errors:
            out += [f"- FAILED: {e}" for e in self.errors]
        else:
            out.append("- every installed tree holds the payload's files with their content (sha256), "
                       "and nothing else besides the installers' own files")
        out += [f"- note: {n}" for n in self.notes]
        out.append("")
        text = "\n".join(out)
        (self.out / "results.md").write_text(text)
        print(text)

    def chart(self):
        keys = [k for k in ("ours-default", "ours-store", "nsis", "ours-store-1core", "nsis-1core", "7zz",
                            "floor-default", "floor-store", "wine-start") if k in self.install]
        data = self.out / "install-times.dat"
        colours = {"ours-default": 0x2F6DB5, "ours-store": 0x2F6DB5, "ours-store-1core": 0x2F6DB5,
                   "nsis": 0xD9822B, "nsis-1core": 0xD9822B, "7zz": 0x8C8C8C}
        with open(data, "w") as f:
            for k in keys:
                s = self.install[k]
                label = s.label.replace('"', "'")
                f.write(f'"{label}" {s.median:.4f} {min(s.samples):.4f} {max(s.samples):.4f} '
                        f'{colours.get(k, 0x5AA469)}\n')
        png = self.out / "install-times.png"
        script = f"""
set terminal png size 1100,{120 + 52 * len(keys)} font ",11"
set output '{png}'
set title "Install time of a {mb(self.payload_bytes):.0f} MB payload, {len(self.manifest['files'])} files (median of {self.args.runs} runs)"
set xlabel "seconds (bar: median, whisker: lowest..highest)"
set style fill solid 0.85 border -1
set yrange [{len(keys)} - 0.4:-0.6]
set xrange [0:*]
set offsets 0, graph 0.12, 0, 0
set ytics nomirror noenhanced
set grid xtics
set lmargin 50
unset key
plot '{data}' using ($2/2):0:($2/2):(0.32):5:ytic(1) with boxxyerror lc rgb variable, \\
     '' using 2:0:3:4 with xerrorbars lc rgb "black" pt -1, \\
     '' using 4:0:(sprintf("  %.2f s", $2)) with labels left
"""
        done = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)
        if done.returncode != 0:
            self.notes.append(f"chart not drawn: {done.stderr.strip()[:300]}")
        return png


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seed", type=int, default=1, help="payload seed (default 1)")
    ap.add_argument("--size", type=int, default=256, help="payload size in MiB, a product's mix (default 256)")
    ap.add_argument("--small-mib", type=int, default=32, help="size of the small product's payload in MiB, "
                    "installed by setup.exe /S and NSIS /S beside the empty payload (default 32; 0 skips it)")
    ap.add_argument("--no-timeline", action="store_true", help="skip the timeline of one install")
    ap.add_argument("--runs", type=int, default=5, help="timed runs of each install (default 5)")
    ap.add_argument("--build-runs", type=int, default=3, help="timed runs of each build (default 3)")
    ap.add_argument("--xz-per-file", action="store_true", help="also time xz on each file separately")
    ap.add_argument("--no-profile", action="store_true", help="skip the profile rows of the extraction path")
    ap.add_argument("--verify-all", action="store_true", help="compare every installed tree, not only "
                    "the warm-up's and the last run's")
    ap.add_argument("--keep", action="store_true", help="keep the last installed trees")
    ap.add_argument("--threads", type=int, default=0, help="worker threads of mkpackage and the installer, 1 to 32 "
                    "(sets PACKAGE_THREADS for them; default: their own choice, the processors up to 8)")
    ap.add_argument("--no-one-core", action="store_true", help="skip the one-core rows (installer and NSIS "
                    "under taskset on one processor)")
    ap.add_argument("--large-mib", type=int, default=1024, help="size of the large-file payload's one file in "
                    "MiB (default 1024; 0 skips the large-file row)")
    ap.add_argument("--small-files", type=int, default=30000, help="files of the many-small-files row "
                    "(default 30000; 0 skips the row)")
    ap.add_argument("--no-msi", action="store_true", help="skip the Windows Installer rows (wixl, msiexec)")
    ap.add_argument("--msi-runs", type=int, default=3, help="timed runs of the Windows Installer rows of the "
                    "payload and the small product, at most --runs (default 3; the many small files: one)")
    ap.add_argument("--out", default=str(BUILD / "bench"), help="output folder (default build/bench)")
    ap.add_argument("--native-only", action="store_true", help="only the native Linux tools' rows (with makensis "
                    "and 7zz beside them), into <out>/results-native.md")
    a = ap.parse_args()
    if a.runs < 1 or a.build_runs < 1 or a.size < 1:
        ap.error("--runs, --build-runs and --size must be at least 1")
    if a.threads and not 1 <= a.threads <= 32:
        ap.error("--threads must be from 1 to 32")
    if a.small_mib < 0:
        ap.error("--small-mib must be 0 (no row) or more")
    if a.small_files < 0:
        ap.error("--small-files must be 0 (no row) or more")
    if a.large_mib < 0 or a.large_mib > 4095:
        ap.error("--large-mib must be from 0 (no large-file row) to 4095")

    bench = Bench(a)
    try:
        bench.need_programs()
        bench.work.mkdir(parents=True, exist_ok=True)
        # The first Wine process of a session starts the prefix's services: not in a timing.
        run(wine(BIN / "bench_extract.exe"), ok_codes=(2,), what="Wine start")
        tree, bench.manifest = payload(bench.out, a.seed, a.size)
        if a.native_only:
            bench.measure_native(tree)
            lines, targets = bench.native_report()
            lines.append("Targets (measured, not asserted):\n")
            lines.append(md_table(["target", "measured", "goal", ""],
                                  [[t, f"{v:.3f}", f"<= {g}", "met" if v <= g else "not met"] for t, v, g in targets]))
            text = "\n".join(lines) + "\n"
            (bench.out / "results-native.md").write_text(text)
            print(text)
            return 0
        bench.measure_builds(tree)
        if not a.no_one_core:
            bench.check_one_core()
        bench.install_variants()
        if not a.no_timeline:
            bench.measure_timeline()
        bench.measure_products()
        if a.large_mib:
            bench.measure_large()
        if a.small_files:
            bench.measure_small_files()
        if not a.no_msi:
            bench.measure_msi()
        bench.measure_native(tree)
        bench.measure_checksum()
    except BenchError as e:
        print(f"bench: {e}", file=sys.stderr)
        return 1
    png = bench.chart()
    if bench.timeline:
        drawn, problem = bench.timeline.chart(bench.out / "timeline.png", "One setup.exe /S install of "
                                              f"{mb(bench.payload_bytes):.0f} MB in {len(bench.manifest['files'])} "
                                              "files: what each thread does when")
        if not drawn:
            bench.notes.append(f"timeline not drawn: {problem}")
    bench.report()
    log(f"results: {bench.out / 'results.md'}, chart: {png}")
    if bench.errors:
        print("bench: the installed trees differ from the payload (see Correctness)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
