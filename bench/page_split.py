#!/usr/bin/env python3
"""Splits a page-side round trip into its parts: variants of a request run
interleaved in one page of one program (rounds of N requests each, the order
turned every round), so a change in the machine's load reaches every variant
alike. Prints, per variant, the median of the rounds' mean latency and of the CPU
time each process spent per request.

    xvfb-run -a python3 bench/page_split.py [--rounds R] [--n N] [--variants a,b] PROGRAM [ARGS...]

PROGRAM is started with ARGS and must open the benchmark page of
whole_program.py (http://127.0.0.1:PORT/): bench_floor_page_half URL, or a
kelmora built for the port. Figures only; nothing passes or fails.
"""
import argparse
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
from http.server import ThreadingHTTPServer

spec = importlib.util.spec_from_file_location("whole_program", os.path.join(os.path.dirname(__file__), "whole_program.py"))
wp = importlib.util.module_from_spec(spec)
spec.loader.exec_module(wp)

# Each variant is an expression for one request: a function returning a
# promise that settles when the reply has been read.
VARIANTS = {
    # The floor's bare round trip: a POST to a scheme answered at once.
    "bare": """() => fetch('floor://localhost/', { method: 'POST', body: '{}',
                 headers: { 'Content-Type': 'application/json' } }).then((r) => r.text())""",
    # An invoke's request without the bridge: the same address, headers and
    # body, the reply read the same way, to the page-half's ipc scheme.
    "shaped": """() => fetch('ipc://localhost/plugin%3Aapp%7Cversion', { method: 'POST', body: '{}',
                 headers: { 'Content-Type': 'application/json', 'Shell-Callback': '1234567890',
                            'Shell-Error': '987654321', 'Shell-Invoke-Key': 'floor-page-half-key' } })
               .then((r) => { const ok = r.headers.get('Shell-Response') === 'ok';
                              const type = (r.headers.get('Content-Type') || '').split(',')[0];
                              return r.text().then((v) => ({ ok, type, v })); })""",
    # The shaped request sent the way the bridge sends it: an init record and
    # a header record without prototypes, the promises pinned to their
    # constructor and awaited in an async function.
    "mimic": """(() => {
      const pin = (p) => { Object.defineProperty(p, 'constructor', { __proto__: null, value: Promise }); return p; };
      return async () => {
        const headers = { __proto__: null };
        headers['Content-Type'] = 'application/json';
        headers['Shell-Callback'] = '1234567890';
        headers['Shell-Error'] = '987654321';
        headers['Shell-Invoke-Key'] = 'floor-page-half-key';
        const r = await pin(fetch('ipc://localhost/' + encodeURIComponent('plugin:app|version'),
                                  { __proto__: null, method: 'POST', body: '{}', headers }));
        const ok = r.headers.get('Shell-Response') === 'ok';
        let type = r.headers.get('Content-Type') || '';
        const comma = type.indexOf(',');
        if (comma >= 0) type = type.slice(0, comma);
        return { ok, value: await pin(r.text()) };
      };
    })()""",
    # The shaped request with the init and header records without
    # prototypes, read in plain promise reactions.
    "nullproto": """() => {
        const headers = { __proto__: null };
        headers['Content-Type'] = 'application/json';
        headers['Shell-Callback'] = '1234567890';
        headers['Shell-Error'] = '987654321';
        headers['Shell-Invoke-Key'] = 'floor-page-half-key';
        return fetch('ipc://localhost/plugin%3Aapp%7Cversion', { __proto__: null, method: 'POST', body: '{}', headers })
          .then((r) => { const ok = r.headers.get('Shell-Response') === 'ok'; return r.text().then((v) => ({ ok, v })); });
    }""",
    # The shaped request with ordinary records, awaited pinned in an async
    # function.
    "pinned": """(() => {
      const pin = (p) => { Object.defineProperty(p, 'constructor', { __proto__: null, value: Promise }); return p; };
      return async () => {
        const r = await pin(fetch('ipc://localhost/plugin%3Aapp%7Cversion', { method: 'POST', body: '{}',
                 headers: { 'Content-Type': 'application/json', 'Shell-Callback': '1234567890',
                            'Shell-Error': '987654321', 'Shell-Invoke-Key': 'floor-page-half-key' } }));
        const ok = r.headers.get('Shell-Response') === 'ok';
        return { ok, value: await pin(r.text()) };
      };
    })()""",
    # The shaped request to an address put together at run time.
    "encoded": """() => fetch('ipc://localhost/' + encodeURIComponent('plugin:app|version'), { method: 'POST', body: '{}',
                 headers: { 'Content-Type': 'application/json', 'Shell-Callback': '1234567890',
                            'Shell-Error': '987654321', 'Shell-Invoke-Key': 'floor-page-half-key' } })
               .then((r) => { const ok = r.headers.get('Shell-Response') === 'ok'; return r.text().then((v) => ({ ok, v })); })""",
    # The bridge's invoke, refused.
    "invoke": """() => window.__SHELL_INTERNALS__.invoke('plugin:app|version').then((v) => v, (e) => e)""",
    # Local content (kelmora only).
    "local": """() => fetch('shell://localhost/').then((r) => r.text())""",
}

SETUP = """(() => {
  const variants = { %s };
  window.__split = async (name, n) => {
    const once = variants[name];
    const start = performance.now();
    for (let i = 0; i < n; i++) await once();
    return (performance.now() - start) * 1000 / n;
  };
  return true;
})()"""


def tree_activity(root):
    """CPU time (µs) of each process of the tree under `root`, by name, and
    the context switches of its threads (under "<name> switches")."""
    snapshot = wp.activity([root] + wp.descendants(root))
    cpu = {}
    for pid, ticks in snapshot["ticks"].items():
        name = snapshot["names"][pid]
        cpu[name] = cpu.get(name, 0) + ticks * 1e6 / wp.TICKS
    for (pid, _), count in snapshot["switches"].items():
        key = snapshot["names"].get(pid, "?") + " switches"
        cpu[key] = cpu.get(key, 0) + count
    return cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    parser.add_argument("--port", type=int, default=int(os.environ.get("KELMORA_BENCH_PORT", 47813)))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--n", type=int, default=1000)
    parser.add_argument("--variants", default="bare,shaped,invoke")
    parser.add_argument("--eval", help="run this expression in the page instead and print its value")
    args, rest = parser.parse_known_args()
    names = args.variants.split(",")
    unknown = [name for name in names if name not in VARIANTS]
    if unknown:
        sys.exit(f"page_split: no variant {', '.join(unknown)} (there are {', '.join(VARIANTS)})")
    command = args.program + rest
    bench = wp.Bench()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), wp.make_handler(bench))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    data = tempfile.mkdtemp(prefix="kelmora-split-")
    env = dict(os.environ, XDG_DATA_HOME=data + "/data", XDG_CACHE_HOME=data + "/cache",
               XDG_CONFIG_HOME=data + "/config")
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        bench.loads.get(timeout=60)
        if args.eval:
            print(wp.run_task(bench, {"kind": "run", "code": args.eval}, timeout=600))
            return
        result = wp.run_task(bench, {"kind": "run", "code": SETUP % ",".join(f"{n}: {VARIANTS[n]}" for n in names)})
        if result is not True:
            sys.exit(f"page_split: {result}")
        latency = {name: [] for name in names}
        cpu = {name: {} for name in names}
        for name in names:  # warm-up, untimed
            wp.run_task(bench, {"kind": "run", "code": f"__split('{name}', 200)"})
        for turn in range(args.rounds):
            for k in range(len(names)):
                name = names[(turn + k) % len(names)]
                before = tree_activity(process.pid)
                latency[name].append(wp.run_task(bench, {"kind": "run", "code": f"__split('{name}', {args.n})"}))
                after = tree_activity(process.pid)
                for proc, used in after.items():
                    cpu[name].setdefault(proc, []).append((used - before.get(proc, 0)) / args.n)
        for name in names:
            means = latency[name]
            per_process = ", ".join(f"{proc} {statistics.median(v):.1f}" for proc, v in sorted(cpu[name].items()))
            print(f"{name:10s} {statistics.median(means):7.1f} µs  (rounds {min(means):.1f}–{max(means):.1f});"
                  f" CPU µs/request: {per_process}")
    finally:
        wp.stop(process)
        server.shutdown()
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    main()
