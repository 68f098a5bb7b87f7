#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Time from process start to the first painted main window, corvix-viewer against a bare Qt main
# window (startup_peer), warm (files in the page cache) and cold (executable, its libraries and the
# Qt plugins dropped from the page cache before each run); then the time until a 2 GB file given on
# the command line is on screen (the first tick has opened it and the displays the default
# settings open are painted), against the bare window's first paint, in wall and in CPU time (all
# threads, and the GUI thread's share: the critical path). Runs under Xvfb when available. FILE defaults to BUILD_DIR/bench-data/startup-2gb.h5, generated when
# missing.
#   bench/startup.sh BUILD_DIR [RUNS] [FILE]
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-7}
viewer="$BUILD/viewer/app/corvix-viewer"
peer="$BUILD/bench/startup_peer"
mkdata="$BUILD/recorder/corvix-mkdata"
large=${3:-$BUILD/bench-data/startup-2gb.h5}
if [ ! -x "$viewer" ] || [ ! -x "$peer" ]; then
  echo "startup: corvix-viewer or startup_peer not built"
  exit 0
fi
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ ! -f "$large" ] && [ -x "$mkdata" ]; then
  mkdir -p "$(dirname "$large")"
  "$mkdata" --out "$large" --samples 20000 --segments 20 --bufs 10 --size-mb 2048 >/dev/null
fi
platform=offscreen
if command -v Xvfb >/dev/null; then
  display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 1
  if kill -0 "$xvfb_pid" 2>/dev/null; then
    export DISPLAY=$display
    platform=xcb
  fi
fi
python3 - "$viewer" "$peer" "$RUNS" "$work" "$platform" "$large" <<'PY'
import os, select, signal, statistics, subprocess, sys, time

viewer, peer, runs, work, platform, large = sys.argv[1:6] + [sys.argv[6]]
runs = int(runs)
env = dict(os.environ, QT_QPA_PLATFORM=platform, CORVIX_STARTUP_MARK="1", CORVIX_CONFIG_DIR=work,
           CORVIX_SESSION="startup-bench-%d" % os.getpid())

def files_of(exe):
    """The executable, its shared libraries and the Qt plugin folders it may load."""
    out = subprocess.run(["ldd", exe], capture_output=True, text=True).stdout
    files = [os.path.realpath(exe)]
    for line in out.splitlines():
        parts = line.split("=>")
        path = (parts[1] if len(parts) > 1 else parts[0]).strip().split(" ")[0]
        if path.startswith("/"):
            files.append(os.path.realpath(path))
    qtlib = [f for f in files if "libQt6Core" in f]
    if qtlib:
        plugins = os.path.join(os.path.dirname(qtlib[0]), "qt6", "plugins")
        for root, _, names in os.walk(plugins):
            files += [os.path.join(root, n) for n in names]
    return files

def evict(files):
    for f in files:
        try:
            fd = os.open(f, os.O_RDONLY)
        except OSError:
            continue
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)

def thread_times(pid, seen):
    """Records the CPU time (scheduler statistics, ns) of every live thread of pid in seen, by
    thread id. A thread that has ended is gone from /proc, so seen keeps its last reading; False
    when the statistics cannot be read."""
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                    seen[task] = max(seen.get(task, 0), int(f.read().split()[0]))
            except FileNotFoundError:
                pass  # ended since the listing
    except (OSError, ValueError, IndexError):
        return False
    return True

def spread(values):
    """The middle half of the runs: "IQR low-high"."""
    q = statistics.quantiles(values, n=4) if len(values) > 1 else values * 3
    return "IQR %.1f-%.1f" % (q[0], q[2])

def one_run(exe, args, mark=b"first paint", cpu=None, gui_cpu=None):
    t0 = time.perf_counter()
    p = subprocess.Popen([exe] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    buf = b""
    deadline = t0 + 60
    elapsed = None
    # With CPU time wanted, the threads are read every 2 ms while waiting, so a thread that ends
    # before the mark (the viewer's file prefetch) still counts, less at most its last 2 ms.
    seen = {}
    readable = cpu is not None
    while time.perf_counter() < deadline:
        if readable:
            readable = thread_times(p.pid, seen)
        r, _, _ = select.select([p.stderr], [], [], 0.002 if readable else 0.5)
        if r:
            chunk = os.read(p.stderr.fileno(), 4096)
            if not chunk:
                break
            buf += chunk
            if mark in buf:
                elapsed = time.perf_counter() - t0
                if cpu is not None:
                    cpu.append(sum(seen.values()) / 1e6 if readable and thread_times(p.pid, seen) else None)
                    # The main (GUI) thread's share: the critical path, whatever runs beside it.
                    if gui_cpu is not None:
                        gui_cpu.append(seen[str(p.pid)] / 1e6 if readable and str(p.pid) in seen else None)
                break
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(20)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    if elapsed is None:
        raise SystemExit("no %s from %s: %s" % (mark.decode(), exe, buf.decode(errors="replace")))
    return elapsed * 1000.0

results = {}
for name, exe in (("corvix-viewer", viewer), ("bare QMainWindow", peer)):
    files = files_of(exe)
    one_run(exe, [])  # load once so "warm" starts from a filled cache
    warm = [one_run(exe, []) for _ in range(runs)]
    cold = []
    for _ in range(max(3, runs // 2)):
        evict(files)
        cold.append(one_run(exe, []))
    results[name] = (statistics.median(warm), statistics.median(cold))
    print("%-17s warm median %7.1f ms (min %.1f)   cold median %7.1f ms (min %.1f)   [%d/%d runs, %s]"
          % (name, results[name][0], min(warm), results[name][1], min(cold), len(warm), len(cold), platform))
v, pr = results["corvix-viewer"], results["bare QMainWindow"]
print("ratio viewer/peer: warm %.2f   cold %.2f" % (v[0] / pr[0], v[1] / pr[1]))

# Start-up to the data: the file on the command line, runs interleaved with the peer's first paint
# so both see the same load. Warm page cache for both.
if os.path.isfile(large):
    data, bare, data_cpu, bare_cpu, data_gui, bare_gui = [], [], [], [], [], []
    for _ in range(runs):
        data.append(one_run(viewer, [large], b"first tick done", data_cpu, data_gui))
        bare.append(one_run(peer, [], b"first paint", bare_cpu, bare_gui))
    d, b = statistics.median(data), statistics.median(bare)
    print("file data on screen (%.1f GB file): median %7.1f ms (min %.1f, %s)   bare window mapped: median %7.1f ms"
          " (%s)   ratio %.2f (goal <= 2)"
          % (os.path.getsize(large) / 1e9, d, min(data), spread(data), b, spread(bare), d / b))
    # On a busy machine wall time mostly measures the wait for a core; the CPU time both spent
    # until their mark is what each start-up costs.
    if None not in data_cpu + bare_cpu:
        dc, bc = statistics.median(data_cpu), statistics.median(bare_cpu)
        print("  CPU time until then: viewer median %7.1f ms (%s)   bare window median %7.1f ms (%s)   ratio %.2f"
              % (dc, spread(data_cpu), bc, spread(bare_cpu), dc / bc))
    if None not in data_gui + bare_gui:
        dg, bg = statistics.median(data_gui), statistics.median(bare_gui)
        print("  of it the GUI thread: viewer median %7.1f ms (%s)   bare window median %7.1f ms (%s)   ratio %.2f"
              % (dg, spread(data_gui), bg, spread(bare_gui), dg / bg))
else:
    print("file data on screen: no 2 GB file (corvix-mkdata not built), skipped")
print("load average: %.2f %.2f %.2f" % os.getloadavg())
PY
