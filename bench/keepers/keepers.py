#!/usr/bin/env python3
"""Session keepers side by side: vostra, tmux, GNU screen and dtach.

Three measurements, printed as Markdown tables:

relay   `cat` of a workload file inside a session, relayed to 1, 4 and 16
        attached clients, each on its own pseudo-terminal that is drained as
        fast as it reads; timed from the start of the `cat` until a sentinel
        printed after it has reached every client. Wall time, the server's
        CPU time, the clients' CPU time, bytes that reached each client and,
        for vostra, whether `capture-pane` shows the right final screen
        (libvterm's rendering of the same bytes).
attach  time until an attaching client has received its repaint of a session
        whose history is full (vostra's 1 MiB; tmux and screen are given the
        same number of lines). dtach keeps no screen, so it has nothing to
        repaint.
memory  PSS of the server processes for 20 idle sessions and for 20 sessions
        with a full history.

Only local processes and unix sockets under a private temporary directory;
every wait is bounded. Processes this script starts are ended by their pid.
"""

import argparse
import fcntl
import os
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

COLS, ROWS = 80, 24
SENTINEL = "vostra-bench-sentinel-4f1c9a"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
KEEPERS = ("vostra", "tmux", "screen", "dtach")


class BenchError(Exception):
    pass


# ---------------------------------------------------------------- processes


def cpu_times(pid):
    """(user, system) CPU seconds of one process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) / CLOCK_TICKS, int(fields[12]) / CLOCK_TICKS


def cpu_seconds(pid):
    times = cpu_times(pid)
    return None if times is None else sum(times)


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except OSError:
        return None


def exe_of(pid):
    try:
        return os.path.realpath(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return None


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def server_of(command_pid, binary):
    """The keeper process that runs a session's command: its nearest ancestor
    whose executable is the keeper's binary."""
    pid = command_pid
    for _ in range(16):
        pid = parent_of(pid)
        if pid is None or pid <= 1:
            break
        if exe_of(pid) == binary:
            return pid
    raise BenchError(f"no {os.path.basename(binary)} process above pid {command_pid}")


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.01)
    raise BenchError(f"timed out waiting for {what}")


def read_pid_file(path, timeout=10):
    def ready():
        try:
            with open(path) as f:
                text = f.read().strip()
            return int(text) if text else None
        except (OSError, ValueError):
            return None

    return wait_for(ready, timeout, f"the session command ({path})")


def open_writer(fifo):
    """(descriptor,) of the fifo's write end once a reader waits on it, else
    None; never blocks."""
    try:
        return (os.open(fifo, os.O_WRONLY | os.O_NONBLOCK),)
    except OSError:
        return None


def kill_pid(pid, sig=signal.SIGTERM):
    try:
        os.kill(pid, sig)
    except (ProcessLookupError, TypeError):
        pass


def alive(pid):
    """True while `pid` runs (a zombie counts as gone)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def make_sure_ended(pid, timeout=3.0):
    """A server that outlives its polite ending gets SIGKILL."""
    if pid is None:
        return
    deadline = time.monotonic() + timeout
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.02)
    if alive(pid):
        kill_pid(pid, signal.SIGKILL)


class PtyClient:
    """A keeper's client on a fresh pseudo-terminal of COLS x ROWS, drained as
    fast as it writes."""

    def __init__(self, argv, env):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.started = time.monotonic()
        # setsid -c makes the pseudo-terminal the controlling terminal of a
        # new session and execs the client under the same pid; a preexec_fn
        # would cost tens of milliseconds per start, which the attach times
        # would include.
        self.process = subprocess.Popen(
            ["setsid", "-c"] + list(argv), stdin=slave, stdout=slave, stderr=slave, env=env, close_fds=True)
        os.close(slave)
        self.bytes = 0
        self.tail = b""
        self.first_byte = None
        self.last_byte = self.started
        self.ended = False

    def drain(self, until=None, timeout=60.0, quiet=None):
        """Reads until `until` (bytes) has arrived, or the output has been
        quiet for `quiet` seconds, or the client ends. Returns True when
        `until` was seen (or quiet was reached when no `until` is given)."""
        deadline = time.monotonic() + timeout
        while True:
            now = time.monotonic()
            if now >= deadline:
                return False
            wait = deadline - now
            if quiet is not None:
                wait = min(wait, max(0.0, self.last_byte + quiet - now))
            ready, _, _ = select.select([self.master], [], [], wait)
            if not ready:
                if quiet is not None and time.monotonic() >= self.last_byte + quiet:
                    return until is None
                continue
            try:
                data = os.read(self.master, 1 << 16)
            except OSError:
                return False
            if not data:
                return False
            self.last_byte = time.monotonic()
            if self.first_byte is None:
                self.first_byte = self.last_byte
            self.bytes += len(data)
            if until is not None:
                self.tail = (self.tail + data)[-(len(until) + 4096):]
                if until in self.tail:
                    return True

    def take(self, until):
        """One read of what is waiting; True once `until` has arrived."""
        try:
            data = os.read(self.master, 1 << 16)
        except OSError:
            data = b""
        if not data:
            self.ended = True
            return False
        self.last_byte = time.monotonic()
        if self.first_byte is None:
            self.first_byte = self.last_byte
        self.bytes += len(data)
        self.tail = (self.tail + data)[-(len(until) + 4096):]
        return until in self.tail

    def close(self):
        if self.process.poll() is None:
            kill_pid(self.process.pid, signal.SIGHUP)
        # Keep reading while the client writes its last words.
        self.drain(timeout=2.0, quiet=0.2)
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            kill_pid(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=5)
        os.close(self.master)


def drain_all(clients, until, timeout, quiet):
    """Reads every client until `until` has arrived at each of them; returns
    the monotonic time at which the last one got it. Raises BenchError when
    that takes longer than `timeout`, or when no client has received
    anything for `quiet` seconds (a keeper that drops output for slow
    clients may never deliver `until` to all of them)."""
    start = time.monotonic()
    deadline = start + timeout
    waiting = {client.master: client for client in clients}
    for client in clients:
        client.tail = b""
    last = None
    latest = start
    while waiting:
        now = time.monotonic()
        if now >= deadline:
            raise BenchError(f"the sentinel did not reach all {len(clients)} clients within {timeout} s")
        if now - latest >= quiet:
            raise BenchError(f"output stopped for {quiet} s with the sentinel at {len(clients) - len(waiting)} of "
                             f"{len(clients)} clients")
        ready, _, _ = select.select(list(waiting), [], [], min(deadline, latest + quiet) - now)
        for fd in ready:
            client = waiting[fd]
            if client.take(until):
                last = client.last_byte
                del waiting[fd]
            elif client.ended:
                raise BenchError("a client ended before the sentinel reached it")
            latest = max(latest, client.last_byte)
    return last


# ------------------------------------------------------------------ keepers


class Keeper:
    """How one program creates, attaches to and ends its sessions. Every
    session runs `sh -c SCRIPT`; SCRIPT starts by writing its pid so that the
    server process is the nearest ancestor running the keeper's binary."""

    name = ""

    def __init__(self, binary, workdir, history_lines):
        self.binary = os.path.realpath(binary)
        self.workdir = workdir
        self.history_lines = history_lines
        self.env = dict(os.environ, TERM="xterm-256color", SHELL="/bin/sh", LANG="C.UTF-8", LC_ALL="C.UTF-8")

    def attached(self, session, script):
        """A client attached to a new session running `script`."""
        raise NotImplementedError

    def create_detached(self, session, script, pid_file):
        raise NotImplementedError

    def attach(self, session):
        raise NotImplementedError

    def attach_another(self, session):
        """One more client on a session that already has one attached."""
        return self.attach(session)

    def detach(self, client, session):
        client.close()

    def end(self, session, server_pid):
        kill_pid(server_pid)

    def finish(self):
        pass


class Vostra(Keeper):
    name = "vostra"

    def socket(self, session):
        return os.path.join(self.workdir, f"v{session}.sock")

    def attached(self, session, script):
        return PtyClient([self.binary, self.socket(session), "--", "/bin/sh", "-c", script], self.env)

    def create_detached(self, session, script, pid_file):
        client = self.attached(session, script)
        read_pid_file(pid_file)
        self.detach(client, session)

    def attach(self, session):
        return PtyClient([self.binary, self.socket(session)], self.env)

    def detach(self, client, session):
        kill_pid(client.process.pid, signal.SIGUSR2)
        client.drain(until=b"[detached]", timeout=5)
        client.close()

    def capture(self, session):
        result = subprocess.run([self.binary, "capture-pane", self.socket(session)], capture_output=True,
                                timeout=30, env=self.env)
        return result.stdout.decode("utf-8", "replace")


class Tmux(Keeper):
    name = "tmux"

    def __init__(self, *args):
        super().__init__(*args)
        self.socket = os.path.join(self.workdir, "tmux.sock")
        self.config = os.path.join(self.workdir, "tmux.conf")
        with open(self.config, "w") as f:
            f.write(f"set -g history-limit {self.history_lines}\n")

    def base(self):
        return [self.binary, "-S", self.socket, "-f", self.config]

    def attached(self, session, script):
        return PtyClient(self.base() + ["new-session", "-s", f"s{session}e", script], self.env)

    def create_detached(self, session, script, pid_file):
        subprocess.run(self.base() + ["new-session", "-d", "-s", f"s{session}e", "-x", str(COLS), "-y", str(ROWS),
                                      script], check=True, timeout=30, env=self.env)

    def attach(self, session):
        return PtyClient(self.base() + ["attach-session", "-t", f"s{session}e"], self.env)

    def end(self, session, server_pid):
        subprocess.run(self.base() + ["kill-server"], timeout=30, env=self.env, capture_output=True)

    def finish(self):
        subprocess.run(self.base() + ["kill-server"], timeout=30, env=self.env, capture_output=True)


class Screen(Keeper):
    name = "screen"

    def __init__(self, *args):
        super().__init__(*args)
        screendir = os.path.join(self.workdir, "screens")
        os.makedirs(screendir, mode=0o700, exist_ok=True)
        self.env["SCREENDIR"] = screendir
        self.config = os.path.join(self.workdir, "screenrc")
        with open(self.config, "w") as f:
            f.write(f"startup_message off\ndefscrollback {self.history_lines}\n")

    def attached(self, session, script):
        return PtyClient([self.binary, "-c", self.config, "-S", f"s{session}e", "/bin/sh", "-c", script], self.env)

    def create_detached(self, session, script, pid_file):
        subprocess.run([self.binary, "-c", self.config, "-dmS", f"s{session}e", "/bin/sh", "-c", script], check=True,
                       timeout=30, env=self.env)

    def attach(self, session):
        return PtyClient([self.binary, "-c", self.config, "-r", f"s{session}e"], self.env)

    def attach_another(self, session):
        return PtyClient([self.binary, "-c", self.config, "-x", f"s{session}e"], self.env)

    def detach(self, client, session):
        subprocess.run([self.binary, "-d", f"s{session}e"], timeout=30, env=self.env, capture_output=True)
        client.close()

    def end(self, session, server_pid):
        subprocess.run([self.binary, "-S", f"s{session}e", "-X", "quit"], timeout=30, env=self.env,
                       capture_output=True)
        kill_pid(server_pid)


class Dtach(Keeper):
    name = "dtach"

    def socket(self, session):
        return os.path.join(self.workdir, f"d{session}.sock")

    def attached(self, session, script):
        return PtyClient([self.binary, "-c", self.socket(session), "-E", "-z", "-r", "none", "/bin/sh", "-c", script],
                         self.env)

    def create_detached(self, session, script, pid_file):
        subprocess.run([self.binary, "-n", self.socket(session), "-E", "-z", "/bin/sh", "-c", script], check=True,
                       timeout=30, env=self.env)

    def attach(self, session):
        return PtyClient([self.binary, "-a", self.socket(session), "-E", "-z", "-r", "none"], self.env)


KEEPER_CLASSES = {"vostra": Vostra, "tmux": Tmux, "screen": Screen, "dtach": Dtach}


# ------------------------------------------------------------- measurements


def session_script(workdir, tag, cat_file=None, go_fifo=None):
    """The shell script a session runs: pid file, optional start signal,
    optional cat and sentinel, then idle. Also returns the pid and done
    files."""
    pid_file = os.path.join(workdir, f"{tag}.pid")
    done_file = os.path.join(workdir, f"{tag}.done")
    for path in (pid_file, done_file):
        if os.path.exists(path):
            os.unlink(path)
    parts = [f"echo $$ > {pid_file}"]
    if go_fifo:
        parts.append(f"read x < {go_fifo}")
    if cat_file:
        parts.append(f"cat {cat_file}")
        parts.append(f"printf '\\n%s\\n' {SENTINEL}")
    parts.append(f": > {done_file}")
    parts.append("exec sleep 3600")
    return "; ".join(parts), pid_file, done_file


def normalised_lines(text, rows):
    lines = [line.rstrip(" ") for line in text.split("\n")][:rows]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def expected_screen(args, workload_file, workdir):
    """libvterm's visible text after the last MiB of the workload (cut at a
    line start) and the sentinel line, as the relay's session ends."""
    with open(workload_file, "rb") as f:
        f.seek(0, os.SEEK_END)
        size = f.tell()
        f.seek(max(0, size - (1 << 20)))
        data = f.read()
    if size > (1 << 20):
        data = data[data.index(b"\n") + 1:]
    path = os.path.join(workdir, "expected.in")
    with open(path, "wb") as f:
        f.write(data + b"\r\n" + SENTINEL.encode() + b"\r\n")
    result = subprocess.run([args.compare, "--render", path, "--geometries", f"{COLS}x{ROWS}", "--engine", "vterm"],
                            capture_output=True, timeout=300, check=True)
    return normalised_lines(result.stdout.decode("utf-8", "replace"), ROWS)


def measure_relay(keeper, args, workload_file, count):
    fifo = os.path.join(keeper.workdir, "go")
    if os.path.exists(fifo):
        os.unlink(fifo)
    os.mkfifo(fifo)
    script, pid_file, _ = session_script(keeper.workdir, f"relay-{keeper.name}", workload_file, fifo)
    clients = [keeper.attached(0, script)]
    server = None
    try:
        command = read_pid_file(pid_file)
        server = server_of(command, keeper.binary)
        for _ in range(count - 1):
            clients.append(keeper.attach_another(0))
        # Let the clients' start-up traffic settle before the clock starts.
        for client in clients:
            client.drain(timeout=1.0, quiet=0.3)
            client.bytes = 0
        server_cpu = cpu_times(server)
        client_cpu = sum(cpu_seconds(client.process.pid) or 0 for client in clients)
        start = time.monotonic()
        go = wait_for(lambda: open_writer(fifo), 10, "the session to wait for its start")[0]
        os.write(go, b"go\n")
        os.close(go)
        last = drain_all(clients, SENTINEL.encode(), args.timeout, args.quiet)
        row = {
            "wall": last - start,
            "server_user": cpu_times(server)[0] - server_cpu[0],
            "server_cpu": cpu_seconds(server) - sum(server_cpu),
            "client_cpu": sum(cpu_seconds(client.process.pid) or 0 for client in clients) - client_cpu,
            "bytes": statistics.median(client.bytes for client in clients),
            "screen": "",
        }
        if isinstance(keeper, Vostra):
            time.sleep(0.2)
            got = normalised_lines(keeper.capture(0), ROWS)
            want = expected_screen(args, workload_file, keeper.workdir)
            if got == want:
                row["screen"] = "right"
            else:
                row["screen"] = "**wrong**"
                for i in range(max(len(got), len(want))):
                    g = got[i] if i < len(got) else ""
                    w = want[i] if i < len(want) else ""
                    if g != w:
                        print(f"vostra capture-pane row {i + 1}:\n  got:  {g!r}\n  want: {w!r}", file=sys.stderr)
                        break
        return row
    finally:
        if server:
            keeper.end(0, server)
        for client in clients:
            client.close()
        keeper.finish()
        make_sure_ended(server)


def fill_session(keeper, session, fill_file):
    """A detached session whose history is full; returns its server pid."""
    script, pid_file, done_file = session_script(keeper.workdir, f"fill-{keeper.name}-{session}", fill_file)
    keeper.create_detached(session, script, pid_file)
    server = server_of(read_pid_file(pid_file), keeper.binary)
    wait_for(lambda: os.path.exists(done_file), 120, "the history to fill")
    # The command has written everything; give the server time to take it in.
    wait_for(lambda: cpu_settled(server), 30, "the server to go idle")
    return server


def cpu_settled(pid):
    first = cpu_seconds(pid)
    time.sleep(0.2)
    return first is not None and cpu_seconds(pid) == first


def measure_attach(keeper, args, fill_file):
    server = fill_session(keeper, 0, fill_file)
    try:
        to_first, to_sentinel, to_last = [], [], []
        for _ in range(args.attach_rounds):
            client = keeper.attach(0)
            seen = client.drain(until=SENTINEL.encode(), timeout=30)
            sentinel_at = client.last_byte
            client.drain(timeout=5, quiet=0.3)
            if not seen:
                client.close()
                raise BenchError(f"{keeper.name}: the repaint did not show the last line")
            to_first.append((client.first_byte - client.started) * 1000)
            to_sentinel.append((sentinel_at - client.started) * 1000)
            to_last.append((client.last_byte - client.started) * 1000)
            repaint_bytes = client.bytes
            keeper.detach(client, 0)
            time.sleep(0.2)
        return {"first_ms": statistics.median(to_first), "sentinel_ms": statistics.median(to_sentinel),
                "last_ms": statistics.median(to_last), "bytes": repaint_bytes}
    finally:
        keeper.end(0, server)
        keeper.finish()
        make_sure_ended(server)


def measure_memory(keeper, args, fill_file):
    sessions = []  # (session, server pid)
    try:
        for i in range(args.sessions):
            if fill_file:
                sessions.append((i, fill_session(keeper, i, fill_file)))
            else:
                script, pid_file, _ = session_script(keeper.workdir, f"idle-{keeper.name}-{i}")
                keeper.create_detached(i, script, pid_file)
                sessions.append((i, server_of(read_pid_file(pid_file), keeper.binary)))
        time.sleep(1.0)
        servers = {pid for _, pid in sessions}
        total = sum(pss_kib(pid) or 0 for pid in servers)
        return {"total_kib": total, "per_session_kib": total / args.sessions, "processes": len(servers)}
    finally:
        for i, pid in sessions:
            keeper.end(i, pid)
        keeper.finish()
        for _, pid in sessions:
            make_sure_ended(pid)


def vostra_history_lines(args, workdir, fill_file):
    """How many lines vostra's 1 MiB history holds at COLS columns: the
    number the other keepers are given."""
    keeper = Vostra(args.vostra, workdir, 0)
    server = fill_session(keeper, 99, fill_file)
    try:
        result = subprocess.run([keeper.binary, "capture-pane", keeper.socket(99), "-S", "-"], capture_output=True,
                                timeout=30)
        return max(1, result.stdout.count(b"\n") - ROWS)
    finally:
        keeper.end(99, server)
        make_sure_ended(server)


# ------------------------------------------------------------------- report


def mib(kib):
    return f"{kib / 1024:.1f}"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(os.path.dirname(os.path.dirname(here)), "build", "bench")
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vostra", default=os.path.join(build, "keeper", "vostra"))
    parser.add_argument("--generator", default=os.path.join(build, "bench", "workload", "bench_workload_gen"))
    parser.add_argument("--compare", default=os.path.join(build, "bench", "compare", "bench_compare"))
    parser.add_argument("--size", type=int, default=50, help="relay workload size in MB (default 50)")
    parser.add_argument("--workload", default="ascii_logs", help="relay workload (default ascii_logs)")
    parser.add_argument("--keepers", default=",".join(KEEPERS))
    parser.add_argument("--only", default="relay,attach,memory", help="which measurements")
    parser.add_argument("--sessions", type=int, default=20)
    parser.add_argument("--relay-rounds", type=int, default=5)
    parser.add_argument("--clients", default="1,4,16", help="attached clients in the relay (default 1,4,16)")
    parser.add_argument("--attach-rounds", type=int, default=5)
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds allowed for one relay")
    parser.add_argument("--quiet", type=float, default=10.0,
                        help="seconds without output at any client that end a relay as failed")
    args = parser.parse_args()
    only = set(args.only.split(","))

    binaries = {"vostra": args.vostra}
    for name in ("tmux", "screen", "dtach"):
        binaries[name] = shutil.which(name)
    keepers = []
    for name in args.keepers.split(","):
        if name not in KEEPER_CLASSES:
            parser.error(f"unknown keeper {name}")
        if not binaries[name] or not os.access(binaries[name], os.X_OK):
            print(f"{name}: not installed, left out (bench/setup.sh installs it)", file=sys.stderr)
            continue
        keepers.append(name)
    for tool in (args.generator, args.compare):
        if not os.access(tool, os.X_OK):
            sys.exit(f"keepers.py: {tool} is missing; build it first (bench/run.sh does)")

    workdir = tempfile.mkdtemp(prefix="vkb.", dir="/tmp")
    try:
        relay_file = os.path.join(workdir, f"{args.workload}.bin")
        fill_file = os.path.join(workdir, "fill.bin")
        subprocess.run([args.generator, args.workload, str(args.size * 1000000), "1", relay_file], check=True)
        subprocess.run([args.generator, "ascii_logs", "2M", "2", fill_file], check=True)
        history = vostra_history_lines(args, workdir, fill_file) if "vostra" in keepers else 2000
        relay_size = os.path.getsize(relay_file)

        errors = {}

        def run(name, measure, *extra):
            keeper_dir = tempfile.mkdtemp(prefix=name[:1], dir=workdir)
            keeper = KEEPER_CLASSES[name](binaries[name], keeper_dir, history)
            try:
                return measure(keeper, args, *extra)
            except (BenchError, subprocess.SubprocessError, OSError) as error:
                print(f"{name}: {error}", file=sys.stderr)
                errors[(name,) + extra[1:]] = str(error)
                return None

        if "relay" in only:
            counts = [int(n) for n in args.clients.split(",")]
            listed = ", ".join(str(n) for n in counts[:-1]) + (" and " if len(counts) > 1 else "") + str(counts[-1])
            listed += " attached client" if counts == [1] else " attached clients"
            print(f"Relay: `cat` of {relay_size / 1e6:.0f} MB of {args.workload} to {listed}, each "
                  f"on its own {COLS}x{ROWS} pseudo-terminal, until a sentinel after it has reached every client; "
                  f"median of {args.relay_rounds} rounds, the keepers alternating within each round.\n")
            rows = {(count, name): [] for count in counts for name in keepers}
            for round_index in range(args.relay_rounds):
                order = keepers if round_index % 2 == 0 else list(reversed(keepers))
                for count in counts:
                    for name in order:
                        row = run(name, measure_relay, relay_file, count)
                        if row is not None:
                            rows[(count, name)].append(row)
            print("| clients | keeper | wall s | MB/s | server CPU s (user) | clients' CPU s | bytes to each client "
                  "| final screen | slowest / fastest round | wall s of each round |")
            print("|---:|---|---:|---:|---:|---:|---:|---|---:|---|")
            walls = {}
            for count in counts:
                for name in keepers:
                    done = rows[(count, name)]
                    if not done:
                        print(f"| {count} | {name} | failed: {errors.get((name, count), '')} | | | | | | | |")
                        continue
                    each = [r["wall"] for r in done]
                    wall = walls[(count, name)] = statistics.median(each)
                    server = statistics.median(r["server_cpu"] for r in done)
                    user = statistics.median(r["server_user"] for r in done)
                    client = statistics.median(r["client_cpu"] for r in done)
                    delivered = statistics.median(r["bytes"] for r in done)
                    screens = {r["screen"] for r in done}
                    screen = "**wrong**" if "**wrong**" in screens else (screens.pop() or "n/a")
                    failed = args.relay_rounds - len(done)
                    if failed:
                        screen += f" ({failed} failed)"
                    print(f"| {count} | {name} | {wall:.2f} | {relay_size / wall / 1e6:.0f} | {server:.2f} ({user:.2f}) | "
                          f"{client:.2f} | {delivered:,.0f} | {screen} | {max(each) / min(each):.2f} | "
                          + ", ".join(f"{w:.2f}" for w in each) + " |")
            print()
            top = max(counts)
            if ("vostra" in keepers and "tmux" in keepers and (top, "vostra") in walls and (top, "tmux") in walls):
                each = [r["wall"] for r in rows[(top, "vostra")]]
                spread = max(each) / min(each)
                faster = walls[(top, "vostra")] <= walls[(top, "tmux")]
                steady = spread <= 1.5
                print(f"Target with {top} clients: no slower than tmux ({walls[(top, 'vostra')]:.2f} s against "
                      f"{walls[(top, 'tmux')]:.2f} s: {'met' if faster else '**missed**'}) and steady, the slowest "
                      f"round within 1.5 times the fastest ({spread:.2f}: {'met' if steady else '**missed**'}).\n")
            sys.stdout.flush()

        if "attach" in only:
            print(f"Attach to a session with a full history ({history:,} lines of {COLS} columns: what vostra kept "
                  f"of the fill above the screen, its 1 MiB counting pages, not lines; the other keepers are given "
                  f"as many), median of {args.attach_rounds}; from starting the client to the last repaint byte "
                  f"(0.3 s of quiet ends it).\n")
            print("| keeper | to first byte ms | to last line ms | to last byte ms | repaint bytes |")
            print("|---|---:|---:|---:|---:|")
            starts = []
            for _ in range(args.attach_rounds):
                client = PtyClient(["/bin/echo", SENTINEL], dict(os.environ))
                client.drain(until=SENTINEL.encode(), timeout=10)
                starts.append((client.last_byte - client.started) * 1000)
                client.close()
            print(f"| (start-up: `echo` on a new pty) | {statistics.median(starts):.1f} | | | |")
            for name in keepers:
                if name == "dtach":
                    print("| dtach | n/a | n/a | n/a | nothing to repaint |")
                    continue
                row = run(name, measure_attach, fill_file)
                if row is None:
                    print(f"| {name} | failed | | | |")
                else:
                    print(f"| {name} | {row['first_ms']:.1f} | {row['sentinel_ms']:.1f} | {row['last_ms']:.1f} | "
                          f"{row['bytes']:,} |")
                sys.stdout.flush()
            print()

        if "memory" in only:
            print(f"Memory: PSS of the server processes for {args.sessions} sessions (tmux serves all of them from "
                  f"one process).\n")
            print("| keeper | idle: MiB total | idle: MiB per session | full history: MiB total "
                  "| full history: MiB per session |")
            print("|---|---:|---:|---:|---:|")
            for name in keepers:
                idle = run(name, measure_memory, None)
                full = run(name, measure_memory, fill_file)
                cells = []
                for row in (idle, full):
                    cells += ["failed", ""] if row is None else [mib(row["total_kib"]), mib(row["per_session_kib"])]
                print(f"| {name} | " + " | ".join(cells) + " |")
                sys.stdout.flush()
            print()
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
