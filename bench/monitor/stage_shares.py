#!/usr/bin/env python3
"""Where the whole print monitor spends its processor time.

Runs one case of monitor_bench (a page on two cores, no status window)
under `perf record` with DWARF call stacks, takes the samples of the last
seconds of the run (the timed pages, after the benchmark's first run has
filled the monitor's buffers), leaves out the benchmark's own drawing of its
page, and sorts every other sample of every thread by where it was taken:
in the colour library (conversion and halftoning), in the command processor
(swaths, emission, compression), or outside both, and there by what the
monitor was doing. A sample counts for a library when any frame of its
stack lies in it (its calls into the C library and the kernel included).

    bench/monitor/stage_shares.py [--page photo|text] [--bench PATH]
                                  [--seconds S] [--frequency HZ] [--top N]

Needs perf (Debian's linux-perf) with software sampling. The printed shares
are of samples, so they are a ratio within one run and move little with the
machine's speed; a few thousand samples give them to about half a percent.
"""
import argparse
import collections
import glob
import os
import shutil
import subprocess
import sys
import tempfile

LIBRARIES = (("colour library", "Huetone.dll"), ("command processor", "VemoDpp.DLL"))
# Frames of the benchmark's own drawing of its page, done once at its start.
SETUP = ("DrawPhoto", "PhotoJob", "TextJob", "TextLines", "JobOf", "PageNode::Write", "mfp::road::")
# What the monitor does outside the libraries, by a frame of the stack; the
# first that matches counts.
OUTSIDE = (
    ("band replay", ("CBandCanvas::Render", "CBandCanvas::Replay", "BandReplayer")),
    ("row packing", ("PackRowWithTags",)),
    ("band reception", ("BandSpoolReader",)),
    ("waits and wake-ups", ("futex", "pthread_cond", "condition_variable", "WaitForSingleObject", "SetEvent",
                            "ResetEvent")),
    ("printer data", ("WritePrinterDword", "SetPrinterData", "sqlite")),
    ("band output, rest", ("OutputBand",)),
)
# Thread starts: looked for near the top of the stack only, since every
# thread's stack ends in its start.
THREAD_START = ("clone3", "pthread_create", "CreateThread", "_dl_allocate_tls")


def record(bench, page, frequency, data):
    env = dict(os.environ, MONITOR_BENCH_KEEP_ROOT="1")
    case = "WholeMonitor/photo:%d/cores:2/status:0" % (1 if page == "photo" else 0)
    run = subprocess.run(["perf", "record", "-q", "-F", str(frequency), "--call-graph", "dwarf,16384", "-o", data,
                          bench, "--benchmark_filter=" + case],
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if run.returncode != 0:
        sys.exit("stage_shares: perf record failed (is linux-perf installed?)")
    for line in run.stdout.splitlines():
        if line.startswith("WholeMonitor") or "WholeMonitor/" in line:
            print(line[line.index("WholeMonitor"):])


def samples(data, seconds):
    times = subprocess.run(["perf", "script", "-i", data, "-F", "time"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True).stdout.split()
    end = float(times[-1].rstrip(":"))
    script = subprocess.Popen(["perf", "script", "-i", data, "--time", "%f,%f" % (end - seconds, end),
                               "-F", "comm,tid,sym,dso,ip"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
    frames = []
    for line in script.stdout:
        if not line.strip():
            if frames:
                yield frames
            frames = []
        elif line[0] in " \t":
            parts = line.strip().split(" ", 1)
            if len(parts) == 2:
                at = parts[1].rfind(" (")
                frames.append((parts[1][:at], parts[1][at + 2:-1]) if at >= 0 else (parts[1], ""))
        else:
            frames = []
    if frames:
        yield frames
    script.wait()


def classify(frames):
    symbols = [s for s, _ in frames]
    if any(m in s for s in symbols for m in SETUP):
        return None, None
    for name, dso in LIBRARIES:
        if any(dso in d for _, d in frames):
            return name, None
    # A stack that ends where it starts, in the C library or the kernel, says
    # nothing of what the monitor was doing: perf could not unwind it.
    if all("libc" in d or "kernel" in d or "ld-linux" in d for _, d in frames):
        return "outside", "stack not unwound"
    if any(m in s for s in symbols[:8] for m in THREAD_START):
        return "outside", "thread starts"
    for name, marks in OUTSIDE:
        if any(m in s for s in symbols for m in marks):
            return "outside", name
    return "outside", "other"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", choices=("photo", "text"), default="photo")
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bench", default=os.path.join(here, "..", "..", "build", "bench", "bin", "monitor_bench"))
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--frequency", type=int, default=2500)
    parser.add_argument("--top", type=int, default=0, help="also the N leaf functions outside the libraries")
    args = parser.parse_args()
    if not shutil.which("perf"):
        sys.exit("stage_shares: perf is not installed (Debian: linux-perf)")
    work = tempfile.mkdtemp(prefix="stage-shares-")
    try:
        data = os.path.join(work, "perf.data")
        before = set(glob.glob("/dev/shm/mfp-monitor-bench-*"))
        record(args.bench, args.page, args.frequency, data)
        roots = set(glob.glob("/dev/shm/mfp-monitor-bench-*")) - before
        totals, outside, leaves = collections.Counter(), collections.Counter(), collections.Counter()
        for frames in samples(data, args.seconds):
            where, what = classify(frames)
            if where is None:
                continue
            totals[where] += 1
            if what:
                outside[what] += 1
                leaves[(what, frames[0][0][:60])] += 1
        for root in roots:
            shutil.rmtree(root, ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    n = sum(totals.values())
    if n == 0:
        sys.exit("stage_shares: no samples")
    if outside["stack not unwound"] > n / 20:
        print("stage_shares: %.1f %% of the samples have no frame of the monitor (perf's DWARF unwinding is "
              "missing, or a stack was deeper than the 16 KiB recorded); the split outside the libraries "
              "is short by that much" % (100.0 * outside["stack not unwound"] / n), file=sys.stderr)
    print("%s page, two cores: %d samples of the last %.1f s" % (args.page, n, args.seconds))
    for name, _ in LIBRARIES + (("outside", ""),):
        print("  %-20s %5.1f %%" % (name, 100.0 * totals[name] / n))
    for what, count in outside.most_common():
        print("    %-20s %5.1f %%" % (what, 100.0 * count / n))
    for (what, leaf), count in leaves.most_common(args.top):
        print("      %5.2f %%  %s: %s" % (100.0 * count / n, what, leaf))


if __name__ == "__main__":
    main()
