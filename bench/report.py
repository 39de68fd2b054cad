#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whole-program benchmark of tuq/tuqx against gzip, bzip2, xz, zstd and
7-Zip's PPMd.  Normally started through bench/run.sh, which builds the
Release binaries and installs the peers first; see bench/README.md.

Table 1: bits per byte, speed and peak memory per tool for every file of a
corpus folder and for their concatenation corpus.cat.
Table 2: time and peak memory per MB of tuq/tuqx for growing sizes of
text-like and of random data.
Table 3: tuq against PPMd o4 and bzip2 where the model's speed targets are
set: corpus.cat, 50 MiB of generated text and 32 MiB of the system's shared
objects, in interleaved rounds, as medians of the per-round speed ratios.

Every round trip is checked byte for byte; a mismatch or a failed command
makes the exit status non-zero.  Standard library only.
"""

import argparse
import datetime
import math
import os
import platform
import random
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

MIB = 1024 * 1024
GIB = 1024 * MIB

# ----------------------------------------------------------------------------
# Running one command


class Run:
    """Outcome of one command: wall time, CPU time, peak RSS, status."""

    def __init__(self, wall, cpu, rss_bytes, status, timed_out):
        self.wall = wall
        self.cpu = cpu
        self.rss = rss_bytes
        self.status = status
        self.timed_out = timed_out


GNU_TIME = "/usr/bin/time"
SCRATCH = "."  # set by main() to the work directory


def run_cmd(argv, stdin_path=None, stdout_path=None, timeout=600.0,
            mem_limit=None):
    """Runs argv with optional stdin/stdout files and measures it.

    The peak memory comes from GNU time's %M when it is there: a child forked
    straight from this Python process would carry Python's own resident size
    (some 13 MiB) into its ru_maxrss across exec, which would hide the small
    footprints of gzip or bzip2.  Without GNU time, wait4's ru_maxrss is used.
    A timer kills the whole process group after `timeout` seconds.
    """
    rss_file = None
    if os.access(GNU_TIME, os.X_OK):
        rss_file = os.path.join(SCRATCH, "rss.txt")
        argv = [GNU_TIME, "-f", "%M", "-o", rss_file] + argv
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    stdout = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL

    def limit():
        if mem_limit:
            resource.setrlimit(resource.RLIMIT_AS, (mem_limit, mem_limit))

    try:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=stdin, stdout=stdout,
                                stderr=subprocess.DEVNULL, preexec_fn=limit,
                                start_new_session=True)
        killed = threading.Event()

        def kill():
            killed.set()
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

        timer = threading.Timer(timeout, kill)
        timer.start()
        _, wstatus, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        timer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(wstatus)
    finally:
        if stdin_path:
            stdin.close()
        if stdout_path:
            stdout.close()
    rss = usage.ru_maxrss * 1024
    status = proc.returncode
    if rss_file:
        try:
            with open(rss_file) as f:
                text = f.read().split()
            # GNU time writes "Command exited with non-zero status N" first.
            rss = int(text[-1]) * 1024
            os.remove(rss_file)
        except (OSError, ValueError, IndexError):
            pass
    return Run(wall, usage.ru_utime + usage.ru_stime, rss, status,
               killed.is_set())


def same_file(a, b):
    """Byte-for-byte comparison of two files."""
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x = fa.read(1 << 20)
            y = fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


# ----------------------------------------------------------------------------
# Tools


class Tool:
    """A compressor: how to compress IN to OUT and restore OUT to RES."""

    def __init__(self, name, comp, decomp, kind):
        self.name = name
        self._comp = comp
        self._decomp = decomp
        # "files": argv names both files; "pipe": stdin to stdout;
        # "7z": compress names both files, decompress writes to stdout.
        self.kind = kind

    def compress(self, src, dst, timeout, mem_limit):
        if os.path.exists(dst):
            os.remove(dst)  # 7zz a would add to an existing archive
        if self.kind in ("files", "7z"):
            return run_cmd(self._comp(src, dst), timeout=timeout,
                           mem_limit=mem_limit)
        return run_cmd(self._comp(src, dst), stdin_path=src, stdout_path=dst,
                       timeout=timeout, mem_limit=mem_limit)

    def decompress(self, src, dst, timeout, mem_limit):
        if self.kind == "files":
            return run_cmd(self._decomp(src, dst), timeout=timeout,
                           mem_limit=mem_limit)
        stdin = None if self.kind == "7z" else src
        return run_cmd(self._decomp(src, dst), stdin_path=stdin,
                       stdout_path=dst, timeout=timeout, mem_limit=mem_limit)


def tuq_tool(bindir, method):
    tuq = os.path.join(bindir, "tuq")
    tuqx = os.path.join(bindir, "tuqx")
    return Tool("tuq -m%d" % method,
                lambda s, d: [tuq, s, d, "-m%d" % method],
                lambda s, d: [tuqx, s, d], "files")


def peer_tools():
    """The peers found on PATH, and the names of the missing ones."""
    peers = [
        ("gzip -9", "gzip", lambda s, d: ["gzip", "-9", "-n", "-c"],
         lambda s, d: ["gzip", "-d", "-c"], "pipe"),
        ("bzip2 -9", "bzip2", lambda s, d: ["bzip2", "-9", "-c"],
         lambda s, d: ["bzip2", "-d", "-c"], "pipe"),
        ("xz -9", "xz", lambda s, d: ["xz", "-9", "-T1", "-c"],
         lambda s, d: ["xz", "-d", "-T1", "-c"], "pipe"),
        ("zstd -19", "zstd",
         lambda s, d: ["zstd", "-19", "--single-thread", "-q", "-c"],
         lambda s, d: ["zstd", "-d", "-q", "-c"], "pipe"),
        ("PPMd o4 (7zz)", "7zz",
         lambda s, d: ["7zz", "a", "-m0=PPMd:o=4:mem=256m", "-mmt=1", "-bd",
                       "-bso0", "-bsp0", "-y", d, s],
         lambda s, d: ["7zz", "e", "-so", "-bd", "-bsp0", s], "7z"),
    ]
    found, missing = [], []
    for name, exe, comp, decomp, kind in peers:
        if shutil.which(exe):
            found.append(Tool(name, comp, decomp, kind))
        else:
            missing.append(name)
    return found, missing


PPMD = "PPMd o4 (7zz)"

# ----------------------------------------------------------------------------
# Measurements


class Cell:
    """All runs of one tool on one input."""

    def __init__(self):
        self.size = None       # compressed size
        self.comp = []         # Run objects
        self.decomp = []
        self.error = None      # "timeout", "MISMATCH", "exit 3", ...

    def med(self, runs, attr):
        vals = [getattr(r, attr) for r in runs]
        return statistics.median(vals) if vals else None


class Bench:
    def __init__(self, args):
        self.args = args
        self.failures = []
        self.notes = []
        self.clock = "cpu" if args.cpu_time else "wall"

    def fail(self, what):
        self.failures.append(what)
        print("\n*** FAILURE: %s ***" % what, file=sys.stderr, flush=True)

    def progress(self, text):
        if not self.args.silent:
            print(text, file=sys.stderr, flush=True)

    def one_round(self, tool, src, work, cell, mem_limit=None):
        """One compress + decompress + check of src; fills cell."""
        a = self.args
        comp = os.path.join(work, "c.out")
        res = os.path.join(work, "r.out")
        r = tool.compress(src, comp, a.timeout, mem_limit)
        if r.timed_out:
            cell.error = "timeout"
            return False
        if r.status != 0 or not os.path.exists(comp):
            cell.error = "exit %d" % r.status
            self.fail("%s compress %s: exit status %d"
                      % (tool.name, os.path.basename(src), r.status))
            return False
        size = os.path.getsize(comp)
        if cell.size is not None and cell.size != size:
            self.fail("%s on %s: output size changed between runs (%d, %d)"
                      % (tool.name, os.path.basename(src), cell.size, size))
        cell.size = size
        d = tool.decompress(comp, res, a.timeout, mem_limit)
        if d.timed_out:
            cell.error = "timeout"
            return False
        if d.status != 0:
            cell.error = "exit %d" % d.status
            self.fail("%s decompress %s: exit status %d"
                      % (tool.name, os.path.basename(src), d.status))
            return False
        if not same_file(src, res):
            cell.error = "MISMATCH"
            self.fail("%s on %s: restored file differs from the input"
                      % (tool.name, os.path.basename(src)))
            return False
        cell.comp.append(r)
        cell.decomp.append(d)
        os.remove(res)
        return True

    def measure(self, tools, src, work, runs, mem_limit=None):
        """Interleaved rounds (A B C ... A B C ...) of every tool on src."""
        cells = {t.name: Cell() for t in tools}
        for i in range(runs):
            for t in tools:
                c = cells[t.name]
                if c.error:
                    continue
                self.progress("  [%d/%d] %-14s %s" % (i + 1, runs, t.name,
                                                      os.path.basename(src)))
                self.one_round(t, src, work, c, mem_limit)
        return cells

    def mbps(self, n, cell, runs):
        t = cell.med(runs, self.clock)
        if t is None:
            return None
        return n / MIB / max(t, 1e-6)


# ----------------------------------------------------------------------------
# Data


def make_text(n, seed):
    """Deterministic English-like text: Zipf-distributed pseudo-words in
    sentences and lines, with a word-pair habit so that contexts above the
    word level carry some information too."""
    rng = random.Random(seed)
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    lw = [12.7, 9.1, 8.2, 7.5, 7.0, 6.7, 6.3, 6.1, 6.0, 4.3, 4.0, 2.8, 2.8,
          2.4, 2.4, 2.2, 2.0, 2.0, 1.9, 1.5, 1.0, 0.8, 0.2, 0.2, 0.1, 0.1]
    vocab = set()
    while len(vocab) < 6000:
        k = min(1 + int(rng.expovariate(1 / 4.5)), 14)
        vocab.add("".join(rng.choices(letters, lw, k=k)))
    vocab = sorted(vocab, key=lambda w: (len(w), w))
    rng.shuffle(vocab)
    weights = [1.0 / (r + 1) for r in range(len(vocab))]
    cum = []
    acc = 0.0
    for w in weights:
        acc += w
        cum.append(acc)
    follow = {}  # a favourite successor for the frequent words
    for w in vocab[:300]:
        follow[w] = rng.choices(vocab, cum_weights=cum, k=1)[0]
    out = []
    total = 0
    line = 0
    while total < n:
        words = rng.choices(vocab, cum_weights=cum, k=4096)
        lens = rng.choices(range(4, 22), k=256)
        li = 0
        sent = 0
        prev = None
        for w in words:
            if prev in follow and rng.random() < 0.4:
                w = follow[prev]
            if sent == 0:
                w = w.capitalize()
            prev = w.lower()
            sent += 1
            if sent >= lens[li % 256]:
                li += 1
                sent = 0
                w += rng.choice(".....?!")
            elif rng.random() < 0.06:
                w += ","
            out.append(w)
            line += len(w) + 1
            if line > 68:
                out.append("\n")
                line = 0
            else:
                out.append(" ")
            total += len(w) + 1
    return "".join(out).encode("ascii")[:n]


def data_file(cache, kind, mb, seed):
    """Path of a cached generated file of `mb` MiB."""
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, "%s-%dM-s%d-v1.bin" % (kind, mb, seed))
    if not os.path.exists(path) or os.path.getsize(path) != mb * MIB:
        if kind == "text":
            data = make_text(mb * MIB, seed)
        else:
            data = random.Random(seed).randbytes(mb * MIB)
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    return path


def binaries_file(cache, mb):
    """Path of a cached file of the first `mb` MiB of the system's shared
    objects, in the order of their names (None when there are none)."""
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, "binaries-%dM-v1.bin" % mb)
    if os.path.exists(path) and os.path.getsize(path) > 0:
        return path
    names = []
    for d in ("/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"):
        if os.path.isdir(d):
            names = sorted(os.path.join(d, f) for f in os.listdir(d)
                           if ".so" in f
                           and os.path.isfile(os.path.join(d, f))
                           and not os.path.islink(os.path.join(d, f)))
            if names:
                break
    if not names:
        return None
    left = mb * MIB
    tmp = path + ".tmp"
    with open(tmp, "wb") as out:
        for name in names:
            with open(name, "rb") as f:
                data = f.read(left)
            out.write(data)
            left -= len(data)
            if left == 0:
                break
    os.replace(tmp, path)
    return path


# ----------------------------------------------------------------------------
# Formatting


def fmt(v, form="%.2f"):
    return "—" if v is None else form % v


def table(head, rows, align=None):
    align = align or ["l"] + ["r"] * (len(head) - 1)
    sep = ["---:" if a == "r" else "---" for a in align]
    lines = ["| " + " | ".join(head) + " |", "| " + " | ".join(sep) + " |"]
    for r in rows:
        lines.append("| " + " | ".join(r) + " |")
    return "\n".join(lines)


def first_line(argv, need_ok=False):
    try:
        p = subprocess.run(argv, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=10)
        if need_ok and p.returncode != 0:
            return "none"
        for line in p.stdout.decode("utf-8", "replace").splitlines():
            if line.strip():
                return line.strip()
    except (OSError, subprocess.SubprocessError):
        pass
    return "not found"


def machine_header(args):
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    ram = "unknown"
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal"):
                    ram = "%.1f GiB" % (int(line.split()[1]) / MIB)
    except OSError:
        pass
    try:
        cores = len(os.sched_getaffinity(0))
    except AttributeError:
        cores = os.cpu_count()
    try:
        load = "%.2f %.2f %.2f" % os.getloadavg()
    except OSError:
        load = "unknown"
    rev = first_line(["git", "-C", args.repo, "rev-parse", "--short",
                      "HEAD"], need_ok=True)
    dirty = subprocess.run(["git", "-C", args.repo, "status", "--porcelain",
                            "--untracked-files=no", "--", "core", "tuq",
                            "tuqx"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL).stdout.strip()
    lines = [
        "- Date: %s" % datetime.datetime.now().strftime("%Y-%m-%d %H:%M %Z")
        .strip(),
        "- Machine: %s; %s cores available; %s RAM; kernel %s %s; "
        "load average at start %s" % (cpu, cores, ram, platform.system(),
                                      platform.release(), load),
        "- Compiler: %s" % args.compiler,
        "- tuq: %s at commit %s%s" % (args.bin, rev,
                                      " (with local changes)" if dirty
                                      else ""),
        "- Peers: %s; %s; %s; %s; %s" % (
            first_line(["gzip", "--version"]),
            re.sub(r",.*Version ([0-9.]+).*", r" \1",
                   first_line(["bzip2", "--help"])),
            first_line(["xz", "--version"]),
            first_line(["zstd", "--version"]).strip("* "),
            first_line(["7zz"]).split(":")[0].strip()),
        "- Runs: median of %d interleaved runs per cell (Table 1), %d "
        "(Table 2); times are %s; per-command timeout %d s"
        % (args.runs, args.scale_runs,
           "user+sys CPU time" if args.cpu_time else "wall-clock",
           args.timeout),
    ]
    return "\n".join(lines)


# ----------------------------------------------------------------------------
# Table 1


def table1(b, tools, files, work, out):
    a = b.args
    results = {}
    order = [os.path.basename(f) for f in files]
    for f in files:
        name = os.path.basename(f)
        full = name == "corpus.cat" or not a.bpb_only_files
        runs = a.runs if full else 1
        b.progress("Table 1: %s (%d bytes, %d run%s)"
                   % (name, os.path.getsize(f), runs, "s" if runs > 1 else ""))
        results[name] = (os.path.getsize(f), full, b.measure(tools, f, work,
                                                             runs))

    def cell_text(cell, v, form):
        if cell.error:
            return cell.error
        return fmt(v, form)

    def full_rows(n, cells):
        ppmd = cells.get(PPMD)
        pc = pd = None
        if ppmd and not ppmd.error:
            pc = b.mbps(n, ppmd, ppmd.comp)
            pd = b.mbps(n, ppmd, ppmd.decomp)
        rows = []
        for t in tools:
            c = cells[t.name]
            if c.error and not c.comp:
                rows.append([t.name] + [c.error] * 7)
                continue
            cs = b.mbps(n, c, c.comp)
            ds = b.mbps(n, c, c.decomp)
            rows.append([
                t.name,
                cell_text(c, c.size * 8.0 / n, "%.3f"),
                cell_text(c, cs, "%.2f"),
                cell_text(c, ds, "%.2f"),
                cell_text(c, c.med(c.comp, "rss") / MIB, "%.1f"),
                cell_text(c, c.med(c.decomp, "rss") / MIB, "%.1f"),
                cell_text(c, cs / pc if pc and cs else None, "%.2f×"),
                cell_text(c, ds / pd if pd and ds else None, "%.2f×"),
            ])
        return rows

    head = ["tool", "bits/byte", "comp MB/s", "decomp MB/s",
            "comp peak MiB", "decomp peak MiB", "comp speed ÷ PPMd",
            "decomp speed ÷ PPMd"]
    n, _, cells = results["corpus.cat"]
    out.append("## Table 1a: corpus.cat (%d bytes, the concatenation of the "
               "%d files below)\n" % (n, len(files) - 1))
    out.append(table(head, full_rows(n, cells)))
    out.append("")
    out.append("MB/s is 2^20 input bytes per second (for decompression too: "
               "restored bytes). Peak is the maximum resident set size of "
               "the process. PPMd's size is the whole .7z archive: its "
               "headers add about 130 bytes, %.4f bits/byte here."
               % (130 * 8.0 / n))
    out.append("")

    names = [t.name for t in tools]
    rows = []
    for name in order:
        if name == "corpus.cat":
            continue
        n, _, cells = results[name]
        row = [name, str(n)]
        for t in names:
            c = cells[t]
            row.append(c.error if c.size is None or c.error == "MISMATCH"
                       else "%.3f" % (c.size * 8.0 / n))
        rows.append(row)
    out.append("## Table 1b: bits per byte per file\n")
    out.append(table(["file", "bytes"] + names, rows))
    out.append("")
    if not a.bpb_only_files:
        def per_file(title, text):
            rows = []
            for name in order:
                if name == "corpus.cat":
                    continue
                n, _, cells = results[name]
                row = [name]
                for t in names:
                    c = cells[t]
                    row.append(c.error if c.error and not c.comp else text(n, c))
                rows.append(row)
            out.append("## %s\n" % title)
            out.append(table(["file"] + names, rows))
            out.append("")

        per_file("Table 1c: compress / decompress MB/s per file",
                 lambda n, c: "%s / %s" % (fmt(b.mbps(n, c, c.comp), "%.1f"),
                                           fmt(b.mbps(n, c, c.decomp), "%.1f")))
        per_file("Table 1d: compress / decompress peak MiB per file",
                 lambda n, c: "%.1f / %.1f" % (c.med(c.comp, "rss") / MIB,
                                               c.med(c.decomp, "rss") / MIB))


# ----------------------------------------------------------------------------
# Table 2


def table2(b, bindir, work, out):
    """Scaling rows.  For one kind of data and one method the sizes are
    measured in interleaved rounds (1, 4, 16, 64 MiB, then again), so that
    the cells Table 2b divides share the machine's state of the same minutes.
    The first round goes up in size and decides, from what it measured, which
    larger sizes to skip."""
    a = b.args
    cache = a.data_dir
    rows = []
    per_mb = {}   # (kind, method) -> {mb: compress seconds per MB}
    notes = []

    def first_total(c):
        return c.comp[0].wall + c.decomp[0].wall

    for kind in ("text", "random"):
        for m in a.methods:
            tool = tuq_tool(bindir, m)
            done = []      # (mb, cell) measured in the first round
            plan = []      # per size: a finished row, or (mb, src, cell)
            stop = None
            for mb in a.sizes:
                label = "%s, %d MiB, -m%d" % (kind, mb, m)
                skipped = [kind, str(mb), "-m%d" % m]
                if stop:
                    plan.append(skipped + [stop] + ["—"] * 5)
                    continue
                if done:
                    # Estimate from the largest size measured so far.
                    pmb, pc = done[-1]
                    rss_per_byte = max(pc.comp[0].rss,
                                       pc.decomp[0].rss) / (pmb * MIB)
                    est_mem = rss_per_byte * mb * MIB
                    if est_mem > a.max_mem:
                        stop = "skipped (memory est. %.3g GiB)" % (
                            est_mem / GIB)
                        notes.append("%s skipped: %.0f bytes of peak memory "
                                     "per input byte at %d MiB would make "
                                     "%.3g GiB, over the %.3g GiB limit"
                                     % (label, rss_per_byte, pmb,
                                        est_mem / GIB, a.max_mem / GIB))
                        plan.append(skipped + [stop] + ["—"] * 5)
                        continue
                    # Time: extrapolate with the growth seen between the two
                    # largest sizes measured (captures superlinear cost).
                    t_prev = first_total(pc)
                    growth = 1.0
                    if len(done) >= 2:
                        qmb, qc = done[-2]
                        t_q = first_total(qc)
                        if t_q > 0.05:
                            growth = max(1.0, math.log(max(t_prev / t_q, 1.0))
                                         / math.log(pmb / qmb))
                    est_t = t_prev * (mb / pmb) ** growth
                    if est_t > a.timeout:
                        stop = "skipped (time est. %.0f s)" % est_t
                        notes.append("%s skipped: compress + decompress "
                                     "estimated at %.0f s, over the %d s "
                                     "timeout" % (label, est_t, a.timeout))
                        plan.append(skipped + [stop] + ["—"] * 5)
                        continue
                src = data_file(cache, kind, mb, a.seed)
                b.progress("Table 2: %s [1/%d]" % (label, a.scale_runs))
                c = Cell()
                b.one_round(tool, src, work, c, a.mem_limit)
                if c.error and not c.comp:
                    plan.append(skipped + [c.error] + ["—"] * 5)
                    stop = "skipped (%s at %d MiB)" % (c.error, mb)
                    if c.error == "timeout":
                        notes.append("%s: timed out after %d s"
                                     % (label, a.timeout))
                    continue
                plan.append((mb, src, c))
                done.append((mb, c))
            for i in range(1, a.scale_runs):
                for p in plan:
                    if not isinstance(p, tuple):
                        continue
                    mb, src, c = p
                    if c.error or first_total(c) > a.long_run:
                        continue
                    b.progress("Table 2: %s, %d MiB, -m%d [%d/%d]"
                               % (kind, mb, m, i + 1, a.scale_runs))
                    b.one_round(tool, src, work, c, a.mem_limit)
            for p in plan:
                if not isinstance(p, tuple):
                    rows.append(p)
                    continue
                mb, src, c = p
                if len(c.comp) < a.scale_runs and not c.error:
                    notes.append("%s, %d MiB, -m%d: measured once (one "
                                 "compress + decompress took over %d s)"
                                 % (kind, mb, m, a.long_run))
                ct = c.med(c.comp, b.clock) / mb
                dt = c.med(c.decomp, b.clock) / mb
                per_mb.setdefault((kind, m), {})[mb] = ct
                rows.append([
                    kind, str(mb), "-m%d" % m,
                    "%.3f" % (c.size * 8.0 / (mb * MIB)),
                    "%.3f" % ct, "%.3f" % dt,
                    "%.1f" % (c.med(c.comp, "rss") / (mb * MIB)),
                    "%.1f" % (c.med(c.decomp, "rss") / (mb * MIB)),
                    "%.0f / %.0f" % (c.med(c.comp, "rss") / MIB,
                                     c.med(c.decomp, "rss") / MIB),
                ])
    out.append("## Table 2: scaling of tuq / tuqx\n")
    out.append(table(["data", "MiB", "method", "bits/byte",
                      "comp s/MiB", "decomp s/MiB", "comp peak B/byte",
                      "decomp peak B/byte", "peak MiB comp / decomp"],
                     rows,
                     ["l", "r", "l"] + ["r"] * 6))
    out.append("")
    out.append("Text-like data is generated (seeded pseudo-English, seed %d); "
               "random data is seeded pseudo-random bytes. Peak B/byte is the "
               "maximum resident set size divided by the input size."
               % a.seed)
    out.append("")
    if notes:
        out.append("Skipped or cut short:\n")
        out.extend("- " + n for n in notes)
        out.append("")
    # Linearity on random data.
    ratio_rows = []
    for m in a.methods:
        for kind in ("random", "text"):
            d = per_mb.get((kind, m), {})
            if 1 in d and 16 in d:
                r = d[16] / d[1]
                ratio_rows.append(["-m%d" % m, kind, "%.3f" % d[1],
                                   "%.3f" % d[16], "%.2f×" % r,
                                   "yes" if r <= 1.5 else "NO"
                                   if kind == "random" else ""])
            else:
                ratio_rows.append(["-m%d" % m, kind, fmt(d.get(1), "%.3f"),
                                   fmt(d.get(16), "%.3f"), "—",
                                   "not measured" if kind == "random"
                                   else ""])
    out.append("## Table 2b: compress time per MiB at 16 MiB ÷ at 1 MiB "
               "(target for random data: ≤ 1.5×)\n")
    out.append(table(["method", "data", "s/MiB at 1 MiB", "s/MiB at 16 MiB",
                      "ratio", "within 1.5×"], ratio_rows,
                     ["l", "l", "r", "r", "r", "l"]))
    out.append("")


# ----------------------------------------------------------------------------


# ----------------------------------------------------------------------------
# Table 3


def table3(b, bindir, corpus_cat, work, out):
    """tuq -m5 and tuqx against PPMd o4, tuq -m1 and tuqx against bzip2, on
    the inputs the speed targets name. Every tool runs in each round (A B C D
    A B C D ...); a ratio is taken round by round, and its median reported."""
    a = b.args
    peers = {t.name: t for t in peer_tools()[0]}
    if PPMD not in peers or "bzip2 -9" not in peers:
        out.append("## Table 3: against PPMd o4 and bzip2\n")
        out.append("Left out: PPMd (7zz) or bzip2 is not installed.\n")
        return
    m5, m1 = tuq_tool(bindir, 5), tuq_tool(bindir, 1)
    tools = [m5, peers[PPMD], m1, peers["bzip2 -9"]]
    inputs = []
    if corpus_cat and os.path.exists(corpus_cat):
        inputs.append(("corpus.cat", corpus_cat))
    inputs.append(("text, 50 MiB", data_file(a.data_dir, "text", 50, a.seed)))
    binaries = binaries_file(a.data_dir, 32)
    if binaries:
        inputs.append(("shared objects, %d MiB"
                       % round(os.path.getsize(binaries) / MIB), binaries))

    def ratio(fast, slow, attr):
        """Median over the rounds of slow's time / fast's: fast's speed in
        units of slow's."""
        f = [getattr(r, b.clock) for r in getattr(fast, attr)]
        s = [getattr(r, b.clock) for r in getattr(slow, attr)]
        if not f or len(f) != len(s):
            return None
        return statistics.median(y / max(x, 1e-6) for x, y in zip(f, s))

    rows = []
    for label, path in inputs:
        b.progress("Table 3: %s (%d bytes, %d rounds)"
                   % (label, os.path.getsize(path), a.runs))
        cells = b.measure(tools, path, work, a.runs)
        c5, cp, c1, cb = (cells[t.name] for t in tools)
        if any(c.error for c in (c5, cp, c1, cb)):
            rows.append([label] + [next(c.error for c in (c5, cp, c1, cb)
                                        if c.error)] * 4)
            continue
        rows.append([label,
                     fmt(ratio(c5, cp, "comp"), "%.2f×"),
                     fmt(ratio(c5, cp, "decomp"), "%.2f×"),
                     fmt(ratio(c1, cb, "comp"), "%.2f×"),
                     fmt(ratio(c1, cb, "decomp"), "%.2f×")])
    out.append("## Table 3: against PPMd o4 and bzip2, per-round speed "
               "ratios\n")
    out.append(table(["input", "tuq -m5 ÷ PPMd", "tuqx (-m5 file) ÷ PPMd",
                      "tuq -m1 ÷ bzip2 -9", "tuqx (-m1 file) ÷ bzip2 -d"],
                     rows))
    out.append("")
    out.append("Above 1 is faster than the peer. %d interleaved round%s of "
               "compress and restore for every tool; the median of the "
               "ratios of the rounds." % (a.runs, "s" if a.runs > 1 else ""))
    out.append("")


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--bin", required=True, help="dir holding tuq and tuqx")
    p.add_argument("--repo", default=".", help="repository root")
    p.add_argument("--corpus", default=None, help="corpus folder")
    p.add_argument("--work", required=True, help="scratch dir")
    p.add_argument("--data-dir", required=True, help="cache of generated "
                   "data")
    p.add_argument("-n", "--runs", type=int, default=5)
    p.add_argument("--scale-runs", type=int, default=3)
    p.add_argument("-t", "--timeout", type=int, default=600)
    p.add_argument("--sizes", default="1,4,16,64")
    p.add_argument("--methods", default="1,3,5")
    p.add_argument("--tables", default="1,2,3")
    p.add_argument("--bpb-only-files", action="store_true")
    p.add_argument("--cpu-time", action="store_true")
    p.add_argument("--long-run", type=int, default=120,
                   help="Table 2: do not repeat a cell whose first compress "
                   "+ decompress took longer (seconds)")
    p.add_argument("--max-mem-gib", type=float, default=8.0)
    p.add_argument("--seed", type=int, default=20240601)
    p.add_argument("--compiler", default="unknown")
    p.add_argument("--note", action="append", default=[])
    p.add_argument("-o", "--output", default=None)
    p.add_argument("--silent", action="store_true")
    a = p.parse_args()
    a.sizes = [int(s) for s in a.sizes.split(",") if s.strip()] \
        if a.sizes not in ("", "none") else []
    a.methods = [int(s) for s in a.methods.split(",") if s.strip()]
    a.max_mem = a.max_mem_gib * GIB
    # Hard cap for the Table 2 runs, a little above the planning limit, so that a
    # size that grows faster than estimated cannot take the machine down.
    a.mem_limit = max(int(a.max_mem * 1.25), 2 * GIB)
    tables = set(a.tables.split(","))

    for exe in ("tuq", "tuqx"):
        path = os.path.join(a.bin, exe)
        if not os.access(path, os.X_OK):
            sys.exit("bench: %s not found or not executable" % path)

    t0 = time.time()
    b = Bench(a)
    os.makedirs(a.work, exist_ok=True)
    global SCRATCH
    SCRATCH = a.work
    if not os.access(GNU_TIME, os.X_OK):
        b.notes.append("GNU time (%s) not found: peak memory is wait4's "
                       "ru_maxrss, which includes about 13 MiB carried over "
                       "from the Python parent" % GNU_TIME)
    out = ["# tuq benchmark", "", machine_header(a), ""]
    for n in a.note + b.notes:
        out.append("Note: " + n)
        out.append("")

    cat = None
    if tables & {"1", "3"}:
        if a.corpus and os.path.isdir(a.corpus):
            files = sorted(os.path.join(a.corpus, f)
                           for f in os.listdir(a.corpus)
                           if os.path.isfile(os.path.join(a.corpus, f))
                           and f != "corpus.cat")
            corpus_label = a.corpus
        else:
            # No corpus: a small mixed set made here.
            gen = os.path.join(a.data_dir, "corpus")
            os.makedirs(gen, exist_ok=True)
            files = []
            for name, data in (
                    ("text.txt", make_text(400000, a.seed + 1)),
                    ("random.bin", random.Random(a.seed + 2)
                     .randbytes(100000)),
                    ("zeros.bin", bytes(100000))):
                path = os.path.join(gen, name)
                with open(path, "wb") as f:
                    f.write(data)
                files.append(path)
            corpus_label = "generated (no corpus folder found)"
        cat = os.path.join(a.work, "corpus.cat")
        with open(cat, "wb") as fo:
            for f in files:
                with open(f, "rb") as fi:
                    shutil.copyfileobj(fi, fo)
        out.append("Corpus: %s (%d files)" % (corpus_label, len(files)))
        out.append("")
    if "1" in tables:
        peers, missing = peer_tools()
        tools = [tuq_tool(a.bin, m) for m in range(1, 6)] + peers
        if missing:
            out.append("Note: not installed, left out: %s."
                       % ", ".join(missing))
            out.append("")
        table1(b, tools, files + [cat], a.work, out)

    if "2" in tables and a.sizes:
        table2(b, a.bin, a.work, out)

    if "3" in tables:
        table3(b, a.bin, cat, a.work, out)

    elapsed = time.time() - t0
    out.append("Benchmark run time: %.0f s (%.1f min)." % (elapsed,
                                                          elapsed / 60))
    if b.failures:
        out.append("")
        out.append("**FAILURES (%d):**\n" % len(b.failures))
        out.extend("- " + f for f in b.failures)
    text = "\n".join(out) + "\n"
    shutil.rmtree(a.work, ignore_errors=True)
    print(text)
    if a.output:
        with open(a.output, "w") as f:
            f.write(text)
    if b.failures:
        print("bench: %d failure(s), see above" % len(b.failures),
              file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
