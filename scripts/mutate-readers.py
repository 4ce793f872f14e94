#!/usr/bin/python3
"""Robustness run of the input readers of marovel and brisca: feeds damaged
files made from radar_sample output (one or two mutations of a seed file per
variant, a pure function of --seed and the index; same variants for both).

marovel must exit 0 with empty stderr and an output file, or exit 1 with one
stderr line, empty stdout and no output file, and leave no process of its
session; new /tmp entries it leaves are warnings. brisca must answer 200 with
an HDF5 body or 400 with a one-line body; every 250 requests and at the end
its VmRSS, descriptors, children (exactly one once a host replaced off the
requests' way is gone) and raster temp files (none at the end) are sampled. Offending inputs go to <workdir>/violations, which
is then kept. Exit status 0 without violations, 1 otherwise.
"""

import argparse
import collections
import concurrent.futures
import glob
import http.client
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONFIG = os.path.join(ROOT, "nowcast", "brisca", "nowcast.ini")
BUILD = os.path.join(ROOT, "build", "nowcast")
RADAR_SAMPLE = os.path.join(BUILD, "sample", "radar_sample")
MVF_PATH = "/plenk-nowcast/api/v2/mvf/"
SAMPLE_EVERY = 250
SEEDS = [(fmt, x, y, n, s) for fmt in ("classic", "netcdf4")
         for (x, y, n) in ((24, 24, 2), (40, 32, 3)) for s in (1, 2)]


def wait_for_binary(path, limit=300):
    """Waits for a binary that a rebuild may have removed for a moment."""
    deadline = time.monotonic() + limit
    while not os.access(path, os.X_OK):
        if time.monotonic() > deadline:
            sys.exit("mutate-readers: missing " + path)
        time.sleep(2)


def make_seeds(workdir):
    wait_for_binary(RADAR_SAMPLE)
    seeds = []
    for fmt, x, y, n, s in SEEDS:
        name = "seed_%s_%dx%dx%d_s%d.nc" % (fmt, x, y, n, s)
        path = os.path.join(workdir, name)
        subprocess.run([RADAR_SAMPLE, "-o", path, "-x", str(x), "-y", str(y),
                        "-n", str(n), "-s", str(s), "-f", fmt],
                       check=True, stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            seeds.append((name, f.read()))
    return seeds


def mutate_once(rng, data):
    size = len(data)
    kind = rng.choice(("flip", "fill", "trunc", "u32", "dup", "del"))
    if kind == "flip":
        offsets = [rng.randrange(size) for _ in range(rng.randint(1, 8))]
        for o in offsets:
            data[o] ^= rng.randrange(1, 256)
        return "flip%s" % offsets
    if kind == "fill":
        n, o, v = rng.randint(4, 64), rng.randrange(size), rng.choice((0, 0xFF))
        data[o:o + n] = bytes([v]) * len(data[o:o + n])
        return "fill(0x%02x@%d+%d)" % (v, o, n)
    if kind == "trunc":
        n = rng.randrange(size)
        del data[n:]
        return "trunc(%d)" % n
    if kind == "u32":
        o = rng.randrange(min(size, 512) - 3)
        v = rng.choice((rng.getrandbits(32), 0, 0xFFFFFFFF, 0x7FFFFFFF,
                        0x80000000, rng.randrange(256)))
        data[o:o + 4] = struct.pack(">I", v)
        return "u32(0x%08x@%d)" % (v, o)
    o, n = rng.randrange(size), rng.randint(1, 4096)
    if kind == "dup":
        to = rng.randrange(size)
        data[to:to] = data[o:o + n]
        return "dup(%d+%d->%d)" % (o, n, to)
    del data[o:o + n]
    return "del(%d+%d)" % (o, n)


def variant(seeds, seed, i):
    """Returns (bytes, description) of variant i."""
    rng = random.Random("%s/%d" % (seed, i))
    name, base = rng.choice(seeds)
    data, ops = bytearray(base), []
    for _ in range(rng.choice((1, 1, 2))):
        if len(data) < 16:
            break
        ops.append(mutate_once(rng, data))
    return bytes(data), name + " " + " ".join(ops)


class Run:
    def __init__(self, args, seeds):
        self.args, self.seeds = args, seeds
        self.violations, self.warnings = [], []
        self.lock = threading.Lock()

    def violation(self, prog, i, desc, reason, data):
        vdir = os.path.join(self.args.workdir, "violations")
        os.makedirs(vdir, exist_ok=True)
        with open(os.path.join(vdir, "%s_%05d.nc" % (prog, i)), "wb") as f:
            f.write(data)
        with self.lock:
            self.violations.append("%s #%d [%s]: %s" % (prog, i, desc, reason))
            with open(os.path.join(vdir, "index.txt"), "a") as f:
                f.write(self.violations[-1] + "\n")


def session_processes(sid):
    """Live (not zombie) processes of session sid."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if fields[0] != "Z" and int(fields[3]) == sid:
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return found


def kill_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except OSError:
        pass


def start(cmd, **kw):
    """Popen in a new session, retrying while a rebuild replaces the binary."""
    for attempt in range(60):
        try:
            return subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                                    start_new_session=True, **kw)
        except OSError:
            if attempt == 59:
                raise
            wait_for_binary(cmd[0])
            time.sleep(1)


def run_marovel_one(run, i, counts, refusals, new_tmp):
    args = run.args
    data, desc = variant(run.seeds, args.seed, i)
    src, out = "in_%05d.nc" % i, "out_%05d.cdf" % i
    with open(os.path.join(args.workdir, src), "wb") as f:
        f.write(data)
    before = set(os.listdir("/tmp"))
    proc = start([args.marovel, "-c", CONFIG, "-o", out, src], cwd=args.workdir,
                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    outcome = reason = None
    try:
        stdout, stderr = proc.communicate(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        kill_group(proc.pid)
        stdout, stderr = proc.communicate()
        reason = "timeout after %d s" % args.timeout
    has_out = os.path.exists(os.path.join(args.workdir, out))
    lines = stderr.decode(errors="replace").splitlines(keepends=True)
    if reason:
        pass
    elif proc.returncode == 0 and not stderr and has_out:
        outcome = "ok"
    elif (proc.returncode == 1 and len(lines) == 1 and lines[0].endswith("\n")
          and not stdout and not has_out):
        outcome = "refused"
    elif proc.returncode < 0:
        reason = "signal %d" % -proc.returncode
    else:
        reason = "status %d, %d stderr line(s), %d stdout bytes, output %s: %r" % (
            proc.returncode, len(lines), len(stdout),
            "present" if has_out else "absent", stderr[:200])
    left = session_processes(proc.pid)
    if left:  # grace for processes still exiting
        time.sleep(1)
        left = session_processes(proc.pid)
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if left:
            reason = (reason + "; " if reason else "") + "left processes %s" % left
    new = set(os.listdir("/tmp")) - before
    with run.lock:
        new_tmp.update(new)
        counts["violation" if reason else outcome] += 1
        if outcome == "refused" and not reason:
            refusals[lines[0].rstrip("\n")] += 1
    if reason:
        run.violation("marovel", i, desc, reason, data)
    for path in (src, out):
        try:
            os.unlink(os.path.join(args.workdir, path))
        except OSError:
            pass


def marovel_phase(run):
    args = run.args
    wait_for_binary(args.marovel)
    counts, refusals, new_tmp = collections.Counter(), collections.Counter(), set()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for f in [pool.submit(run_marovel_one, run, i, counts, refusals, new_tmp)
                  for i in range(args.count)]:
            f.result()
    time.sleep(1)
    for name in sorted(new_tmp):
        path = os.path.join("/tmp", name)
        try:
            st = os.lstat(path)
        except OSError:
            continue
        if not (os.path.isdir(path) and st.st_uid != os.getuid()):
            run.warnings.append("marovel: new /tmp entry left: " + path)
    print("marovel: %d variants: ok %d, refused %d, violations %d" % (
        args.count, counts["ok"], counts["refused"], counts["violation"]))
    print_histogram("marovel stderr lines", refusals)


def print_histogram(title, counter):
    print("  %s (%d distinct, top 10):" % (title, len(counter)))
    for text, n in counter.most_common(10):
        print("    %6d  %s" % (n, text[:160]))


def children_of(pid):
    children = set()
    for path in glob.glob("/proc/%d/task/*/children" % pid):
        with open(path) as f:
            children.update(f.read().split())
    return children


def sample(pid):
    s = {"rss": None, "fds": None, "children": None}
    try:
        # brisca replaces its reader host off the requests' way (after a
        # reader that ended badly, and every 64 readings): the old host and
        # its successor are both children for a moment. Counted once settled.
        deadline = time.monotonic() + 10
        while len(children_of(pid)) != 1 and time.monotonic() < deadline:
            time.sleep(0.05)
        s["children"] = len(children_of(pid))
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    s["rss"] = int(line.split()[1])
        s["fds"] = len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        pass
    s["temp"] = sorted(glob.glob("/tmp/raster_input_*") +
                       glob.glob("/tmp/raster_output_*"))
    return s


def post(port, data, timeout):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("POST", MVF_PATH, body=data, headers={
            "Content-Type": "application/x-netcdf", "Connection": "close"})
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()


def brisca_phase(run):
    args = run.args
    wait_for_binary(args.brisca)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    env = dict(os.environ, BRISCA_PROPERTIES=os.path.dirname(CONFIG),
               LOG_LEVEL="error")
    log = open(os.path.join(args.workdir, "brisca.log"), "wb")
    proc = start([args.brisca, "-p", str(port)], env=env, cwd=args.workdir,
                 stdout=log, stderr=log)
    try:
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), 1).close()
                break
            except OSError:
                if proc.poll() is not None or time.monotonic() > deadline:
                    run.violations.append("brisca: did not accept on port %d" % port)
                    return
                time.sleep(0.1)
        brisca_requests(run, proc, port)
    finally:
        kill_group(proc.pid)
        proc.wait()
        log.close()


def brisca_requests(run, proc, port):
    args = run.args
    counts, bodies = collections.Counter(), collections.Counter()
    gone = threading.Event()

    def one(i):
        if gone.is_set():
            return
        data, desc = variant(run.seeds, args.seed, i)
        try:
            status, body = post(port, data, args.timeout)
        except (OSError, http.client.HTTPException) as e:
            status, body = None, repr(e).encode()
        lines = body.splitlines()
        if status == 200 and body.startswith(b"\x89HDF"):
            outcome = "ok"
        elif status == 400 and len(lines) == 1 and lines[0].strip():
            outcome = "refused"
        else:
            outcome = None
            if proc.poll() is not None:
                gone.set()
            run.violation("brisca", i, desc, "status %s, body %r%s" % (
                status, body[:200], ", brisca gone" if gone.is_set() else ""), data)
        with run.lock:
            counts[outcome or "violation"] += 1
            if outcome == "refused":
                bodies[lines[0].decode(errors="replace")] += 1

    samples = [sample(proc.pid)]
    with concurrent.futures.ThreadPoolExecutor(args.clients) as pool:
        for start in range(0, args.count, SAMPLE_EVERY):
            end = min(start + SAMPLE_EVERY, args.count)
            list(pool.map(one, range(start, end)))
            if proc.poll() is not None:
                run.violations.append("brisca: exited with %s during requests "
                                      "%d-%d" % (proc.returncode, start, end - 1))
                break
            samples.append(sample(proc.pid))
    time.sleep(1)
    last = sample(proc.pid)
    samples.append(last)
    kids = collections.Counter(s["children"] for s in samples)
    if set(kids) != {1}:
        run.violations.append("brisca: children counts seen %s" % dict(kids))
    if last["temp"]:
        run.violations.append("brisca: temp files left: %s" % last["temp"])
    rss = [s["rss"] for s in samples if s["rss"] is not None]
    print("brisca: %d variants: ok %d, refused %d, violations %d" % (
        args.count, counts["ok"], counts["refused"], counts["violation"]))
    if rss:
        print("  VmRSS kB: first %d, last %d, max %d" % (rss[0], rss[-1], max(rss)))
    print("  descriptors: first %s, last %s" % (samples[0]["fds"], last["fds"]))
    print("  children counts seen (count: samples): %s" % dict(kids))
    print("  temp files during samples: %s; after settle: %d %s" % (
        [len(s["temp"]) for s in samples[:-1]], len(last["temp"]), last["temp"]))
    print_histogram("400 bodies", bodies)


def main():
    p = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add = p.add_argument
    add("--count", type=int, default=3000, help="variants per program (3000)")
    add("--seed", default="1", help="seed of the mutations (1)")
    add("--workdir", help="work dir (default: a fresh temp dir)")
    add("--keep", action="store_true", help="keep the work dir")
    add("--marovel", default=os.path.join(BUILD, "nowcast-lib", "marovel"),
        help="marovel binary (%(default)s)")
    add("--brisca", default=os.path.join(BUILD, "brisca", "brisca"),
        help="brisca binary (%(default)s)")
    add("--timeout", type=int, default=120,
        help="seconds per marovel run or brisca request (120)")
    add("--only", choices=("marovel", "brisca"), help="run one phase")
    add("--clients", type=int, default=4, help="concurrent brisca clients (4)")
    add("--jobs", type=int, default=2, help="parallel marovel runs (2)")
    args = p.parse_args()
    args.marovel, args.brisca = map(os.path.abspath, (args.marovel, args.brisca))
    if args.workdir:
        os.makedirs(args.workdir, exist_ok=True)
        args.workdir = os.path.abspath(args.workdir)
    else:
        args.workdir = tempfile.mkdtemp(prefix="mutate-readers.")
    run = Run(args, make_seeds(args.workdir))
    print("work dir %s, %d seed files, seed %s" % (args.workdir, len(run.seeds), args.seed))
    if args.only in (None, "marovel"):
        marovel_phase(run)
    if args.only in (None, "brisca"):
        brisca_phase(run)
    for w in run.warnings:
        print("warning: " + w)
    for v in run.violations[:20]:
        print("VIOLATION: " + v)
    if len(run.violations) > 20:
        print("... all in %s/violations/index.txt" % args.workdir)
    print("summary: %d violation(s), %d warning(s)" % (len(run.violations), len(run.warnings)))
    if args.keep or run.violations:
        print("kept " + args.workdir)
    else:
        shutil.rmtree(args.workdir, ignore_errors=True)
    return 1 if run.violations else 0


if __name__ == "__main__":
    sys.exit(main())
