#!/usr/bin/env python3
"""Load and soak run of the service through its front-end socket, against
zentsim, both from a build tree, on loopback only.

  load.py BUILD_DIR [--short] [--valgrind]

Mixed requests (get through the simulated server, requests answered without
it, malformed lines and documents) with the service's resident memory,
threads and descriptors sampled every tenth of the run (none may grow);
idle connections held open while requests are served; clients that send
their request a byte at a time; bursts of connects (none slower than 100 ms,
no request lost). --short is the form scripts/test.sh runs (well under a
minute); --valgrind runs the service under valgrind (slow) and fails on any
error it reports. The last line sums the figures up and says PASS or FAIL.
"""

import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

GET = "QVXML:get:gw:192.168.1.10:3671\n"
PROBE = "QVXML:peek:gw:10.0.0.5\n"  # answered at once, without the Zent server
PROBE_REPLY = "ERROR: PROPERTY UPLOAD FAILS\n"
MALFORMED_LINE = "QVXML:nonsense\n"
MALFORMED_DOCUMENT = "<qvxml><gateway name=\"x\"><broken></qvxml>"
MALFORMED_SET = f"QVXML:set:{len(MALFORMED_DOCUMENT)}\n{MALFORMED_DOCUMENT}"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def exchange(port, request, timeout=60.0, drip=0.0):
    """Sends `request` on a new connection; the whole reply, or None when the
    connection fails or no reply comes within `timeout`."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            if drip > 0:
                for i in range(len(request)):
                    s.sendall(request[i:i + 1].encode())
                    time.sleep(drip)
            else:
                s.sendall(request.encode())
            reply = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return reply.decode(errors="replace")
                reply += chunk
    except OSError:
        return None


def sample(pid):
    """RSS in kB, threads and open descriptors of process `pid`."""
    rss = threads = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, threads, len(os.listdir(f"/proc/{pid}/fd"))


def wait_settled(pid, threads, seconds=10.0):
    """Waits until the service is back to `threads` threads (its sessions ended)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and sample(pid)[1] > threads:
        time.sleep(0.02)


def check_reply(request, reply):
    if reply is None:
        return False
    if request == GET:
        return "</gateway>" in reply and "ERROR" not in reply
    if request == PROBE:
        return reply == PROBE_REPLY
    if request == MALFORMED_SET:
        return reply.endswith("ERROR: DOWNLOAD FAILS\n")
    return True  # a malformed line: closed with or without a line, never hung


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    short = "--short" in sys.argv
    valgrind = "--valgrind" in sys.argv
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(args[0])
    requests = 2000 if short else 10000
    idle_count = 200 if short else 1000
    bursts = [100, 500]
    workers = 8
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 4096)), hard))

    work = tempfile.mkdtemp(prefix="qv-load-")
    problems = []
    zent = service = None
    try:
        zent_port, port = free_port(), free_port()
        zent = subprocess.Popen([os.path.join(build, "zentsim"), "--listen", f"127.0.0.1:{zent_port}",
                                 "--search-time", "250ms"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.symlink(os.path.join(build, "qveibnetipd"), os.path.join(work, "qveibnetipd"))
        with open(os.path.join(work, "Orvel.ini"), "w") as f:
            f.write(f"[CONFIG]\nOrvelWebIP=127.0.0.1\nOrvelWebPort={port}\nOrvelServerIP=127.0.0.1\n"
                    f"OrvelServerPort={zent_port}\nOrvelMaxSessions={idle_count + 100}\nOrvelIdleTimeout=120\n")
        command = [os.path.join(work, "qveibnetipd"), "log=2"]
        if valgrind:
            # Every idle connection held is a session thread; valgrind's
            # default cap of 500 threads is below what the long form holds.
            command = ["valgrind", "--quiet", "--error-exitcode=99", "--leak-check=full",
                       "--errors-for-leak-kinds=definite", f"--max-threads={idle_count + 400}",
                       f"--log-file={work}/valgrind.txt"] + command
        console = open(os.path.join(work, "console.txt"), "w")
        service = subprocess.Popen(command, cwd=work, stdout=console, stderr=subprocess.STDOUT)
        if not wait_for_port(zent_port, 10) or not wait_for_port(port, 60 if valgrind else 10):
            problems.append("the service or zentsim did not start")
            raise RuntimeError
        timeout = 120.0 if valgrind else 60.0

        # Warm-up: the first requests load what stays loaded.
        for request in (GET, PROBE, MALFORMED_LINE, MALFORMED_SET):
            exchange(port, request, timeout)
        wait_settled(service.pid, 2)
        base = sample(service.pid)
        threads_base = base[1]

        # Idle connections held open while the mixed requests are served.
        idle = []
        for _ in range(idle_count):
            try:
                idle.append(socket.create_connection(("127.0.0.1", port), timeout=5))
            except OSError:
                problems.append("an idle connection was refused")
                break

        mix = [GET, PROBE, PROBE, MALFORMED_LINE, MALFORMED_SET]
        lost = 0
        samples = []
        step = requests // 10
        lock = threading.Lock()
        for start in range(0, requests, step):
            failed = []

            def worker(first):
                for i in range(first, start + step, workers):
                    request = mix[i % len(mix)]
                    if not check_reply(request, exchange(port, request, timeout)):
                        with lock:
                            failed.append(request.split("\n")[0])

            threads = [threading.Thread(target=worker, args=(start + w,)) for w in range(workers)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            lost += len(failed)
            if failed:
                problems.append(f"{len(failed)} requests failed, e.g. {failed[0]!r}")
            wait_settled(service.pid, threads_base + len(idle))
            samples.append(sample(service.pid))

        # Drip-feeding clients, each byte within the idle time-out, all served.
        drips = [None] * 4
        drip_threads = [threading.Thread(target=lambda k=k: drips.__setitem__(k, exchange(port, PROBE, timeout, 0.05)))
                        for k in range(len(drips))]
        for t in drip_threads:
            t.start()
        for t in drip_threads:
            t.join()
        if any(reply != PROBE_REPLY for reply in drips):
            problems.append("a drip-feeding client was not served")
        for s in idle:
            s.close()
        wait_settled(service.pid, threads_base)

        # A burst of large documents at once, parsed whole and then refused as
        # not well-formed (so that no gateway is involved): after it, resident
        # memory comes back within twice the figure before it.
        before_large = sample(service.pid)[0]
        example = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                                    "gateway-full.xml"), encoding="latin-1").read()
        at = example.index("<gateway ")
        large_replies = [None] * 20

        def large(k):
            document = example[:at] + "<!--" + " " * (1 << 20) + "-->\n" + example[at:]
            document = document.replace("192.168.1.10", f"192.168.5.{k + 1}", 1) + "<not-well-formed/>"
            large_replies[k] = exchange(port, f"QVXML:set:{len(document.encode('latin-1'))}\n{document}", timeout)

        large_threads = [threading.Thread(target=large, args=(k,)) for k in range(len(large_replies))]
        for t in large_threads:
            t.start()
        for t in large_threads:
            t.join()
        if any(r is None or "DOWNLOAD FAILS" not in r for r in large_replies):
            problems.append("a large document got no failure line")
        wait_settled(service.pid, threads_base)
        after_large = sample(service.pid)[0]
        if after_large > 2 * before_large:
            problems.append(f"memory after large documents: {before_large} -> {after_large} kB")

        # Bursts of connects: each connect within 100 ms, every request answered.
        slowest = 0.0
        for count in bursts:
            clients = []
            for _ in range(count):
                begin = time.monotonic()
                try:
                    clients.append(socket.create_connection(("127.0.0.1", port), timeout=10))
                except OSError:
                    clients.append(None)
                slowest = max(slowest, time.monotonic() - begin)
            for c in clients:
                if c is not None:
                    c.sendall(PROBE.encode())
            answered = 0
            for c in clients:
                if c is None:
                    continue
                c.settimeout(timeout)
                reply = b""
                try:
                    while True:
                        chunk = c.recv(4096)
                        if not chunk:
                            break
                        reply += chunk
                except OSError:
                    pass
                c.close()
                answered += reply.decode(errors="replace") == PROBE_REPLY
            if answered != count:
                problems.append(f"burst of {count}: {count - answered} requests lost")
            lost += count - answered
        if slowest > 0.1:
            problems.append(f"a connect took {slowest * 1000:.0f} ms")
        wait_settled(service.pid, threads_base)
        end = sample(service.pid)

        # Nothing may grow: threads and descriptors come back to their first
        # figure; resident memory stays within 2 MB or 20 % of it.
        first = samples[0]
        if any(s[1] != first[1] for s in samples) or end[1] != base[1]:
            problems.append(f"threads grew: {[s[1] for s in samples]}, at the end {end[1]}")
        if any(s[2] != first[2] for s in samples) or end[2] != base[2]:
            problems.append(f"descriptors grew: {[s[2] for s in samples]}, at the end {end[2]}")
        rss_limit = max(first[0] + 2048, first[0] * 1.2)
        if any(s[0] > rss_limit for s in samples[1:]) or end[0] > rss_limit:
            problems.append(f"memory grew: {[s[0] for s in samples]} kB, at the end {end[0]} kB")

        service.send_signal(signal.SIGTERM)
        status = service.wait(timeout=90)
        if status != 0:
            problems.append(f"the service ended with status {status}"
                            + (" (valgrind found errors)" if status == 99 else ""))
        service = None

        verdict = "FAIL" if problems else "PASS"
        for p in problems:
            print("load:", p)
        print(f"load{' (valgrind)' if valgrind else ''}: {requests} mixed requests, {lost} lost; "
              f"RSS {first[0] / 1024:.1f} -> {end[0] / 1024:.1f} MB, threads {base[1]} -> {end[1]}, "
              f"descriptors {base[2]} -> {end[2]} ({len(idle)} idle connections held meanwhile); "
              f"20 documents of 1 MB at once: RSS {before_large / 1024:.1f} -> {after_large / 1024:.1f} MB; "
              f"bursts of {' and '.join(map(str, bursts))}: slowest connect {slowest * 1000:.1f} ms; {verdict}")
        return 1 if problems else 0
    except RuntimeError:
        print("load:", "; ".join(problems), "; FAIL")
        return 1
    finally:
        for process in (service, zent):
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=90)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if problems and os.path.exists(os.path.join(work, "valgrind.txt")):
            sys.stdout.write(open(os.path.join(work, "valgrind.txt")).read())
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
