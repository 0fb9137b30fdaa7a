#!/usr/bin/python3
"""Fault soak: many files through the built agent while connections break.

Generates N files (0 bytes to a few MiB, random contents, binary and text,
downloads and uploads), groups them into jobs, and runs the jobs through the
built agent against the scripted FTP server (tests/ftpserver/ftpserver.py),
several at a time so that the agent's 10-second retry pauses overlap. Each
file's first attempt loses its data or control connection (a FIN or an RST)
at a random byte offset; some second attempts do too. At the end it prints
how many files arrived byte-identical, corrupted or spliced, or not at all,
how many jobs did not end within their bound, the Finished values the jobs
left and the peak memory of the agent processes. The seed (printed first)
reproduces the files, the jobs and the faults.

Exit status: 0 when every file arrived byte-identical and every job ended;
1 otherwise (a corrupted or spliced file, a missing file, a job that did not
end); 2 when the soak itself cannot run (the calibration of text transfers
failed, the server did not start).

Python 3 standard library only. Run from the repository:
    python3 tests/soak/soak.py [--files N] [--seed S] [--parallel P] ...
"""

import argparse
import hashlib
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SERVER = os.path.join(REPO, "tests", "ftpserver", "ftpserver.py")
MIB = 1024 * 1024


# --- the plan: files, faults, jobs -------------------------------------------

class Fault:
    """A connection drop on one attempt of a file: `kind` says which
    connection and how, `offset` after how many bytes of the data connection."""

    # Downloads: the data connection closed (FIN) or reset (RST) at the
    # offset, the control connection kept (a 426 follows); or the control
    # connection closed or reset, with the data connection left hanging at
    # the offset ("mid") or closed at it ("after").
    DOWNLOAD_KINDS = ("data-fin", "data-rst", "ctrl-fin-mid", "ctrl-rst-mid", "ctrl-fin-after", "ctrl-rst-after")
    # Uploads: the server stops reading at the offset and resets the data
    # connection (a FIN cannot be told from it once bytes are left unread);
    # or the control connection goes as above.
    UPLOAD_KINDS = ("data-rst", "ctrl-fin-mid", "ctrl-rst-mid", "ctrl-fin-after", "ctrl-rst-after")
    # An empty file has no byte to break at: the control connection goes
    # instead of the answer to the transfer command.
    EMPTY_KINDS = ("ctrl-fin-cmd", "ctrl-rst-cmd")

    def __init__(self, kind, offset):
        self.kind = kind
        self.offset = offset

    def actions(self, upload):
        n = self.offset
        return {
            "data-fin": f"data-limit {n}",
            "data-rst": f"data-limit {n}" if upload else f"data-limit {n} ; data-reset",
            "ctrl-fin-mid": f"data-stall {n} ; close",
            "ctrl-rst-mid": f"data-stall {n} ; reset",
            "ctrl-fin-after": f"data-limit {n} ; close",
            "ctrl-rst-after": f"data-limit {n} ; reset",
            "ctrl-fin-cmd": "close",
            "ctrl-rst-cmd": "reset",
        }[self.kind]

    def __str__(self):
        return self.kind if self.kind.endswith("-cmd") else f"{self.kind}@{self.offset}"


class File:
    def __init__(self, index, name, upload, text, size):
        self.index = index
        self.name = name
        self.upload = upload
        self.text = text
        self.size = size
        self.faults = []  # attempt 1, and maybe attempt 2
        self.source = None  # path of the file to send
        self.target = None  # path where it must arrive
        self.expected = None  # SHA-256 of the bytes that must arrive
        self.job = None
        self.outcome = None


class Job:
    def __init__(self, number, upload, files):
        self.number = number
        self.upload = upload
        self.files = files
        self.remote_dir = f"j{number:03d}"
        self.sandbox = None
        self.ended = False
        self.seconds = 0.0
        self.finished = None
        self.max_rss_kib = 0
        self.bound = 0


def random_size(rng, text):
    """Empty and tiny files, many small ones, some up to a few MiB."""
    roll = rng.random()
    if roll < 0.08:
        size = rng.choice((0, 0, 1, 2, 7))
    elif roll < 0.45:
        size = rng.randint(1, 64 * 1024)
    elif roll < 0.85:
        size = rng.randint(64 * 1024, MIB)
    else:
        size = rng.randint(MIB, 4 * MIB)
    return min(size, MIB) if text else size


WORDS = ("alpha", "beta", "gamma", "delta", "report", "line", "data", "1234", "x", "Þór", "é", "\t", "  ", ";", "=")


def random_text(rng, size):
    """Lines of words with LF line ends, exactly size bytes when encoded; the
    last line may lack its line end. No CR anywhere."""
    out = bytearray()
    while len(out) < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(0, 14)))
        out += line.encode("utf-8") + b"\n"
    del out[size:]
    return bytes(out)


def with_crlf(data):
    return data.replace(b"\n", b"\r\n")


def make_plan(rng, count, per_job, second_share):
    files = []
    jobs = []
    while len(files) < count:
        upload = rng.random() < 0.5
        members = []
        for _ in range(min(rng.randint(1, per_job), count - len(files))):
            index = len(files) + 1
            text = rng.random() < 0.3
            size = random_size(rng, text)
            name = f"f{index:04d}.{'txt' if text else 'bin'}"
            f = File(index, name, upload, text, size)
            kinds = Fault.UPLOAD_KINDS if upload else Fault.DOWNLOAD_KINDS
            if size == 0:
                f.faults.append(Fault(rng.choice(Fault.EMPTY_KINDS), 0))
            else:
                first = rng.randrange(size)
                f.faults.append(Fault(rng.choice(kinds), first))
                if rng.random() < second_share and size - first > 1:
                    f.faults.append(Fault(rng.choice(kinds), rng.randrange(size - first)))
            members.append(f)
            files.append(f)
        job = Job(len(jobs) + 1, upload, members)
        for f in members:
            f.job = job
        jobs.append(job)
    return files, jobs


def server_rules(files):
    """One rule per fault. A file's first transfer command is its first
    attempt; an upload's retry is an APPE (a resume) or a second STOR."""
    lines = []
    for f in files:
        verb = "STOR" if f.upload else "RETR"
        pattern = "*" + f.name
        for attempt, fault in enumerate(f.faults, 1):
            actions = fault.actions(f.upload)
            lines.append(f"when {verb} {pattern} #{attempt} : {actions}")
            if f.upload and attempt == 2:
                lines.append(f"when APPE {pattern} #1 : {actions}")
    return lines


# --- running ----------------------------------------------------------------

class Server:
    def __init__(self, work, rules):
        self.root = os.path.join(work, "server")
        os.makedirs(self.root, exist_ok=True)
        self.script = os.path.join(work, "server-script")
        self.record = os.path.join(work, "server-record")
        with open(self.script, "w", encoding="utf-8") as s:
            s.write("\n".join(rules) + "\n")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", SERVER, "--root", self.root, "--script", self.script, "--record", self.record],
            stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if len(line) != 2 or line[0] != "READY":
            self.stop()
            raise RuntimeError("the scripted server did not start: " + " ".join(line))
        self.port = int(line[1])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def job_text(job, port):
    lines = ["[FTP]", f"Name=soak job {job.number}", "Host=127.0.0.1", f"Port={port}",
             "UserID=soak", "Password=soak", "TimeOut=10000", "[Files]",
             f"Type={1 if job.upload else 0}", f"Num={len(job.files)}"]
    for n, f in enumerate(job.files, 1):
        if job.upload:
            lines += [f"File{n}={f.source}", f"Dest{n}=/{job.remote_dir}"]
        else:
            lines += [f"File{n}=/{job.remote_dir}/{f.name}", f"Dest{n}={os.path.dirname(f.target)}"]
        lines.append(f"TransType{n}={1 if f.text else 0}")
    return "\r\n".join(lines) + "\r\n"


def agent_environment(sandbox):
    env = dict(os.environ)
    for key in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(key, None)
    env["QT_QPA_PLATFORM"] = "offscreen"
    env["XDG_CONFIG_HOME"] = os.path.join(sandbox, "config")
    env["TRANSFER_AGENT_LOG"] = os.path.join(sandbox, "transfer.log")
    return env


def run_agent(agent, job, port):
    """Runs one job to its end, or stops it once its bound has passed: the
    close signal first (the agent winds down as from its close box), a kill
    10 seconds later. Records the time, the Finished value and the peak
    memory of the process (sampled every 0.1 seconds)."""
    sandbox = job.sandbox
    os.makedirs(os.path.join(sandbox, "config"), exist_ok=True)
    job_path = os.path.join(sandbox, "job.ini")
    with open(job_path, "w", encoding="utf-8", newline="") as j:
        j.write(job_text(job, port))
    # The agent deletes the job file at its end; the link keeps Finished.
    os.link(job_path, job_path + ".kept")
    started = time.monotonic()
    with open(os.path.join(sandbox, "stderr"), "wb") as err:
        process = subprocess.Popen([agent, job_path], cwd=sandbox, env=agent_environment(sandbox),
                                   stdin=subprocess.DEVNULL, stdout=err, stderr=err)
    deadline = started + job.bound
    signalled = None
    while True:
        job.max_rss_kib = max(job.max_rss_kib, peak_rss_kib(process.pid))
        pid, status = os.waitpid(process.pid, os.WNOHANG)
        if pid:
            process.returncode = os.waitstatus_to_exitcode(status)
            break
        now = time.monotonic()
        if signalled is None and now > deadline:
            process.send_signal(signal.SIGTERM)
            signalled = now
        elif signalled is not None and now > signalled + 10:
            process.kill()
        time.sleep(0.1)
    job.seconds = time.monotonic() - started
    job.ended = signalled is None
    job.finished = read_finished(job_path + ".kept")


def peak_rss_kib(pid):
    """The process's peak resident set so far (VmHWM), 0 once it is gone.
    Read while it runs: the rusage of a child would also count the pages of
    this process, which the child shares until it runs the agent."""
    try:
        with open(f"/proc/{pid}/status", encoding="ascii", errors="replace") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return 0


def read_finished(path):
    section = None
    try:
        with open(path, "rb") as j:
            for raw in j.read().decode("utf-8", "replace").splitlines():
                line = raw.strip()
                if line.startswith("[") and "]" in line:
                    section = line[1:line.index("]")].strip().lower()
                elif section == "ftp" and line.lower().startswith("finished") and "=" in line:
                    key, _, value = line.partition("=")
                    if key.strip().lower() == "finished":
                        return value.strip()
    except OSError:
        pass
    return None


def tries(log_lines, name):
    """The highest "Try nr." the log gives the file: its retries."""
    most = 0
    for line in log_lines:
        if "Try nr. " in line and line.endswith("  " + name) and "Re-Dial" not in line:
            number = line.split("Try nr. ", 1)[1].split(" ", 1)[0]
            if number.isdigit():
                most = max(most, int(number))
    return most


def read_log(job):
    try:
        with open(os.path.join(job.sandbox, "transfer.log"), "rb") as log:
            return log.read().decode("latin-1").split("\r\n")
    except OSError:
        return []


# --- text transfers ----------------------------------------------------------

class TextRule:
    """What a text (TYPE A) transfer does to line ends: either nothing (the
    bytes as they are) or the conversion between the wire's CR LF and the
    local LF. The soak measures it on a transfer without faults first and
    then expects every text file accordingly."""

    def __init__(self, converts):
        self.converts = converts

    def describe(self):
        return ("text transfers convert line ends (CR LF on the server, LF locally)"
                if self.converts else "text transfers carry the bytes as they are")

    def server_bytes(self, local):
        return with_crlf(local) if self.converts else local

    def local_bytes(self, server):
        return server.replace(b"\r\n", b"\n") if self.converts else server


def write_sources(jobs, server, work, rng, rule):
    """Writes each file where its transfer starts and says where it must
    arrive and what must arrive there. Text files hold LF line ends locally;
    on the server the CR LF that the wire's text form uses."""
    for job in jobs:
        job.sandbox = os.path.join(work, f"job{job.number:03d}")
        os.makedirs(os.path.join(job.sandbox, "out"))
        os.makedirs(os.path.join(job.sandbox, "in"))
        os.makedirs(os.path.join(server.root, job.remote_dir))
        for f in job.files:
            data = random_text(rng, f.size) if f.text else rng.randbytes(f.size)
            remote = os.path.join(server.root, job.remote_dir, f.name)
            if f.upload:
                f.source = os.path.join(job.sandbox, "out", f.name)
                f.target = remote
            else:
                data = with_crlf(data) if f.text else data
                f.source = remote
                f.target = os.path.join(job.sandbox, "in", f.name)
            with open(f.source, "wb") as out:
                out.write(data)
            f.expected = hashlib.sha256(expected_bytes(f, data, rule)).hexdigest()


def expected_bytes(f, source, rule):
    if not f.text:
        return source
    return rule.server_bytes(source) if f.upload else rule.local_bytes(source)


def read_bytes(path):
    try:
        with open(path, "rb") as file:
            return file.read()
    except OSError:
        return None


def calibrate(agent, work, port, server_root):
    """One download and one upload of a text file, without faults: which
    of the two text rules the agent follows."""
    job = Job(0, False, [])
    job.sandbox = os.path.join(work, "calibration")
    os.makedirs(os.path.join(job.sandbox, "in"))
    os.makedirs(os.path.join(job.sandbox, "out"))
    os.makedirs(os.path.join(server_root, "cal"))
    lf = b"one\ntwo\n\nthree\n"
    down = File(0, "cal-down.txt", False, True, 0)
    down.source = os.path.join(server_root, "cal", down.name)
    down.target = os.path.join(job.sandbox, "in", down.name)
    with open(down.source, "wb") as s:
        s.write(with_crlf(lf))
    up = File(0, "cal-up.txt", True, True, 0)
    up.source = os.path.join(job.sandbox, "out", up.name)
    up.target = os.path.join(server_root, "cal", up.name)
    with open(up.source, "wb") as s:
        s.write(lf)
    results = {}
    for f, upload in ((down, False), (up, True)):
        job.upload = upload
        job.files = [f]
        job.remote_dir = "cal"
        job.bound = 60
        shutil.rmtree(os.path.join(job.sandbox, "config"), ignore_errors=True)
        for leftover in ("job.ini", "job.ini.kept"):
            if os.path.exists(os.path.join(job.sandbox, leftover)):
                os.remove(os.path.join(job.sandbox, leftover))
        run_agent(agent, job, port)
        try:
            with open(f.target, "rb") as t:
                results[upload] = t.read()
        except OSError:
            results[upload] = None
    for converts in (False, True):
        rule = TextRule(converts)
        if results[False] == rule.local_bytes(with_crlf(lf)) and results[True] == rule.server_bytes(lf):
            return rule
    raise RuntimeError(f"text calibration: the agent's text transfers follow neither rule "
                       f"(download gave {results[False]!r}, upload gave {results[True]!r}); "
                       f"see {job.sandbox}/transfer.log")


# --- the report -----------------------------------------------------------

def judge(f, rule):
    got = read_bytes(f.target)
    if got is None:
        return "missing"
    if hashlib.sha256(got).hexdigest() == f.expected:
        return "identical"
    want = expected_bytes(f, read_bytes(f.source) or b"", rule)
    if len(got) < len(want) and want.startswith(got):
        return "short"
    if len(got) > len(want) and got.startswith(want):
        return "long"
    return "corrupted"


def describe_failure(f, rule, record_lines):
    want = expected_bytes(f, read_bytes(f.source) or b"", rule)
    got = read_bytes(f.target)
    print(f"  {f.name}: {f.outcome}; {'upload' if f.upload else 'download'}, "
          f"{'text' if f.text else 'binary'}, {len(want)} bytes expected, "
          f"{'none' if got is None else len(got)} bytes there; faults {', '.join(map(str, f.faults))}; "
          f"job {f.job.number} ({f.job.sandbox})")
    if got is not None and got != want:
        first = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want)))
        print(f"    first difference at byte {first}")
    # The file's part of its job's log: from the line that starts its
    # transfer to a few lines after the last one that names it.
    log = read_log(f.job)
    named = [i for i, line in enumerate(log) if f.name in line]
    starts = [i for i in named if " -> " in log[i]]
    if named:
        first = starts[0] if starts else named[0]
        for line in log[first:named[-1] + 8][:80]:
            print("    log: " + line)
    for line in record_lines:
        if f.name in line:
            print("    server: " + line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=60, help="files to transfer (default 60)")
    parser.add_argument("--seed", type=int, help="reproduces a run (default: a new one, printed)")
    parser.add_argument("--parallel", type=int, default=6, help="jobs at a time (default 6)")
    parser.add_argument("--per-job", type=int, default=3, help="most files in one job (default 3)")
    parser.add_argument("--second", type=float, default=0.3,
                        help="share of files whose second attempt breaks too (default 0.3)")
    parser.add_argument("--agent", default=os.path.join(REPO, "build", "transfer-agent"),
                        help="the agent to run (default build/transfer-agent)")
    parser.add_argument("--work", help="folder for the run (default: a new temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder also when all went well")
    args = parser.parse_args()

    args.agent = os.path.abspath(args.agent)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1, 2 ** 31)
    rng = random.Random(seed)
    files, jobs = make_plan(rng, args.files, args.per_job, args.second)
    for job in jobs:
        job.bound = 90 + 45 * len(job.files)
    print(f"soak: seed {seed}; {len(files)} files ({sum(f.upload for f in files)} uploads, "
          f"{sum(f.text for f in files)} text, {sum(f.size for f in files) / MIB:.1f} MiB) in {len(jobs)} jobs, "
          f"{args.parallel} at a time", flush=True)
    if not os.access(args.agent, os.X_OK):
        print(f"soak: no agent at {args.agent} (build it first)", file=sys.stderr)
        return 2

    work = args.work or tempfile.mkdtemp(prefix="agent-soak-")
    os.makedirs(work, exist_ok=True)
    server = Server(work, server_rules(files))
    try:
        try:
            rule = calibrate(args.agent, work, server.port, server.root)
        except RuntimeError as e:
            print("soak: " + str(e), file=sys.stderr)
            return 2
        print("soak: " + rule.describe(), flush=True)
        write_sources(jobs, server, work, rng, rule)

        queue = list(jobs)
        lock = threading.Lock()

        def worker():
            while True:
                with lock:
                    if not queue:
                        return
                    job = queue.pop(0)
                run_agent(args.agent, job, server.port)
                log = read_log(job)
                for f in job.files:
                    f.outcome = judge(f, rule)
                    f.retries = tries(log, f.name)
                with lock:
                    good = sum(f.outcome == "identical" for f in job.files)
                    print(f"  job {job.number:3d} {'up  ' if job.upload else 'down'} {len(job.files)} files: "
                          f"{'ended' if job.ended else 'DID NOT END'} after {job.seconds:5.1f} s, "
                          f"Finished={job.finished}, {good}/{len(job.files)} identical, "
                          f"{job.max_rss_kib / 1024:.0f} MiB", flush=True)

        threads = [threading.Thread(target=worker) for _ in range(max(1, args.parallel))]
        started = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.monotonic() - started
    finally:
        server.stop()

    outcomes = [f.outcome for f in files]
    identical = outcomes.count("identical")
    corrupted = sum(o in ("corrupted", "short", "long") for o in outcomes)
    missing = outcomes.count("missing")
    not_ended = [job for job in jobs if not job.ended]
    finished = {}
    for job in jobs:
        finished[job.finished] = finished.get(job.finished, 0) + 1
    rss = [job.max_rss_kib / 1024 for job in jobs]
    broken_first = sum(getattr(f, "retries", 0) >= 1 for f in files)

    print(f"soak: seed {seed}, {len(files)} files in {len(jobs)} jobs, {elapsed:.0f} s")
    print(f"files byte-identical:       {identical}")
    print(f"files corrupted or spliced: {corrupted}"
          + (f" ({', '.join(f'{outcomes.count(k)} {k}' for k in ('short', 'long', 'corrupted') if outcomes.count(k))})"
             if corrupted else ""))
    print(f"files missing:              {missing}")
    print(f"jobs that did not end:      {len(not_ended)} (bound: 90 s + 45 s per file)")
    print("Finished values:            " + ", ".join(f"{value if value is not None else 'none'}: {n}"
                                                    for value, n in sorted(finished.items(), key=str)))
    print(f"peak memory of an agent:    {max(rss):.1f} MiB (median {statistics.median(rss):.1f} MiB)")
    print(f"files retried after a drop: {broken_first} of {len(files)}")

    bad = [f for f in files if f.outcome != "identical"]
    if bad or not_ended:
        try:
            with open(server.record, "r", encoding="latin-1") as r:
                record = r.read().splitlines()
        except OSError:
            record = []
        for f in bad:
            describe_failure(f, rule, record)
        for job in not_ended:
            print(f"  job {job.number} did not end within {job.bound} s ({job.sandbox})")
        print(f"soak: the run's files are kept in {work}; repeat it with --seed {seed}")
        return 1
    if args.keep or args.work:
        print(f"soak: the run's files are in {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
