#!/usr/bin/env python3
"""What a flood of notifications costs the program: a page allowed to show
notifications makes COUNT of them in one loop, FLOODS times (2), and the
memory of the program and of its web process is taken before the first flood
and after each. Also the time until the page has heard that all but the ten
kept on the desktop were closed, what the desktop's notification service saw,
and how many lines the program wrote on standard error.

    scripts/bench-build.sh
    xvfb-run -a -s "-screen 0 1440x900x24 -noreset" python3 bench/notification_flood.py \\
        build-bench/kelmora build-bench/bench_fake_notifications [--runs R] [--count N] [--floods F]

Each run gets a private session bus with the fake notification service on it
(bench_fake_notifications) and website data in which the benchmark page's
site is allowed. Memory is Private_Dirty and Rss from /proc/PID/smaps_rollup,
3 s after the page's load and 3 s after each flood has settled. Figures only;
nothing passes or fails.
"""
import argparse
import importlib.util
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import ThreadingHTTPServer

spec = importlib.util.spec_from_file_location("whole_program", os.path.join(os.path.dirname(__file__), "whole_program.py"))
wp = importlib.util.module_from_spec(spec)
spec.loader.exec_module(wp)

# COUNT notifications in one loop; settles once the page has heard that all
# but ten were closed (at most ten of the program's stay on the desktop), or
# after a minute.
FLOOD = """new Promise((resolve) => {
  const count = %d, start = performance.now();
  let closed = 0, settled_ms = null;
  const done = () => resolve({ closed, settled_ms: settled_ms === null ? performance.now() - start : settled_ms });
  for (let i = 0; i < count; i++) {
    const n = new Notification('flood ' + i, { body: 'number ' + i });
    n.onclose = () => {
      if (++closed === count - 10) settled_ms = performance.now() - start;
    };
  }
  const check = () => (settled_ms !== null || performance.now() - start > 60000 ? done() : setTimeout(check, 100));
  check();
})"""

def stages(floods):
    """The moments memory is taken: before the first flood and after each."""
    return ["before"] + [f"after_flood_{i + 1}" for i in range(floods)]


def memory_by_process(root):
    """Private_Dirty and Rss (KiB) of the program and of its web process."""
    figures = {}
    for pid in wp.descendants(root):
        found = wp.process_memory(pid, ("Private_Dirty", "Rss"))
        if found is None:
            continue
        name, own = found
        role = "program" if pid == root else "web process" if name.startswith("WebKitWebProces") else None
        if role:
            figures[role] = own
    return figures


def one_run(bench, program, service, data, url, count, floods, log):
    bench.loads, bench.tasks, bench.results = wp.queue.Queue(), wp.queue.Queue(), wp.queue.Queue()
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(data, "data"), XDG_CACHE_HOME=os.path.join(data, "cache"),
               XDG_CONFIG_HOME=os.path.join(data, "config"), NO_AT_BRIDGE="1")
    folder = os.path.join(env["XDG_DATA_HOME"], "com.drevanta.kelmora")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "notification-permissions.json"), "w") as f:
        json.dump({"kind": "kelmora notification permissions", "version": 1,
                   "origins": {url.rstrip("/"): "allow"}}, f)
    bus = wp.PrivateBus(data)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    desktop = subprocess.Popen([service], env=env, stdout=subprocess.PIPE, text=True)
    figures = {}
    try:
        if desktop.stdout.readline().strip() != "ready":
            raise RuntimeError("the notification service did not start")
        err_before = log.tell()
        process = subprocess.Popen([program], env=env, stdout=log, stderr=log)
        try:
            bench.loads.get(timeout=60)
            time.sleep(3)
            figures["before"] = memory_by_process(process.pid)
            for stage in stages(floods)[1:]:
                result = wp.run_task(bench, {"kind": "run", "code": FLOOD % count})
                figures[stage + "_settled_ms"] = result["settled_ms"]
                figures[stage + "_closed"] = result["closed"]
                time.sleep(3)
                figures[stage] = memory_by_process(process.pid)
        finally:
            wp.stop(process)
        log.flush()
        with open(log.name, "rb") as f:
            f.seek(err_before)
            figures["output_lines"] = len(f.read().splitlines())
        desktop.terminate()
        figures["service"] = desktop.communicate(timeout=10)[0].strip()
    finally:
        if desktop.poll() is None:
            desktop.kill()
        bus.close()
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", help="kelmora, built for the benchmark's start address")
    parser.add_argument("service", help="bench_fake_notifications")
    parser.add_argument("--port", type=int, default=47813)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--count", type=int, default=10000, help="notifications per flood")
    parser.add_argument("--floods", type=int, default=2, help="floods per run")
    args = parser.parse_args()

    bench = wp.Bench()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), wp.make_handler(bench))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{args.port}/"
    data = tempfile.mkdtemp(prefix="kelmora-flood-")
    print(f"data and log in {data}", file=sys.stderr)
    runs = []
    with open(os.path.join(data, "kelmora.log"), "ab") as log:
        for i in range(args.runs):
            figures = one_run(bench, os.path.abspath(args.program), os.path.abspath(args.service), data, url,
                              args.count, args.floods, log)
            runs.append(figures)
            print(f"run {i + 1}: " + json.dumps(figures), file=sys.stderr, flush=True)

    def median(values):
        return statistics.median(values), min(values), max(values)

    print(f"{args.count} notifications per flood, {args.runs} runs (median, min-max); "
          f"load average {os.getloadavg()[0]:.1f}")
    for role in ("program", "web process"):
        for key in ("Private_Dirty", "Rss"):
            cells = []
            for stage in stages(args.floods):
                m, lo, hi = median([r[stage][role][key] / 1024 for r in runs])
                cells.append(f"{stage.replace('_', ' ')} {m:.1f} ({lo:.1f}-{hi:.1f})")
            print(f"  {role:12} {key:13} MiB: " + ", ".join(cells))
    for stage in stages(args.floods)[1:]:
        m, lo, hi = median([r[stage + "_settled_ms"] for r in runs])
        print(f"  {stage.replace('_', ' ')}: settled after {m:.0f} ms ({lo:.0f}-{hi:.0f}), "
              f"closed at the page {statistics.median(r[stage + '_closed'] for r in runs):.0f}")
    print(f"  the service at the end: {', '.join(sorted(set(r['service'] for r in runs)))}; "
          f"lines on standard error: {', '.join(str(r['output_lines']) for r in runs)}")


if __name__ == "__main__":
    main()
