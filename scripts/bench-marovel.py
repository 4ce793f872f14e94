#!/usr/bin/python3
"""Whole-run benchmark of marovel binaries (not a test): each binary runs
`marovel -c nowcast.ini -o out-<label>-<scenario>.cdf <input>` on the same
inputs, side by side in one run. Every repetition runs each binary once on
each scenario; the order of the binaries is rotated by one per repetition.
The first --marovel is the reference of the ratios.

Scenarios (inputs made once in the work directory by radar_sample):
  8x8            8 x 8, 2 frames, classic
  200x200x3      200 x 200, 3 frames, classic
  1024x1024x2    1024 x 1024, 2 frames, NetCDF-4 doubles
  4096x4096x3f   4096 x 4096, 3 frames, rewritten with python3-netcdf4 as
                 NetCDF-4 float32, zlib level 4, chunks of 1 x 1024 x 1024
                 (about 100+ MB; needs the netCDF4 module)

nowcast.ini is a copy of the shipped nowcast/brisca/nowcast.ini (TREC
defaults). A run is timed on the wall clock from start to exit; its output
file is removed before the timing starts. A run that fails stops the
script with its stderr. Printed per scenario: median, min and mean of each
binary, the ratios of its median and mean to the reference's, the median of
its ratios to the reference's run in the same repetition, the huge pages
split per run, and whether the outputs of the last repetition equal the
reference's byte for byte. Last, a line per binary says whether it split
any huge page in its timed runs.

Huge pages split: the growth of thp_split_pmd in /proc/vmstat from just
before a run to just after it (read outside the timing). The counter is the
system's: a split by another process meanwhile counts too. "-" where the
kernel has no such counter.

The script installs nothing: it names what is missing and exits with 2.

Example:
  scripts/bench-marovel.py --marovel new=build/nowcast/nowcast-lib/marovel \\
      --marovel old=/path/to/old/marovel --runs 15 --cpus 0-3
"""

import argparse
import filecmp
import importlib.util
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# name -> (radar_sample options, rewritten as compressed float32)
SCENARIOS = {
    "8x8": (["-x", "8", "-y", "8", "-n", "2"], False),
    "200x200x3": (["-x", "200", "-y", "200", "-n", "3"], False),
    "1024x1024x2": (["-x", "1024", "-y", "1024", "-n", "2", "-f", "netcdf4"], False),
    "4096x4096x3f": (["-x", "4096", "-y", "4096", "-n", "3", "-f", "netcdf4"], True),
}


def fail(message, status=2):
    sys.stderr.write("bench-marovel: " + message + "\n")
    sys.exit(status)


def progress(message):
    sys.stderr.write(message + "\n")
    sys.stderr.flush()


def parse_binaries(parser, choices):
    binaries = []
    for choice in choices:
        label, sep, path = choice.partition("=")
        if not sep or not path or not re.fullmatch(r"[A-Za-z0-9_.-]+", label):
            parser.error("--marovel takes LABEL=PATH, LABEL of letters, digits, '_', '.', '-': " + choice)
        if label in (b[0] for b in binaries):
            parser.error("label used twice: " + label)
        binaries.append((label, os.path.abspath(path)))
    return binaries


def missing_requirements(args, binaries, scenarios, ini):
    missing = []
    for label, path in binaries:
        if not os.access(path, os.X_OK) or os.path.isdir(path):
            missing.append("marovel %s: %s is not an executable file" % (label, path))
    if not os.access(args.radar_sample, os.X_OK):
        missing.append("radar_sample at %s (build target radar_sample, or option --radar-sample)"
                       % args.radar_sample)
    if not os.path.isfile(ini):
        missing.append("the shipped configuration " + ini)
    if any(SCENARIOS[s][1] for s in scenarios) and importlib.util.find_spec("netCDF4") is None:
        missing.append("the Python module netCDF4 for %s (apt-get install python3-netcdf4; "
                       "run with /usr/bin/python3), for 4096x4096x3f" % sys.executable)
    if args.cpus and shutil.which("taskset") is None:
        missing.append("taskset (apt-get install util-linux), for --cpus")
    return missing


def to_float_zlib(source, target):
    """Rewrites reflectivity(time, y, x) of `source` as float32, zlib level 4,
    one 1024 x 1024 chunk per tile of a frame."""
    import netCDF4

    with netCDF4.Dataset(source) as src, netCDF4.Dataset(target, "w", format="NETCDF4") as dst:
        src.set_auto_mask(False)
        for name, dim in src.dimensions.items():
            dst.createDimension(name, None if dim.isunlimited() else len(dim))
        var = src.variables["reflectivity"]
        out = dst.createVariable("reflectivity", "f4", var.dimensions, zlib=True, complevel=4,
                                 chunksizes=(1, 1024, 1024))
        out.setncatts({k: var.getncattr(k) for k in var.ncattrs() if k != "_FillValue"})
        for t in range(var.shape[0]):
            out[t] = var[t]


def make_input(args, workdir, scenario):
    options, rewrite = SCENARIOS[scenario]
    path = os.path.join(workdir, scenario + ".nc")
    made = path + ".f8" if rewrite else path
    subprocess.run([args.radar_sample, "-o", made] + options, check=True, stdout=subprocess.DEVNULL)
    if rewrite:
        to_float_zlib(made, path)
        os.remove(made)
    return path


def cpu_count(cpus):
    """CPUs the runs may use: those of the script, or of `taskset -c cpus`."""
    if not cpus:
        return len(os.sched_getaffinity(0))
    done = subprocess.run(["taskset", "-c", cpus, "nproc"], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        fail("taskset -c %s: %s" % (cpus, done.stderr.strip()))
    return int(done.stdout)


def huge_page_splits():
    """thp_split_pmd of /proc/vmstat, None when there is none."""
    try:
        with open("/proc/vmstat") as vmstat:
            for line in vmstat:
                name, _, value = line.partition(" ")
                if name == "thp_split_pmd":
                    return int(value)
    except OSError:
        pass
    return None


def run_once(args, workdir, ini, label, binary, scenario, infile):
    """One whole run; returns its wall-clock seconds and the huge pages split
    meanwhile (None when not counted)."""
    out = os.path.join(workdir, "out-%s-%s.cdf" % (label, scenario))
    if os.path.exists(out):
        # A new file each run: truncating one that is still being written
        # back would make the run wait for the disk.
        os.remove(out)
    command = (["taskset", "-c", args.cpus] if args.cpus else []) + [binary, "-c", ini, "-o", out, infile]
    splits_before = huge_page_splits()
    start = time.monotonic()
    done = subprocess.run(command, cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.monotonic() - start
    splits_after = huge_page_splits()
    if done.returncode != 0:
        fail("%s (%s) failed on %s with status %d:\n%s" % (label, binary, scenario, done.returncode,
                                                           done.stderr.decode(errors="replace")), 1)
    counted = splits_before is not None and splits_after is not None
    return elapsed, splits_after - splits_before if counted else None


def repetition(args, workdir, ini, binaries, inputs, turn, times, splits):
    """Each binary once on each scenario, binaries rotated by `turn`."""
    shift = turn % len(binaries)
    order = binaries[shift:] + binaries[:shift]
    for scenario, infile in inputs:
        for label, binary in order:
            elapsed, split = run_once(args, workdir, ini, label, binary, scenario, infile)
            if times is not None:
                times[scenario][label].append(elapsed)
                splits[scenario][label].append(split)


def counted(samples):
    """The samples of huge pages split that were counted."""
    return [s for s in samples if s is not None]


def print_scenario(scenario, binaries, times, splits, workdir):
    stats = {}
    for label, _ in binaries:
        samples = times[scenario][label]
        stats[label] = (statistics.median(samples), min(samples), statistics.mean(samples))
    reference = stats[binaries[0][0]]
    scale, unit, number = ((1000.0, "ms", "%11.1f") if min(s[0] for s in stats.values()) < 1.0
                           else (1.0, "s", "%11.3f"))
    width = max(len(label) for label, _ in binaries) + 4
    print("%s (%s)" % (scenario, unit))
    print("%-*s%11s%11s%11s%13s%11s%13s%13s" % (width, "", "median", "min", "mean", "median/ref", "mean/ref",
                                                "paired/ref", "splits/run"))
    reference_samples = times[scenario][binaries[0][0]]
    for label, _ in binaries:
        median, least, mean = stats[label]
        # Runs of one repetition follow each other: their ratio drifts less
        # with the machine's load than the ratio of whole medians.
        paired = statistics.median(a / b for a, b in zip(times[scenario][label], reference_samples))
        split = counted(splits[scenario][label])
        split_text = "%.2f" % statistics.mean(split) if split else "-"
        print(("%-*s" + number * 3 + "%13.3f%11.3f%13.3f%13s") % (width, "  " + label, median * scale,
                                                                    least * scale, mean * scale,
                                                                    median / reference[0], mean / reference[2],
                                                                    paired, split_text))
    if len(binaries) > 1:
        output = os.path.join(workdir, "out-%s-%s.cdf")
        differ = [label for label, _ in binaries[1:]
                  if not filecmp.cmp(output % (binaries[0][0], scenario), output % (label, scenario),
                                     shallow=False)]
        print("  OUTPUTS DIFFER: " + ", ".join(differ) if differ else "  outputs equal")
    print()


def print_splits(binaries, scenarios, splits):
    """A line per binary: whether its timed runs split any huge page."""
    for label, _ in binaries:
        split = counted(s for scenario in scenarios for s in splits[scenario][label])
        if not split:
            print("huge pages split by %s: not counted (no thp_split_pmd in /proc/vmstat)" % label)
        elif sum(split) == 0:
            print("huge pages split by %s: none in %d runs" % (label, len(split)))
        else:
            print("huge pages split by %s: %d in %d runs; %d of them split some" % (
                label, sum(split), len(split), sum(1 for s in split if s)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--marovel", action="append", default=[], metavar="LABEL=PATH", required=True,
                        help="binary to time (repeatable); the first is the reference")
    parser.add_argument("--radar-sample", default=os.path.join(ROOT, "build/nowcast/sample/radar_sample"),
                        help="input generator (default: %(default)s)")
    parser.add_argument("--runs", type=int, default=15, help="timed repetitions (default: %(default)s)")
    parser.add_argument("--warmup", type=int, default=2, help="untimed repetitions first (default: %(default)s)")
    parser.add_argument("--scenarios", default=",".join(SCENARIOS),
                        help="comma-separated subset of: %(default)s")
    parser.add_argument("--cpus", help="run every marovel under taskset -c CPUS")
    parser.add_argument("--workdir", help="directory of inputs and outputs, kept (default: a new temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary work directory")
    args = parser.parse_args()

    binaries = parse_binaries(parser, args.marovel)
    scenarios = [s for s in args.scenarios.split(",") if s]
    unknown = [s for s in scenarios if s not in SCENARIOS]
    if unknown or not scenarios:
        parser.error("unknown scenario: " + ", ".join(unknown) if unknown else "no scenario")
    if args.runs < 1 or args.warmup < 0:
        parser.error("--runs must be at least 1 and --warmup at least 0")
    args.radar_sample = os.path.abspath(args.radar_sample)
    shipped_ini = os.path.join(ROOT, "nowcast/brisca/nowcast.ini")
    missing = missing_requirements(args, binaries, scenarios, shipped_ini)
    if missing:
        fail("missing:\n  " + "\n  ".join(missing))
    cpus = cpu_count(args.cpus)
    load_start = os.getloadavg()

    if args.workdir:
        workdir = os.path.abspath(args.workdir)
        os.makedirs(workdir, exist_ok=True)
    else:
        workdir = tempfile.mkdtemp(prefix="bench-marovel-")
    try:
        ini = os.path.join(workdir, "nowcast.ini")
        shutil.copyfile(shipped_ini, ini)
        inputs = []
        for scenario in scenarios:
            progress("making input " + scenario)
            inputs.append((scenario, make_input(args, workdir, scenario)))

        times = {s: {label: [] for label, _ in binaries} for s in scenarios}
        splits = {s: {label: [] for label, _ in binaries} for s in scenarios}
        for turn in range(args.warmup):
            progress("warmup %d/%d" % (turn + 1, args.warmup))
            repetition(args, workdir, ini, binaries, inputs, turn, None, None)
        for turn in range(args.runs):
            progress("run %d/%d" % (turn + 1, args.runs))
            repetition(args, workdir, ini, binaries, inputs, turn, times, splits)
        load_end = os.getloadavg()

        for label, binary in binaries:
            print("%-12s %s" % (label, binary))
        print("runs %d, warmup %d, order rotated per run; ratios to %s" % (args.runs, args.warmup, binaries[0][0]))
        print("CPUs used: %d%s, of %d online" % (cpus, " (taskset -c %s)" % args.cpus if args.cpus else "",
                                                 os.cpu_count()))
        print("load average: start %.2f %.2f %.2f, end %.2f %.2f %.2f" % (load_start + load_end))
        for scenario, infile in inputs:
            size = os.path.getsize(infile)
            print("input %s: %s" % (scenario, "%.1f MB" % (size / 1e6) if size >= 1e5 else "%d bytes" % size))
        print()
        for scenario in scenarios:
            print_scenario(scenario, binaries, times, splits, workdir)
        print_splits(binaries, scenarios, splits)
        if args.workdir or args.keep:
            print("work directory: " + workdir)
    finally:
        if not args.workdir and not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
