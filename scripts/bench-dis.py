"""marovel against OpenCV's DIS optical flow (medium preset) on the same
raster pairs, side by side in one run. Started by scripts/bench-dis.sh,
which checks the prerequisites; run with /usr/bin/python3.

Scenes, each at every size:
  sample   two frames written by radar_sample (seed 7)
  echoes   a field of Gaussian echoes and the same field moved by
           (3, -2): three columns toward larger column indices, two rows
           toward smaller row indices

CPUs: the first 1 or 4 CPUs the script may run on (taskset -c 0 and
taskset -c 0-3 on a machine without restrictions).

Times (median of --runs runs, the two programs taking turns):
  marovel  the whole process under taskset: start, NetCDF read, estimate,
           NetCDF write; the INI key `threads` set to the CPU count. Each
           run writes a new file: the last run's output is removed before
           the timing starts, since truncating a file that the disk is
           still writing back makes the kernel wait for it.
  DIS      in a Python worker process under the same taskset,
           cv2.setNumThreads set to the CPU count: the 8-bit conversion of
           both frames and calc(); the frames are already in memory

8-bit images for DIS: what TREC counts as echo is kept, the rest is zero.
A value below the signal threshold of 10 dBZ, missing (-999, -900) or not a
number becomes 0; a value v of 10 dBZ or more becomes
round(1 + (v - 10) * 254 / 65), clipped to 255 (10 dBZ -> 1, 75 dBZ -> 255).

Error on the echo (echoes scene only): the mean of |U - 3| + |V + 2|, in
cells, over the echo's cells, which are the cells of the earlier frame at
or above 10 dBZ. Both vector fields are located on the earlier frame: DIS
gives for each pixel of the first image its displacement into the second,
marovel's U (columns) and V (rows) the same. Cells where marovel has no
estimate (-999) are left out and counted.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import cv2
import netCDF4
import numpy as np

SHIFT_U = 3
SHIFT_V = -2
THRESHOLD = 10.0
MISSING = (-999.0, -900.0)


def to_8bit(dbz):
    """dBZ raster -> uint8 image as the module's text describes."""
    values = np.nan_to_num(np.asarray(dbz, dtype=np.float64), nan=-999.0)
    echo = values >= THRESHOLD
    for missing in MISSING:
        echo &= values != missing
    scaled = np.clip(np.rint(1.0 + (values - THRESHOLD) * 254.0 / 65.0), 1, 255)
    return np.where(echo, scaled, 0).astype(np.uint8)


def gaussian_echoes(size, shift_u, shift_v, seed=11):
    """dBZ field of Gaussian echoes, 5 to 15 cells wide, the centres moved by
    (shift_u, shift_v); about a third of the field at or above 10 dBZ."""
    rng = np.random.RandomState(seed)
    count = int(round(100 * (size / 512.0) ** 2))
    ys, xs = np.mgrid[0:size, 0:size].astype(np.float64)
    field = np.zeros((size, size))
    for _ in range(count):
        cx = rng.uniform(0, size) + shift_u
        cy = rng.uniform(0, size) + shift_v
        sigma_x = rng.uniform(5.0, 15.0)
        sigma_y = rng.uniform(5.0, 15.0)
        peak = rng.uniform(25.0, 55.0)
        field += peak * np.exp(-0.5 * (((xs - cx) / sigma_x) ** 2 + ((ys - cy) / sigma_y) ** 2))
    return np.minimum(field, 65.0)


def write_pair(path, prev, curr):
    with netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC") as data:
        data.createDimension("time", 2)
        data.createDimension("y", prev.shape[0])
        data.createDimension("x", prev.shape[1])
        var = data.createVariable("reflectivity", "f8", ("time", "y", "x"))
        var[0, :, :] = prev
        var[1, :, :] = curr


def read_pair(path):
    with netCDF4.Dataset(path) as data:
        frames = np.asarray(data.variables["reflectivity"][:], dtype=np.float64)
    return frames[-2], frames[-1]


def read_field(path):
    with netCDF4.Dataset(path) as data:
        return (np.asarray(data.variables["U"][:], dtype=np.float64),
                np.asarray(data.variables["V"][:], dtype=np.float64))


def echo_error(u, v, prev):
    """(mean |U - 3| + |V + 2| over the echo's cells, cells left out)."""
    echo = prev >= THRESHOLD
    estimated = echo & (u != -999.0) & (v != -999.0)
    if not estimated.any():
        return float("nan"), int(echo.sum())
    error = np.abs(u[estimated] - SHIFT_U) + np.abs(v[estimated] - SHIFT_V)
    return float(error.mean()), int(echo.sum() - estimated.sum())


def run_marovel(marovel, cpus, ini, output, pair):
    command = ["taskset", "-c", cpus, marovel, "-c", ini, "-o", output, pair]
    if os.path.exists(output):
        os.remove(output)
    start = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("marovel failed: " + result.stderr.decode(errors="replace").strip())
    return elapsed


def dis_flow(prev, curr):
    """(seconds, flow) of one DIS estimate, the 8-bit conversion included."""
    dis = cv2.DISOpticalFlow_create(cv2.DISOPTICAL_FLOW_PRESET_MEDIUM)
    start = time.perf_counter()
    flow = dis.calc(to_8bit(prev), to_8bit(curr), None)
    return time.perf_counter() - start, flow


def dis_worker(threads):
    """Serves DIS runs on stdin: "time PAIR" answers the seconds of one run,
    "flow PAIR OUT" saves the flow to OUT (.npy) and answers "done". Started
    under taskset, so that OpenCV's workers see only the chosen CPUs."""
    cv2.setNumThreads(threads)
    pairs = {}
    for line in sys.stdin:
        words = line.split()
        if words[1] not in pairs:
            pairs[words[1]] = read_pair(words[1])
        elapsed, flow = dis_flow(*pairs[words[1]])
        if words[0] == "flow":
            np.save(words[2], flow)
            print("done", flush=True)
        else:
            print(elapsed, flush=True)


class DisRunner:
    def __init__(self, cpus, threads):
        self.process = subprocess.Popen(["taskset", "-c", cpus, sys.executable, os.path.abspath(__file__),
                                         "--dis-worker", str(threads)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            sys.exit("DIS worker ended")
        return answer.strip()

    def seconds(self, pair):
        return float(self.ask("time " + pair))

    def flow(self, pair, path):
        self.ask("flow %s %s" % (pair, path))
        return np.load(path)

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def cpu_list(allowed, count):
    """The first `count` CPUs of the allowed set, as taskset's list text."""
    return ",".join(str(c) for c in sorted(allowed)[:count])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--marovel")
    parser.add_argument("--radar-sample")
    parser.add_argument("--dis-worker", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--sizes", default="512,1024")
    parser.add_argument("--threads", default="1,4")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if args.dis_worker is not None:
        dis_worker(args.dis_worker)
        return
    if not args.marovel or not args.radar_sample:
        parser.error("--marovel and --radar-sample are required")

    allowed = os.sched_getaffinity(0)
    with tempfile.TemporaryDirectory(prefix="bench-dis-") as work:
        compare(args, allowed, work)


def compare(args, allowed, work):
    rows = []
    for size in (int(s) for s in args.sizes.split(",")):
        scenes = {}
        sample = os.path.join(work, "sample_%d.nc" % size)
        subprocess.run([args.radar_sample, "-o", sample, "-x", str(size), "-y", str(size), "-n", "2",
                        "-s", "7"], check=True, stdout=subprocess.DEVNULL)
        scenes["sample"] = sample
        echoes = os.path.join(work, "echoes_%d.nc" % size)
        write_pair(echoes, gaussian_echoes(size, 0, 0), gaussian_echoes(size, SHIFT_U, SHIFT_V))
        scenes["echoes"] = echoes
        for threads in (int(t) for t in args.threads.split(",")):
            if threads > len(allowed):
                print("# skipping %d threads: only %d CPUs allowed" % (threads, len(allowed)))
                continue
            cpus = cpu_list(allowed, threads)
            ini = os.path.join(work, "t%d.ini" % threads)
            with open(ini, "w") as f:
                f.write("correlator = trec\n[trec]\nthreads = %d\n" % threads)
            dis = DisRunner(cpus, threads)
            for scene, pair in scenes.items():
                output = os.path.join(work, "mvf_%s_%d_%d.cdf" % (scene, size, threads))
                marovel_times, dis_times = [], []
                for _ in range(args.runs):
                    marovel_times.append(run_marovel(args.marovel, cpus, ini, output, pair))
                    dis_times.append(dis.seconds(pair))
                row = {"scene": scene, "size": size, "threads": threads, "cpus": cpus,
                       "marovel": statistics.median(marovel_times), "dis": statistics.median(dis_times)}
                if scene == "echoes":
                    prev, _ = read_pair(pair)
                    flow = dis.flow(pair, os.path.join(work, "flow.npy"))
                    u, v = read_field(output)
                    row["marovel_error"], row["left_out"] = echo_error(u, v, prev)
                    row["dis_error"], _ = echo_error(flow[..., 0].astype(np.float64),
                                                     flow[..., 1].astype(np.float64), prev)
                rows.append(row)
                print_row(row, header=len(rows) == 1)
            dis.close()


def print_row(row, header):
    if header:
        print("%-7s %5s %7s %-7s %11s %9s %7s %13s %9s" % ("scene", "size", "threads", "cpus", "marovel_ms",
                                                           "dis_ms", "ratio", "marovel_err", "dis_err"))
    errors = ("", "")
    if "marovel_error" in row:
        errors = ("%.4f" % row["marovel_error"], "%.4f" % row["dis_error"])
        if row["left_out"]:
            errors = (errors[0] + " (%d left out)" % row["left_out"], errors[1])
    print("%-7s %5d %7d %-7s %11.1f %9.1f %7.2f %13s %9s" % (
        row["scene"], row["size"], row["threads"], row["cpus"], 1000 * row["marovel"], 1000 * row["dis"],
        row["marovel"] / row["dis"], errors[0], errors[1]), flush=True)


if __name__ == "__main__":
    main()
