#!/usr/bin/env python3
"""Start-up pieces: how long each piece of KELMORA's start-up takes on the way
from the spawn to the engine being asked for the start page, timed from
outside the program with the kernel's user-space probes (`perf probe`, as
root): a probe at a function's entry and one at its return, each noting the
time, cost a few microseconds and nothing in the program changes for them.
The page request is the call that hands the web view its start address. A
control piece, a function that does nothing measurable, shows what a timed
piece costs under the probes.

Runs under a display (xvfb-run) in three settings, each as often as asked:
  no-bus        no session bus (an address where nothing listens);
  portal-now    a private session bus whose desktop portal answers at once;
  portal-500    the same, the portal answering 500 ms after the bus starts it.

    xvfb-run -a python3 bench/startup_pieces.py --kelmora build-bench/kelmora \\
        --portal build-bench/bench_fake_portal --runs 5

The probes are removed again at the end.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from whole_program import PrivateBus  # noqa: E402

GROUP = "kelmora_pieces"
# (event name, label, function (demangled prefix, or a library's C name and
# the library), timed to its return)
PIECES = [
    ("main", "main", ("main", None), False),
    ("control", "control (a function doing nothing measurable)",
     ("kelmora::platform::gtk::adopt_activation_token(", None), True),
    ("gtk_init", "GTK initialisation", ("gtk_init_check", "libgtk-3.so.0"), True),
    # Builds that measured the menu bar in a window of its own, before any
    # window was made, have this piece; later ones measure the window's own.
    ("menu", "menu: measured in a window of its own", ("kelmora::platform::gtk::measure_menu_bar(", None), True),
    ("claim", "instance claim", ("kelmora::platform::gtk::InstanceGuard::claim(", None), True),
    ("window", "window: built (its styling, the lookup below and its menu bar)",
     ("kelmora::platform::gtk::GtkNativeWindow::build(", None), True),
    ("bar", "… of which the menu bar measured in it (the window's first styling)",
     ("kelmora::platform::gtk::GtkNativeWindow::menu_bar_height(", None), True),
    ("appearance", "colour-scheme lookup (started; the answer comes later)",
     ("kelmora::platform::gtk::SystemAppearance::follow(", None), True),
    ("context", "web context made", ("kelmora::platform::gtk::WebContexts::context_for(", None), True),
    ("recovery", "recovery wiring", ("kelmora::platform::gtk::WebViewRecovery::WebViewRecovery(", None), True),
    ("netmon", "… of which the network monitor", ("g_network_monitor_get_default", "libgio-2.0.so.0"), True),
    ("spelling", "spell checker set-up", ("kelmora::platform::gtk::WebContexts::start_spelling(", None), True),
    ("load_uri", "page request", ("webkit_web_view_load_uri", "libwebkit2gtk-4.1.so.0"), False),
]


def libraries(binary):
    found = {}
    for line in subprocess.run(["ldd", binary], capture_output=True, text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] == "=>":
            found[parts[0]] = parts[2]
    return found


def mangled_names(binary):
    plain = subprocess.run(["nm", "--defined-only", binary], capture_output=True, text=True).stdout.splitlines()
    demangled = subprocess.run(["nm", "-C", "--defined-only", binary], capture_output=True, text=True).stdout
    return [(d.split(" ", 2)[-1], p.split(" ", 2)[-1]) for p, d in zip(plain, demangled.splitlines())]


def add_probes(binary):
    libs = libraries(binary)
    names = mangled_names(binary)
    for event, _, (function, library), timed in PIECES:
        if library:
            target, symbol = libs[library], function
        else:
            symbol = function if function == "main" else next(
                (m for d, m in names if d.startswith(function) and not m.endswith(".cold")), None)
            if symbol is None:  # a piece this build does not have
                continue
            target = binary
        specs = [f"{GROUP}:{event}={symbol}"] + ([f"{GROUP}:{event}_end={symbol}%return"] if timed else [])
        for spec in specs:
            subprocess.run(["perf", "probe", "-q", "-x", target, "--no-demangle", "-a", spec], check=True)


def remove_probes():
    subprocess.run(["perf", "probe", "-q", "-d", f"{GROUP}:*"], capture_output=True)


def one_run(kelmora, env, work):
    record = os.path.join(work, "perf.data")
    perf = subprocess.Popen(["perf", "record", "-q", "-o", record, "-e", f"{GROUP}:*", "--", kelmora], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(5)
    perf.send_signal(signal.SIGINT)
    perf.wait(timeout=30)
    script = subprocess.run(["perf", "script", "-i", record, "-F", "pid,time,event"], capture_output=True,
                            text=True).stdout
    starts, ends, main_pid = {}, {}, None
    for line in script.splitlines():
        parts = line.split()
        if len(parts) < 3:
            continue
        pid, at, event = int(parts[0]), float(parts[1].rstrip(":")) * 1000, parts[2].rstrip(":").split(":")[-1]
        if event == "main":
            main_pid = pid
        if pid != main_pid:
            continue
        event = event.removesuffix("__return")
        if event.endswith("_end"):
            ends.setdefault(event[:-4], at)
        else:
            starts.setdefault(event, at)
    if "main" not in starts or "load_uri" not in starts:
        raise RuntimeError(f"the program did not reach the page request under the probes:\n{script[-2000:]}")
    figures = {}
    for event, _, _, timed in PIECES:
        if event in starts:
            took = ends[event] - starts[event] if timed and event in ends else None
            figures[event] = (starts[event] - starts["main"], took)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kelmora", required=True)
    parser.add_argument("--portal", required=True, help="bench_fake_portal")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settings", default="no-bus,portal-now,portal-500")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="kelmora-pieces-")
    kelmora = os.path.abspath(args.kelmora)
    portal = os.path.abspath(args.portal)
    remove_probes()
    add_probes(kelmora)
    try:
        measure(args, work, kelmora, portal)
    finally:
        remove_probes()


def measure(args, work, kelmora, portal):
    for setting in args.settings.split(","):
        results = []
        for run in range(args.runs + 1):  # the first run warms the caches and is not counted
            env = dict(os.environ, NO_AT_BRIDGE="1")
            data = tempfile.mkdtemp(prefix="run-", dir=work)
            env.update(XDG_DATA_HOME=os.path.join(data, "data"), XDG_CACHE_HOME=os.path.join(data, "cache"),
                       XDG_CONFIG_HOME=os.path.join(data, "config"))
            bus = None
            if setting == "no-bus":
                env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(data, "no-bus")
            else:
                delay = "500" if setting == "portal-500" else "0"
                bus = PrivateBus(data, [portal, "--delay", delay])
                env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
            try:
                figures = one_run(kelmora, env, data)
            finally:
                if bus:
                    bus.close()
            if run:
                results.append(figures)
        print(f"\n{setting} ({args.runs} runs; ms, median (min–max))")
        print(f"{'piece':50} {'took':>22} {'starts at (from main)':>24}")
        for event, label, _, timed in PIECES:
            at = [r[event][0] for r in results if event in r]
            took = [r[event][1] for r in results if event in r and r[event][1] is not None]
            if not at:
                print(f"{label:50} {'not reached':>22}")
                continue

            def show(values):
                return f"{statistics.median(values):.1f} ({min(values):.1f}–{max(values):.1f})" if values else ""
            print(f"{label:50} {show(took):>22} {show(at):>24}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
