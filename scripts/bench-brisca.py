#!/usr/bin/python3
"""Load benchmark of brisca (not a test): runs Release brisca binaries on
127.0.0.1 and prints, side by side for a candidate and an optional baseline:

  health   replies per second over the whole run against the first second
           (wrk, POST to the health path, new connection per request);
  mvf      replies per second and median latency of concurrent clients
           posting a 200 x 200 x 3 raster made by radar_sample, and the
           resident memory (VmRSS) of brisca after those requests;
  big      peak memory (VmHWM) of brisca for several concurrent requests of
           the largest admitted size against one such request; the upload
           is a NetCDF-4 file that declares the cells without writing them
           (made with python3-netcdf4).

Each measurement starts a fresh brisca. The script installs nothing: it
names what is missing and stops. A watchdog ends a brisca whose resident
memory passes --memory-cap-mb, so that the big requests cannot exhaust a
shared machine; the figure is then reported as over the cap.

Example:
  scripts/bench-brisca.py --candidate build/nowcast/brisca/brisca \\
      --baseline /path/to/old/brisca
"""

import argparse
import importlib.util
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MVF_PATH = "/plenk-nowcast/api/v2/mvf/"
HEALTH_PATH = "/plenk-nowcast/api/v2/health"

# wrk script: POSTs to the health path and counts 200 replies per second
# since the start, on a monotonic clock read through LuaJIT's FFI.
HEALTH_LUA = r"""
local ffi = require("ffi")
ffi.cdef[[
typedef struct { long tv_sec; long tv_nsec; } bench_timespec;
int clock_gettime(int clock, bench_timespec* ts);
]]
local ts = ffi.new("bench_timespec")
local function now()
  ffi.C.clock_gettime(1, ts)
  return tonumber(ts.tv_sec) + tonumber(ts.tv_nsec) * 1e-9
end
wrk.method = "POST"
wrk.path = "%s"
local threads = {}
local start = now()
function setup(thread) table.insert(threads, thread) end
function init(args) seconds = {} end
function response(status, headers, body)
  if status == 200 then
    local s = math.floor(now() - start)
    seconds[s] = (seconds[s] or 0) + 1
  end
end
function done(summary, latency, requests)
  local total = {}
  for _, thread in ipairs(threads) do
    for s, n in pairs(thread:get("seconds")) do total[s] = (total[s] or 0) + n end
  end
  for s, n in pairs(total) do io.write(string.format("second %%d %%d\n", s, n)) end
  local e = summary.errors
  io.write(string.format("errors %%d\n", e.connect + e.read + e.write + e.status + e.timeout))
end
""" % HEALTH_PATH


def fail(message):
    sys.stderr.write("bench-brisca: " + message + "\n")
    sys.exit(2)


def mem_available_mb():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) // 1024
    return 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request_bytes(path, body):
    head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-netcdf\r\n"
            "Content-Length: %d\r\n\r\n" % (path, len(body)))
    return head.encode() + body


def exchange(port, request):
    """Sends one request on a new connection and reads to the end of the
    stream; returns (status, seconds). The reply is counted, not kept."""
    start = time.monotonic()
    status = 0
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(request)
        first = b""
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            if len(first) < 16:
                first += chunk[:16]
        parts = first.split(b" ")
        if len(parts) > 1 and parts[1].isdigit():
            status = int(parts[1])
    return status, time.monotonic() - start


class Brisca:
    """A brisca process on a free port of 127.0.0.1, ended on exit."""

    def __init__(self, binary, properties):
        self.binary = binary
        self.properties = properties

    def __enter__(self):
        env = dict(os.environ, BRISCA_PROPERTIES=self.properties, LOG_LEVEL="warning")
        self.port = free_port()
        self.process = subprocess.Popen([self.binary, "-p", str(self.port)], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                fail("%s ended at start with status %d" % (self.binary, self.process.returncode))
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return self
            except OSError:
                time.sleep(0.05)
        self.process.kill()
        fail("%s did not start listening" % self.binary)

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def running(self):
        return self.process.poll() is None

    def status_mb(self, key):
        """VmRSS, VmHWM, ... of the process in MB; None once it has ended."""
        try:
            with open("/proc/%d/status" % self.process.pid) as status:
                for line in status:
                    if line.startswith(key + ":"):
                        return int(line.split()[1]) / 1024.0
        except OSError:
            pass
        return None

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.process.pid))


def run_clients(count, requests, work):
    """Runs `requests` calls of work() on `count` threads; returns the
    results and the elapsed seconds."""
    lock = threading.Lock()
    left = [requests]
    results = []

    def client():
        while True:
            with lock:
                if left[0] == 0:
                    return
                left[0] -= 1
            result = work()
            with lock:
                results.append(result)

    start = time.monotonic()
    threads = [threading.Thread(target=client) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results, time.monotonic() - start


def safe_exchange(port, request):
    try:
        return exchange(port, request)
    except OSError:
        return 0, 0.0


def bench_health(binary, args, lua):
    with Brisca(binary, args.properties) as brisca:
        descriptors_before = brisca.descriptors()
        out = subprocess.run(["wrk", "-t2", "-c%d" % args.health_connections, "-d%ds" % args.health_seconds,
                              "--timeout", "10s", "-s", lua, "http://127.0.0.1:%d" % brisca.port],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
        per_second = {}
        errors = None
        for line in out.splitlines():
            words = line.split()
            if len(words) == 3 and words[0] == "second":
                per_second[int(words[1])] = int(words[2])
            elif len(words) == 2 and words[0] == "errors":
                errors = int(words[1])
        if errors is None:
            fail("wrk gave no result:\n" + out)
        # Descriptors a second after the load ended: clients that have gone
        # should hold none.
        time.sleep(1)
        descriptors_after = brisca.descriptors() if brisca.running() else None
        full = [per_second.get(s, 0) for s in range(args.health_seconds)]
        return {
            "first": full[0],
            "mean": sum(full) / len(full),
            "ratio": sum(full) / len(full) / full[0] if full[0] else 0.0,
            "errors": errors,
            "descriptors": (descriptors_before, descriptors_after),
        }


def bench_mvf(binary, args, request):
    with Brisca(binary, args.properties) as brisca:
        results, elapsed = run_clients(args.mvf_clients, args.mvf_requests,
                                       lambda: safe_exchange(brisca.port, request))
        ok = [seconds for status, seconds in results if status == 200]
        time.sleep(1)
        return {
            "rate": len(ok) / elapsed,
            "median": statistics.median(ok) * 1000 if ok else None,
            "failed": len(results) - len(ok),
            "rss": brisca.status_mb("VmRSS"),
            "elapsed": elapsed,
        }


def tree_rss_mb(pid):
    """Resident memory of a process and its descendants (brisca's reader
    helpers), in MB."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    total = 0.0
    todo = [pid]
    while todo:
        current = todo.pop()
        todo += children.get(current, [])
        try:
            with open("/proc/%d/status" % current) as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1]) / 1024.0
        except OSError:
            pass
    return total


def peak_of(binary, args, request, concurrent):
    """VmHWM of a fresh brisca serving `concurrent` requests at once and the
    sampled peak of brisca with its child processes; None for both when
    the watchdog had to end it."""
    with Brisca(binary, args.properties) as brisca:
        over_cap = threading.Event()
        done = threading.Event()
        tree_peak = [0.0]

        def watchdog():
            while not done.wait(0.05):
                rss = tree_rss_mb(brisca.process.pid)
                tree_peak[0] = max(tree_peak[0], rss)
                if rss > args.memory_cap_mb:
                    over_cap.set()
                    brisca.process.kill()
                    return

        guard = threading.Thread(target=watchdog)
        guard.start()
        results, elapsed = run_clients(concurrent, concurrent, lambda: safe_exchange(brisca.port, request))
        peak = brisca.status_mb("VmHWM")
        done.set()
        guard.join()
        failed = sum(1 for status, _ in results if status != 200)
        if over_cap.is_set():
            return {"peak": None, "tree": None, "failed": failed, "elapsed": elapsed}
        return {"peak": peak, "tree": max(tree_peak[0], peak or 0.0), "failed": failed, "elapsed": elapsed}


def bench_big(binary, args, request):
    one = peak_of(binary, args, request, 1)
    many = peak_of(binary, args, request, args.big_concurrency)
    ratio = many["peak"] / one["peak"] if one["peak"] and many["peak"] else None
    return {"one": one, "many": many, "ratio": ratio}


def make_mvf_body(args, workdir):
    path = os.path.join(workdir, "mvf.nc")
    subprocess.run([args.radar_sample, "-o", path, "-x", "200", "-y", "200", "-n", "3"], check=True,
                   stdout=subprocess.DEVNULL)
    with open(path, "rb") as f:
        return f.read()


def make_big_body(dims, workdir):
    import netCDF4

    path = os.path.join(workdir, "big.nc")
    data = netCDF4.Dataset(path, "w", format="NETCDF4")
    for name, size in zip(("time", "y", "x"), dims):
        data.createDimension(name, size)
    # Nothing is written: every cell reads as the fill value 0, and the file
    # stays a few kilobytes.
    data.createVariable("reflectivity", "f8", ("time", "y", "x"), zlib=True,
                        chunksizes=(1, min(dims[1], 1024), min(dims[2], 1024)), fill_value=0.0)
    data.close()
    with open(path, "rb") as f:
        return f.read()


def missing_requirements(args, phases):
    missing = []
    for name, binary in (("candidate", args.candidate), ("baseline", args.baseline)):
        if binary and not os.access(binary, os.X_OK):
            missing.append("%s brisca: %s is not an executable file" % (name, binary))
    if not os.path.isfile(os.path.join(args.properties, "nowcast.ini")):
        missing.append("nowcast.ini in %s (option --properties)" % args.properties)
    if "health" in phases and shutil.which("wrk") is None:
        missing.append("wrk (apt-get install wrk), for the health phase")
    if "mvf" in phases and not os.access(args.radar_sample, os.X_OK):
        missing.append("radar_sample at %s (build target radar_sample, or option --radar-sample)"
                       % args.radar_sample)
    if "big" in phases:
        if importlib.util.find_spec("netCDF4") is None:
            missing.append("the Python module netCDF4 for %s (apt-get install python3-netcdf4), "
                           "for the big phase" % sys.executable)
    return missing


def fmt(value, pattern="%.0f"):
    return "-" if value is None else pattern % value


def print_table(rows, columns):
    width = max(len(label) for label, _ in rows) + 2
    print("%-*s%s" % (width, "", "".join("%16s" % c for c in columns)))
    for label, values in rows:
        print("%-*s%s" % (width, label, "".join("%16s" % v for v in values)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--candidate", default=os.path.join(ROOT, "build/nowcast/brisca/brisca"))
    parser.add_argument("--baseline", help="brisca binary to compare with (optional)")
    parser.add_argument("--properties", default=os.path.join(ROOT, "nowcast/brisca"),
                        help="directory of nowcast.ini (BRISCA_PROPERTIES)")
    parser.add_argument("--radar-sample", default=os.path.join(ROOT, "build/nowcast/sample/radar_sample"))
    parser.add_argument("--phases", default="health,mvf,big", help="comma-separated: health, mvf, big")
    parser.add_argument("--health-seconds", type=int, default=30)
    parser.add_argument("--health-connections", type=int, default=64)
    parser.add_argument("--mvf-clients", type=int, default=16)
    parser.add_argument("--mvf-requests", type=int, default=500)
    parser.add_argument("--big-dims", default="4,4096,4096", help="frames,rows,columns of the big upload")
    parser.add_argument("--big-concurrency", type=int, default=8)
    parser.add_argument("--memory-cap-mb", type=int, default=int(mem_available_mb() * 0.6),
                        help="end a brisca whose resident memory passes this (default: 60%% of MemAvailable)")
    args = parser.parse_args()

    phases = [p for p in args.phases.split(",") if p]
    unknown = [p for p in phases if p not in ("health", "mvf", "big")]
    if unknown:
        fail("unknown phase: " + ", ".join(unknown))
    if args.health_seconds < 1:
        fail("--health-seconds must be at least 1")
    dims = [int(d) for d in args.big_dims.split(",")]
    if len(dims) != 3:
        fail("--big-dims takes frames,rows,columns")
    missing = missing_requirements(args, phases)
    if missing:
        fail("missing:\n  " + "\n  ".join(missing))

    binaries = [("candidate", os.path.abspath(args.candidate))]
    if args.baseline:
        binaries.append(("baseline", os.path.abspath(args.baseline)))
    columns = [name for name, _ in binaries] + (["cand/base"] if args.baseline else [])

    def side_by_side(label, values, pattern="%.0f", compare=True):
        shown = [fmt(v, pattern) for v in values]
        if args.baseline:
            shown.append("%.2f" % (values[0] / values[1]) if compare and values[0] and values[1] else "")
        return (label, shown)

    print("brisca load benchmark: %d CPUs, %d MB available, memory cap %d MB"
          % (os.cpu_count(), mem_available_mb(), args.memory_cap_mb))
    for name, binary in binaries:
        print("  %s: %s" % (name, binary))
    rows = []
    with tempfile.TemporaryDirectory(prefix="bench-brisca-") as workdir:
        if "health" in phases:
            lua = os.path.join(workdir, "health.lua")
            with open(lua, "w") as f:
                f.write(HEALTH_LUA)
            results = [bench_health(binary, args, lua) for _, binary in binaries]
            n = args.health_seconds
            rows += [
                side_by_side("health, first second (replies/s)", [r["first"] for r in results]),
                side_by_side("health, mean of %d s (replies/s)" % n, [r["mean"] for r in results]),
                side_by_side("health, mean / first second (>= 90%)", [r["ratio"] * 100 for r in results],
                             "%.0f%%", compare=False),
                side_by_side("health, wrk errors", [r["errors"] for r in results], "%d", compare=False),
                ("health, descriptors before / 1 s after",
                 ["%d / %s" % (r["descriptors"][0], fmt(r["descriptors"][1], "%d")) for r in results]
                 + ([""] if args.baseline else [])),
            ]
        if "mvf" in phases:
            request = request_bytes(MVF_PATH, make_mvf_body(args, workdir))
            results = [bench_mvf(binary, args, request) for _, binary in binaries]
            label = "mvf 200x200x3, %d clients" % args.mvf_clients
            rows += [
                side_by_side(label + " (replies/s)", [r["rate"] for r in results], "%.1f"),
                side_by_side("mvf, median latency (ms)", [r["median"] for r in results]),
                side_by_side("mvf, failed requests", [r["failed"] for r in results], "%d", compare=False),
                side_by_side("VmRSS after %d mvf requests (MB)" % args.mvf_requests,
                             [r["rss"] for r in results]),
            ]
        if "big" in phases:
            request = request_bytes(MVF_PATH, make_big_body(dims, workdir))
            results = [bench_big(binary, args, request) for _, binary in binaries]
            size = "x".join(str(d) for d in dims)
            over = "> %d" % args.memory_cap_mb
            rows += [
                side_by_side("big %s, VmHWM of 1 (MB)" % size, [r["one"]["peak"] for r in results]),
                ("big, VmHWM of %d at once (MB)" % args.big_concurrency,
                 [fmt(r["many"]["peak"]) if r["many"]["peak"] else over for r in results]
                 + ([""] if args.baseline else [])),
                side_by_side("big, with helpers, sampled, of 1 (MB)", [r["one"]["tree"] for r in results]),
                ("big, with helpers, sampled, of %d (MB)" % args.big_concurrency,
                 [fmt(r["many"]["tree"]) if r["many"]["tree"] else over for r in results]
                 + ([""] if args.baseline else [])),
                side_by_side("big, %d at once / 1 (<= 1.5)" % args.big_concurrency,
                             [r["ratio"] for r in results], "%.2f", compare=False),
                side_by_side("big, seconds for 1", [r["one"]["elapsed"] for r in results], "%.1f"),
                side_by_side("big, seconds for %d" % args.big_concurrency,
                             [r["many"]["elapsed"] for r in results], "%.1f"),
                side_by_side("big, failed requests", [r["one"]["failed"] + r["many"]["failed"] for r in results],
                             "%d", compare=False),
            ]
    print_table(rows, columns)


if __name__ == "__main__":
    main()
