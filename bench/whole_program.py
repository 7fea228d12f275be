#!/usr/bin/env python3
"""Whole-program benchmark: KELMORA against the floor program, side by side.

Each run starts one program on a page served from a loopback server and takes,
from that one launch:
  start-up   wall time from spawning the program to the page's load event
             reaching the server (a beacon the page sends);
  memory     Private_Dirty and Pss from /proc/PID/smaps_rollup, summed over
             the program and every process under it, 3 s after load;
  idle       CPU time and context switches of the whole process tree per
             second over 10 s in which nothing happens;
  round trip sequential requests from the page (bridge invokes for KELMORA,
             bare custom-scheme fetches for the floor, local content fetches),
             timed in the page: mean, p99 and requests per second;
  second load wall time from asking the page to open itself again (at another
             query, so the document is fetched anew while its script and style
             may come from the engine's cache) to the next load beacon.
Runs are interleaved (floor, KELMORA, floor, ...) so a change in the machine's
load reaches both alike; each figure is reported as the median with min and
max over the runs, and KELMORA's as a ratio to the floor's.

The figures come from public interfaces only: /proc, what the page reports
to the server and `size`. The programs need a display (run under xvfb-run;
scripts/bench-program.sh does).
"""

import argparse
import json
import os
import queue
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TICKS = os.sysconf("SC_CLK_TCK")

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>benchmark</title>
<link rel="stylesheet" href="/app.css"><script src="/app.js"></script></head>
<body><h1>Benchmark page</h1><p>A small document with a little style and script, loaded from the loopback server.</p>
<script>
// The desktop's colour scheme as the page sees it: when its first script
// runs, and when it first changes (on the wall clock, to compare with the
// spawn).
const darkQuery = matchMedia('(prefers-color-scheme: dark)');
const scheme = { dark_at_first_script: darkQuery.matches, changed_at: null };
darkQuery.addEventListener('change', () => {
  if (scheme.changed_at === null) scheme.changed_at = performance.timeOrigin + performance.now();
});
async function timed(n, once) {
  // Untimed requests first: the first requests after the idle period are
  // slower (the engine and the caches wake up), and whichever task ran first
  // would pay for it.
  for (let i = 0; i < Math.min(200, Math.ceil(n / 10)); i++) await once();
  const times = new Array(n);
  let first;
  const start = performance.now();
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    const outcome = await once();
    times[i] = performance.now() - t0;
    if (i === 0) first = outcome;
  }
  const total = performance.now() - start;
  times.sort((a, b) => a - b);
  return { n, mean_ms: total / n, p99_ms: times[Math.min(n - 1, Math.ceil(n * 0.99) - 1)],
           per_second: n / (total / 1000), first };
}
// Frame intervals (requestAnimationFrame) while a box moves in a CSS
// animation, then while the page scrolls a step every frame: what a rendering
// setting costs in smoothness.
function frames(t) {
  const style = document.createElement('style');
  style.textContent =
    '@keyframes bench-move { from { transform: translateX(0) rotate(0) } to { transform: translateX(600px) rotate(180deg) } }' +
    '.bench-box { width: 240px; height: 240px; border-radius: 24px; background: linear-gradient(45deg, #36c, #c63);' +
    ' box-shadow: 0 8px 24px #0006; animation: bench-move 1s ease-in-out infinite alternate; }' +
    '.bench-tall { height: 40000px; background: repeating-linear-gradient(#fff, #fff 40px, #eef 40px, #eef 80px); }';
  const box = document.createElement('div');
  box.className = 'bench-box';
  const tall = document.createElement('div');
  tall.className = 'bench-tall';
  tall.textContent = 'scrolled text '.repeat(4000);
  document.head.append(style);
  document.body.append(box, tall);
  const phase = (ms, step) => new Promise((resolve) => {
    const intervals = [];
    let last = null;
    const end = performance.now() + ms;
    const frame = (now) => {
      if (last !== null) intervals.push(now - last);
      last = now;
      step();
      if (now < end) requestAnimationFrame(frame); else resolve(intervals);
    };
    requestAnimationFrame(frame);
  });
  const describe = (intervals) => {
    const sorted = intervals.slice().sort((a, b) => a - b);
    const mean = intervals.reduce((a, b) => a + b, 0) / intervals.length;
    return { frames: intervals.length, fps: 1000 / mean, p95_ms: sorted[Math.ceil(sorted.length * 0.95) - 1],
             max_ms: sorted[sorted.length - 1], over_25ms: intervals.filter((i) => i > 25).length };
  };
  return phase(t.seconds * 1000, () => {}).then((animation) =>
    phase(t.seconds * 1000, () => scrollBy(0, 40)).then((scroll) => {
      box.remove(); tall.remove(); style.remove(); scrollTo(0, 0);
      return { animation: describe(animation), scroll: describe(scroll) };
    }));
}
const tasks = {
  // Runs the given code (an expression, possibly a promise) in the page; for
  // the experiments of page_split.py.
  run: (t) => (0, eval)(t.code),
  frames,
  scheme: () => ({ dark_at_first_script: scheme.dark_at_first_script, dark_now: darkQuery.matches,
                   changed_at: scheme.changed_at }),
  invoke: (t) => timed(t.n, () => window.__SHELL_INTERNALS__.invoke(t.command).then(
      (v) => ({ ok: v }), (e) => ({ error: String(e) }))),
  fetch: (t) => timed(t.n, () => fetch(t.url, t.init).then((r) => r.text()).then(
      (v) => ({ ok: v.length }), (e) => ({ error: String(e) }))),
  shaped: (t) => timed(t.n, () => fetch(t.url, t.init).then((r) => {
      const ok = r.headers.get('Shell-Response') === 'ok';
      const type = (r.headers.get('Content-Type') || '').split(',')[0];
      return r.text().then((v) => ({ ok: v.length, type, accepted: ok }));
    }, (e) => ({ error: String(e) }))),
};
async function serve() {
  for (;;) {
    const task = await (await fetch('/task')).json();
    if (task.kind === 'navigate') { location.assign(task.url); return; }
    let result;
    try { result = await tasks[task.kind](task); } catch (e) { result = { error: String(e) }; }
    await fetch('/result', { method: 'POST', body: JSON.stringify(result) });
  }
}
addEventListener('load', () => {
  // When the engine began to fetch the page and how long the page took, so
  // that start-up splits into the programs' own start and the page load.
  const nav = performance.getEntriesByType('navigation')[0];
  const timing = { origin: performance.timeOrigin, fetch_start: nav.fetchStart, load_start: nav.loadEventStart };
  fetch('/beacon/load', { method: 'POST', body: JSON.stringify(timing) }).then(serve);
});
</script></body></html>
"""


def app_script():
    """About 300 KB of script the page loads and runs, so that parsing,
    compiling and the engine's caches take part as they do for an
    application's bundle."""
    parts = ["'use strict';", "const registry = [];"]
    for i in range(1500):
        parts.append(
            f"function step{i}(state) {{ const list = state.items.slice(); for (let k = 0; k < {i % 17 + 3}; k++) "
            f"{{ list.push((k * {i + 7}) % 101); }} list.sort((a, b) => a - b); "
            f"return {{ items: list.slice(-8), total: state.total + list.length, label: 'step-{i}' }}; }}"
            f"\nregistry.push(step{i});")
    parts.append("let state = { items: [], total: 0, label: '' };")
    parts.append("for (const f of registry) state = f(state);")
    parts.append("window.appState = state;")
    return "\n".join(parts).encode()


def app_style():
    rules = [f".c{i} {{ margin: {i % 9}px; padding: {i % 5}px; color: #{i * 2654435761 % 0xFFFFFF:06x}; }}"
             for i in range(1500)]
    return ("body { font: 16px sans-serif; margin: 2em; }\n" + "\n".join(rules)).encode()


# Script and style as an application serves them: cacheable for an hour, so a
# second load may take them from the engine's cache.
ASSETS = {"/app.js": (app_script(), "text/javascript"), "/app.css": (app_style(), "text/css")}


class Bench:
    """The loopback server's state: load beacons and the page's task queue."""

    def __init__(self, page_delay=0.0):
        # Seconds the start host waits before it answers a request for the
        # page, as a distant or busy host does.
        self.page_delay = page_delay
        self.loads = queue.Queue()
        self.tasks = queue.Queue()
        self.results = queue.Queue()


def make_handler(bench):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, status, body=b"", content_type="text/plain", cache="no-store"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", cache)
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path in ("/", "/?second"):
                if bench.page_delay:
                    time.sleep(bench.page_delay)
                self.reply(200, PAGE.encode(), "text/html; charset=utf-8")
            elif self.path in ASSETS:
                body, content_type = ASSETS[self.path]
                self.reply(200, body, content_type, "max-age=3600")
            elif self.path == "/task":
                # Long poll: the page waits here, idle, until the driver has
                # something for it.
                self.reply(200, json.dumps(bench.tasks.get()).encode(), "application/json")
            else:
                self.reply(404)

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
            if self.path == "/beacon/load":
                bench.loads.put((time.monotonic(), json.loads(body or b"{}")))
                self.reply(204)
            elif self.path == "/result":
                bench.results.put(json.loads(body))
                self.reply(204)
            else:
                self.reply(404)

    return Handler


def descendants(root):
    """The process and every process under it, from /proc's parent links."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2 :].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def process_memory(pid, keys):
    """The process's name and the figures `keys` of its smaps_rollup (KiB),
    or None once it is gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
        own = {}
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in keys:
                    own[key] = int(rest.split()[0])
    except OSError:
        return None
    return name, own


def memory_kib(pids):
    """Private_Dirty and Pss summed over the processes, and Private_Dirty of
    each process by its name."""
    totals = {"Private_Dirty": 0, "Pss": 0}
    by_name = {}
    for pid in pids:
        found = process_memory(pid, totals)
        if found is None:
            continue
        name, own = found
        for key in totals:
            totals[key] += own.get(key, 0)
        by_name[name] = by_name.get(name, 0) + own.get("Private_Dirty", 0)
    return totals, by_name


# Mapping groups of the breakdown, in the order they are printed.
GROUPS = ("heap", "anon small (< 1 MiB)", "anon 1-8 MiB", "anon 8 MiB (thread stacks)", "anon > 8 MiB",
          "anon executable (JIT)", "anon named", "stack", "library data", "GL/DRM/shm/memfd", "fonts and caches",
          "other files")


def mapping_group(name, perms, size, after_library):
    """The group of one mapping for the breakdown, and the library it belongs
    to when it is a library's (its .data/.relro pages, or the anonymous .bss
    mapping right after its last file mapping)."""
    if name == "[heap]":
        return "heap", None
    if name == "[stack]":
        return "stack", None
    if name.startswith("[anon:"):
        return "anon named", name
    if name.startswith("["):
        return "other files", name  # [vvar], [vdso], [vsyscall]
    if any(key in name for key in ("/dev/dri", "/drm", "dmabuf", "memfd:", "/dev/shm", "SYSV", "/i915",
                                   "/dev/nvidia", "/dev/zero")):
        return "GL/DRM/shm/memfd", None
    if name.startswith("/"):
        base = os.path.basename(name.split(" (deleted)")[0])
        if ".so" in base:
            return "library data", base
        if any(part in name for part in ("font", ".ttf", ".otf", ".pcf", "cache", ".cache")):
            return "fonts and caches", base
        return "other files", base
    if "x" in perms:
        return "anon executable (JIT)", None
    if after_library:
        return "library data", after_library
    if size < 1 << 20:
        return "anon small (< 1 MiB)", None
    if size < 8 << 20:
        return "anon 1-8 MiB", None
    if size <= (8 << 20) + 4096:
        return "anon 8 MiB (thread stacks)", None
    return "anon > 8 MiB", None


def breakdown_kib(pid):
    """Private_Dirty of one process by mapping group, and of the library
    group by library, from /proc/PID/smaps."""
    groups, libraries = {}, {}
    previous_end, previous_library = None, None
    current = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            lines = f.readlines()
    except OSError:
        return groups, libraries
    for line in lines:
        head = line.split(None, 5)
        if "-" in head[0] and len(head) >= 5 and ":" not in head[0]:
            start, end = (int(x, 16) for x in head[0].split("-"))
            name = head[5].strip() if len(head) > 5 else ""
            after = previous_library if (not name and start == previous_end) else None
            current = mapping_group(name, head[1], end - start, after)
            previous_end = end
            previous_library = current[1] if current[0] == "library data" else None
        elif line.startswith("Private_Dirty:") and current:
            kib = int(line.split()[1])
            group, library = current
            groups[group] = groups.get(group, 0) + kib
            if group == "library data":
                libraries[library] = libraries.get(library, 0) + kib
    return groups, libraries


def process_breakdowns(pids):
    """The breakdown of every process of the tree, by process name; the
    tree's root (the first pid) is "program", so that the floor's and
    KELMORA's own processes line up side by side."""
    out = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = "program" if pid == pids[0] else f.read().strip()
        except OSError:
            continue
        groups, libraries = breakdown_kib(pid)
        if name in out:  # two processes of one name: add them up
            for key, value in groups.items():
                out[name]["groups"][key] = out[name]["groups"].get(key, 0) + value
            for key, value in libraries.items():
                out[name]["libraries"][key] = out[name]["libraries"].get(key, 0) + value
        else:
            out[name] = {"groups": groups, "libraries": libraries}
    return out


def activity(pids):
    """A snapshot of the processes' activity: CPU ticks (user + system) per
    process, which the kernel keeps for the whole process including threads
    that have ended, and context switches (voluntary and not) per thread."""
    ticks, switches, names, run_ns = {}, {}, {}, {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            fields = stat.rsplit(")", 1)[1].split()
            # The tree's root is "program", so that the floor's and KELMORA's
            # own processes line up side by side.
            names[pid] = "program" if pid == pids[0] else stat[stat.index("(") + 1 : stat.rindex(")")]
            ticks[pid] = int(fields[11]) + int(fields[12])
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/status") as f:
                    count = sum(int(line.split()[1]) for line in f
                                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
                switches[(pid, int(task))] = count
                # Time on a CPU in nanoseconds (the scheduler's own count,
                # finer than the 10 ms ticks of stat).
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    run_ns[(pid, int(task))] = int(f.read().split()[0])
        except OSError:
            pass
    return {"ticks": ticks, "switches": switches, "names": names, "run_ns": run_ns}


def idle_cost(before, after, seconds):
    """CPU milliseconds and context switches per second between two
    snapshots, and the threads that started in between. A thread that ended
    in between takes its last switches with it, so the switch figure is a
    floor of the true one; the thread count says whether that matters."""
    cpu = sum(after["ticks"][p] - before["ticks"].get(p, 0) for p in after["ticks"])
    switches = sum(n - before["switches"].get(t, 0) for t, n in after["switches"].items())
    started = [t for t in after["switches"] if t not in before["switches"]]
    ended = [t for t in before["switches"] if t not in after["switches"]]
    by_name, cpu_by_name = {}, {}
    for (pid, tid), n in after["switches"].items():
        name = after["names"][pid]
        by_name[name] = by_name.get(name, 0) + (n - before["switches"].get((pid, tid), 0)) / seconds
    for (pid, tid), ns in after["run_ns"].items():
        name = after["names"][pid]
        cpu_by_name[name] = cpu_by_name.get(name, 0) + (ns - before["run_ns"].get((pid, tid), 0)) / 1e6 / seconds
    return {"cpu_ms_per_s": cpu * 1000 / TICKS / seconds, "switches_per_s": switches / seconds,
            "sched_cpu_ms_per_s": sum(cpu_by_name.values()),
            "threads_started": len(started), "threads_ended": len(ended), "switches_by_process": by_name,
            "cpu_by_process": cpu_by_name}


class PrivateBus:
    """A session bus of its own for one run, as a desktop has one: with the
    session services installed on the machine (the accessibility bus, the
    settings store) and, when given, the fake desktop portal, which the bus
    starts on demand at the first message for it, as a desktop's bus starts
    its portal."""

    def __init__(self, data, portal=None):
        self.folder = tempfile.mkdtemp(prefix="bus-", dir=data)
        services = os.path.join(self.folder, "services")
        os.mkdir(services)
        if portal:
            with open(os.path.join(services, "org.freedesktop.portal.Desktop.service"), "w") as f:
                f.write(f"[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec={' '.join(portal)}\n")
        config = os.path.join(self.folder, "bus.conf")
        with open(config, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir={self.folder}</listen>
<servicedir>{services}</servicedir><standard_session_servicedirs/>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
""")
        # The bus's own messages (services it starts) go to a log beside it.
        self.log = open(os.path.join(self.folder, "bus.log"), "w")
        self.daemon = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.address = self.daemon.stdout.readline().strip()

    def close(self):
        # Services the bus started end with their connection to it.
        self.daemon.terminate()
        self.daemon.wait()
        self.log.close()


def run_task(bench, task, timeout=120):
    bench.tasks.put(task)
    return bench.results.get(timeout=timeout)


def one_run(bench, name, command, env, scheme_tasks, idle_seconds, log, breakdown=False, memory_only=False,
            frame_seconds=0, bus=None):
    # Fresh queues for each run: a page of an earlier run may still be parked
    # in a long poll on the old queue, and must not take this run's tasks.
    bench.loads, bench.tasks, bench.results = queue.Queue(), queue.Queue(), queue.Queue()
    bus = bus() if bus else None
    if bus:
        env = dict(env, DBUS_SESSION_BUS_ADDRESS=bus.address)
    started, started_epoch = time.monotonic(), time.time()
    process = subprocess.Popen(command, env=env, stdout=log, stderr=log)
    try:
        loaded, timing = bench.loads.get(timeout=60)
        figures = {"startup_ms": (loaded - started) * 1000,
                   # From spawning to the engine starting to fetch the page,
                   # and from there to the load event, by the page's clock.
                   "until_fetch_ms": timing["origin"] + timing["fetch_start"] - started_epoch * 1000,
                   "page_load_ms": timing["load_start"] - timing["fetch_start"]}
        time.sleep(3)
        tree = descendants(process.pid)
        memory, by_name = memory_kib(tree)
        figures["private_dirty_kib"] = memory["Private_Dirty"]
        figures["pss_kib"] = memory["Pss"]
        figures["private_dirty_by_process_kib"] = by_name
        if breakdown:
            figures["breakdown"] = process_breakdowns(tree)
        seen = run_task(bench, {"kind": "scheme"})
        figures["dark_at_first_script"] = 1 if seen["dark_at_first_script"] else 0
        figures["dark_after_3s"] = 1 if seen["dark_now"] else 0
        if seen["changed_at"] is not None:
            figures["scheme_changed_ms"] = seen["changed_at"] - started_epoch * 1000
        if frame_seconds:
            figures["frames"] = run_task(bench, {"kind": "frames", "seconds": frame_seconds})
        if memory_only:
            return figures

        before = activity(tree)
        time.sleep(idle_seconds)
        idle = idle_cost(before, activity(descendants(process.pid)), idle_seconds)
        figures["idle_cpu_ms_per_s"] = idle["cpu_ms_per_s"]
        figures["idle_switches_per_s"] = idle["switches_per_s"]
        figures["idle_threads_started"] = idle["threads_started"]
        figures["idle_threads_ended"] = idle["threads_ended"]
        figures["idle_switches_by_process"] = idle["switches_by_process"]
        figures["idle_sched_cpu_ms_per_s"] = idle["sched_cpu_ms_per_s"]
        figures["idle_cpu_by_process"] = idle["cpu_by_process"]

        for label, task in scheme_tasks:
            tree = descendants(process.pid)
            before = activity(tree)
            result = run_task(bench, task)
            after = activity(tree)
            if "error" in result and "n" not in result:
                raise RuntimeError(f"{name}: {label}: {result['error']}")
            # CPU each process spent per request, to tell the page's and the
            # engine's share from the program's own.
            result["cpu_us_per_request"] = {
                after["names"][pid]: (after["ticks"][pid] - before["ticks"].get(pid, 0)) * 1e6 / TICKS / task["n"]
                for pid in after["ticks"]}
            figures[label] = result

        second_started = time.monotonic()
        bench.tasks.put({"kind": "navigate", "url": "/?second"})
        figures["second_load_ms"] = (bench.loads.get(timeout=60)[0] - second_started) * 1000
        return figures
    finally:
        stop(process)
        if bus:
            bus.close()


def stop(process):
    """Ends a program as the session would (SIGTERM), and kills it when it
    has not ended 20 s later."""
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def print_breakdown(runs, names):
    """Private dirty by mapping group for every process of every program,
    medians over the runs in MiB, the programs side by side; then the
    libraries whose data holds the most."""
    def median_of(name, process, part, key):
        return statistics.median(r["breakdown"].get(process, {}).get(part, {}).get(key, 0)
                                 for r in runs[name]) / 1024
    processes = sorted({p for name in names for r in runs[name] for p in r["breakdown"]})
    for process in processes:
        present = [n for n in names if any(process in r["breakdown"] for r in runs[n])]
        print(f"\n{process}: private dirty by mapping (MiB, median)")
        print(f"| group | {' | '.join(present)} |")
        print("|---" * (1 + len(present)) + "|")
        for group in GROUPS + ("total",):
            if group == "total":
                cells = [sum(median_of(n, process, "groups", g) for g in GROUPS) for n in present]
            else:
                cells = [median_of(n, process, "groups", group) for n in present]
            if any(c >= 0.05 for c in cells):
                print(f"| {group} | {' | '.join(f'{c:.1f}' for c in cells)} |")
        libraries = sorted({lib for n in present for r in runs[n] for lib in
                            r["breakdown"].get(process, {}).get("libraries", {})},
                           key=lambda lib: -max(median_of(n, process, "libraries", lib) for n in present))
        top = [lib for lib in libraries[:8] if max(median_of(n, process, "libraries", lib) for n in present) >= 0.1]
        for lib in top:
            cells = [median_of(n, process, "libraries", lib) for n in present]
            print(f"| … {lib} | {' | '.join(f'{c:.1f}' for c in cells)} |")


def summary(values):
    values = sorted(values)
    return {"median": statistics.median(values), "min": values[0], "max": values[-1]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kelmora", help="the kelmora executable (built for --port)")
    parser.add_argument("--floor", required=True, help="the floor program")
    parser.add_argument("--page-half", help="the floor program with the bridge's page half (bench_floor_page_half); "
                                            "also run it, to split an invoke's cost")
    parser.add_argument("--port", type=int, default=47813)
    parser.add_argument("--runs", type=int, default=5, help="measured runs of each program")
    parser.add_argument("--idle-seconds", type=float, default=10)
    parser.add_argument("--invokes", type=int, default=2000)
    parser.add_argument("--fetches", type=int, default=500)
    parser.add_argument("--floor-option", action="append", default=[],
                        help="an option for the floor program (repeatable)")
    parser.add_argument("--variant", action="append", default=[],
                        help="NAME=OPTIONS: also run the floor with these options, as a program of its own "
                             "(repeatable)")
    parser.add_argument("--without-kelmora", action="store_true", help="run only the floor and its variants")
    parser.add_argument("--kelmora-before", metavar="PATH",
                        help="another build of kelmora (for the same start address), run as \"kelmora-before\" "
                             "next to the others: a change's before and after in one interleaved run")
    parser.add_argument("--page-delay", type=float, default=0, metavar="MS",
                        help="the start host answers a request for the page only after this many milliseconds")
    parser.add_argument("--memory-only", action="store_true",
                        help="take start-up and memory only: no idle window, round trips or second load (and no "
                             "run of the floor with the page half, which is there for the round trip)")
    parser.add_argument("--breakdown", action="store_true",
                        help="also split each process's private dirty memory by mapping group (from "
                             "/proc/PID/smaps) and print it side by side")
    parser.add_argument("--frames", type=float, default=0, metavar="SECONDS",
                        help="after the memory is taken, time the page's frames for SECONDS while a box moves in a "
                             "CSS animation and for SECONDS while the page scrolls (requestAnimationFrame intervals)")
    parser.add_argument("--no-session-bus", action="store_true",
                        help="run the programs without a session bus (by default each run gets a private one, as "
                             "on a desktop)")
    parser.add_argument("--portal", metavar="PROGRAM",
                        help="the fake desktop portal (bench_fake_portal): the private bus starts it on demand")
    parser.add_argument("--portal-delay", type=float, default=0, metavar="MS",
                        help="the portal answers only this long after the bus started it")
    parser.add_argument("--portal-dark", action="store_true", help="the portal reports a dark desktop")
    parser.add_argument("--json", help="write every run's figures here")
    parser.add_argument("--data", default=None, help="folder for the programs' data (default: a new temporary one)")
    args = parser.parse_args()

    bench = Bench(args.page_delay / 1000)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(bench))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{args.port}/"

    data = args.data or tempfile.mkdtemp(prefix="kelmora-bench-")
    os.makedirs(data, exist_ok=True)
    print(f"data and logs in {data}", file=sys.stderr)

    def environment(name):
        # Each program keeps its website data in a folder of its own that
        # lasts across its runs, as an installed program's does.
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = os.path.join(data, name, "data")
        env["XDG_CACHE_HOME"] = os.path.join(data, name, "cache")
        env["XDG_CONFIG_HOME"] = os.path.join(data, name, "config")
        return env

    floor_fetch = {"method": "POST", "body": "{}", "headers": {"Content-Type": "application/json"}}
    # The request a bridge invoke makes, sent to the floor: the same address
    # form, headers and body, and the reply read the same way. It tells the
    # cost of the request's shape, which the page and engine pay, from the
    # shell's own.
    shaped_fetch = {"method": "POST", "body": "{}", "headers": {
        "Content-Type": "application/json", "Shell-Callback": "1234567890", "Shell-Error": "987654321",
        "Shell-Invoke-Key": "k" * 20}}
    floor_tasks = [
        ("scheme_round_trip", {"kind": "fetch", "n": args.invokes, "url": "floor://localhost/", "init": floor_fetch}),
        ("shaped_round_trip", {"kind": "shaped", "n": args.invokes, "url": "floor://localhost/plugin%3Aapp%7Cversion",
                               "init": shaped_fetch}),
        ("scheme_fetch", {"kind": "fetch", "n": args.fetches, "url": "floor://localhost/"}),
    ]
    programs = [("floor", [args.floor, url] + args.floor_option, floor_tasks)]
    if args.page_half and not args.memory_only:
        # The same invoke as KELMORA's, through KELMORA's page scripts, answered
        # by the floor at once: what the page and the engine pay for an invoke.
        programs.append(("page-half", [args.page_half, url], [
            ("invoke_round_trip", {"kind": "invoke", "n": args.invokes, "command": "plugin:app|version"}),
            ("scheme_round_trip", floor_tasks[0][1]),
        ]))
    for variant in args.variant:
        name, _, options = variant.partition("=")
        programs.append((name, [args.floor, url] + options.split(), floor_tasks))
    kelmora_tasks = [
        ("invoke_round_trip", {"kind": "invoke", "n": args.invokes, "command": "plugin:app|version"}),
        ("local_fetch", {"kind": "fetch", "n": args.fetches, "url": "shell://localhost/"}),
    ]
    if args.kelmora_before:
        programs.append(("kelmora-before", [args.kelmora_before], kelmora_tasks))
    if not args.without_kelmora:
        programs.append(("kelmora", [args.kelmora], kelmora_tasks))

    # One unmeasured run of each warms the file cache and creates the data
    # folders, so the first measured run is not the only cold one.
    # The programs' own output goes to one log per program in the data folder.
    portal = None
    if args.portal:
        portal = [os.path.abspath(args.portal), "--delay", str(int(args.portal_delay))]
        if args.portal_dark:
            portal.append("--dark")
    bus = None if args.no_session_bus else (lambda: PrivateBus(data, portal))
    logs = {name: open(os.path.join(data, f"{name}.log"), "ab") for name, _, _ in programs}
    for name, command, tasks in programs:
        one_run(bench, name, command, environment(name), tasks, 1, logs[name], memory_only=args.memory_only,
                bus=bus)
    runs = {name: [] for name, _, _ in programs}
    for i in range(args.runs):
        for name, command, tasks in programs:
            figures = one_run(bench, name, command, environment(name), tasks, args.idle_seconds, logs[name],
                              breakdown=args.breakdown, memory_only=args.memory_only, frame_seconds=args.frames,
                              bus=bus)
            runs[name].append(figures)
            idle = ("" if args.memory_only else
                    f", idle {figures['idle_cpu_ms_per_s']:.2f} ms/s {figures['idle_switches_per_s']:.1f} sw/s")
            print(f"run {i + 1} {name}: start-up {figures['startup_ms']:.0f} ms, "
                  f"private dirty {figures['private_dirty_kib'] / 1024:.1f} MiB{idle}",
                  file=sys.stderr, flush=True)

    def figure(name, key, sub=None):
        return summary([(r[key][sub] if sub else r[key]) for r in runs[name]])

    rows = [
        ("start-up to load (ms)", "startup_ms", None),
        ("… spawn to page fetch (ms)", "until_fetch_ms", None),
        ("… page fetch to load event (ms)", "page_load_ms", None),
        ("private dirty (MiB)", "private_dirty_kib", None),
        ("Pss (MiB)", "pss_kib", None),
        ("idle CPU (ms per s)", "idle_cpu_ms_per_s", None),
        ("idle CPU, scheduler's count (ms per s)", "idle_sched_cpu_ms_per_s", None),
        ("idle context switches (per s)", "idle_switches_per_s", None),
        ("threads started while idle", "idle_threads_started", None),
        ("threads ended while idle", "idle_threads_ended", None),
        ("second load of the page (ms)", "second_load_ms", None),
    ]
    scale = {"private_dirty_kib": 1 / 1024, "pss_kib": 1 / 1024}
    names = [name for name, _, _ in programs]
    print(f"\n| figure | {' | '.join(names)} | {' | '.join(n + ' / floor' for n in names[1:])} |")
    print("|---" * (1 + 2 * len(names) - 1) + "|")
    rows += [("page dark at its first script (runs)", "dark_at_first_script", None),
             ("page dark 3 s after load (runs)", "dark_after_3s", None)]
    for label, key, sub in rows:
        if key not in runs[names[0]][0]:
            continue  # not taken in this mode
        if key.startswith("dark_"):
            counts = [f"{sum(r[key] for r in runs[n])} of {len(runs[n])}" for n in names]
            print(f"| {label} | {' | '.join(counts)} |{' |' * (len(names) - 1)}")
            continue
        cells, medians = [], []
        for name in names:
            s = figure(name, key, sub)
            k = scale.get(key, 1)
            cells.append(f"{s['median'] * k:.2f} ({s['min'] * k:.2f}–{s['max'] * k:.2f})")
            medians.append(s["median"])
        ratios = [f"{m / medians[0]:.3f}" if medians[0] else "–" for m in medians[1:]]
        print(f"| {label} | {' | '.join(cells)} | {' | '.join(ratios)} |")

    print()
    for name, _, tasks in programs:
        for label, task in ([] if args.memory_only else tasks):
            for stat in ("mean_ms", "p99_ms", "per_second"):
                s = figure(name, label, stat)
                print(f"{name} {label} ({task['n']}×) {stat}: {s['median']:.3f} ({s['min']:.3f}–{s['max']:.3f})")
            print(f"{name} {label} first answer: {runs[name][0][label]['first']}")
            processes = sorted({p for r in runs[name] for p in r[label]["cpu_us_per_request"]})
            parts = [f"{p} {statistics.median(r[label]['cpu_us_per_request'].get(p, 0) for r in runs[name]):.0f}"
                     for p in processes]
            print(f"{name} {label} CPU per request by process (µs, median): {', '.join(parts)}")
    if not args.without_kelmora and not args.memory_only:
        invoke = figure("kelmora", "invoke_round_trip", "mean_ms")["median"]
        bare = figure("floor", "scheme_round_trip", "mean_ms")["median"]
        print(f"invoke round trip / floor's bare scheme round trip: {invoke / bare:.3f}")
        get = figure("floor", "scheme_fetch", "mean_ms")["median"]
        for name in [n for n in ("kelmora-before", "kelmora") if n in runs]:
            print(f"{name}: invoke / floor's bare POST {figure(name, 'invoke_round_trip', 'mean_ms')['median'] / bare:.3f}, "
                  f"shell:// fetch / floor's GET {figure(name, 'local_fetch', 'mean_ms')['median'] / get:.3f}")
        if args.page_half:
            half = figure("page-half", "invoke_round_trip", "mean_ms")["median"]
            half_bare = figure("page-half", "scheme_round_trip", "mean_ms")["median"]
            print(f"page half: invoke on the floor {half:.3f} ms / its bare scheme round trip {half_bare:.3f} ms: "
                  f"{half / half_bare:.3f}")
            print(f"the shell's own share: KELMORA's invoke / the floor's invoke through the page half: "
                  f"{invoke / half:.3f} ({(invoke - half) * 1000:.0f} µs per invoke)")
        for name, path in (("kelmora", args.kelmora), ("floor", args.floor)):
            size = subprocess.run(["size", path], capture_output=True, text=True).stdout.splitlines()[-1].split()
            print(f"{name} executable: {os.path.getsize(path)} bytes on disk, "
                  f"{int(size[3])} bytes of code and data (text {size[0]}, data {size[1]}, bss {size[2]})")
    for name in names:
        processes = sorted({p for r in runs[name] for p in r["private_dirty_by_process_kib"]})
        parts = [f"{p} {statistics.median(r['private_dirty_by_process_kib'].get(p, 0) for r in runs[name]) / 1024:.1f}"
                 for p in processes]
        print(f"{name} private dirty by process (MiB, median): {', '.join(parts)}")
        if args.memory_only:
            continue
        processes = sorted({p for r in runs[name] for p in r["idle_switches_by_process"]})
        parts = [f"{p} {statistics.median(r['idle_switches_by_process'].get(p, 0) for r in runs[name]):.1f}"
                 for p in processes]
        print(f"{name} idle context switches by process (per s, median): {', '.join(parts)}")
    if not args.memory_only:
        # One table of the idle window per process: where a wake-up lives.
        processes = sorted({p for n in names for r in runs[n] for p in r["idle_switches_by_process"]})
        print("\nidle by process (median over the runs): CPU ms per s (scheduler's count) / context switches per s")
        print(f"| process | {' | '.join(names)} |")
        print("|---" * (1 + len(names)) + "|")
        for p in processes + ["whole tree"]:
            cells = []
            for n in names:
                if p == "whole tree":
                    cpu = statistics.median(r["idle_sched_cpu_ms_per_s"] for r in runs[n])
                    sw = statistics.median(r["idle_switches_per_s"] for r in runs[n])
                elif any(p in r["idle_switches_by_process"] for r in runs[n]):
                    cpu = statistics.median(r["idle_cpu_by_process"].get(p, 0) for r in runs[n])
                    sw = statistics.median(r["idle_switches_by_process"].get(p, 0) for r in runs[n])
                else:
                    cells.append("–")
                    continue
                cells.append(f"{cpu:.2f} / {sw:.1f}")
            print(f"| {p} | {' | '.join(cells)} |")
    for name in names:
        changes = sorted(r["scheme_changed_ms"] for r in runs[name] if "scheme_changed_ms" in r)
        if changes:
            print(f"{name}: the page saw the colour scheme change in {len(changes)} of {len(runs[name])} runs, "
                  f"{statistics.median(changes):.0f} ms after the spawn (median; {changes[0]:.0f}–{changes[-1]:.0f})")
    if args.frames:
        print("\nframes (median over the runs): frames per second, 95th percentile and longest interval (ms), "
              "intervals over 25 ms")
        for name in names:
            parts = []
            for phase in ("animation", "scroll"):
                def med(key):
                    return statistics.median(r["frames"][phase][key] for r in runs[name])
                parts.append(f"{phase} {med('fps'):.1f} fps, p95 {med('p95_ms'):.0f}, max {med('max_ms'):.0f}, "
                             f"{med('over_25ms'):.0f} over 25 ms")
            print(f"{name}: {'; '.join(parts)}")
    if args.breakdown:
        print_breakdown(runs, names)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(runs, f, indent=1)
    server.shutdown()


if __name__ == "__main__":
    main()
