#!/usr/bin/python3
"""A scripted FTP server for wire-level and fault tests.

Serves one folder over FTP on a loopback address, active mode only, and does
what a small script tells it: replace replies, break data connections after
a number of bytes, close the control connection, connect back from another
address, and so on. Every command it receives is appended to a record file.
See README.md beside this file for the script format.

Python 3 standard library only. Started by the tests as
    /usr/bin/python3 ftpserver.py --root DIR --script FILE --record FILE
and prints "READY <port>" on standard output once it listens.
"""

import argparse
import datetime
import fnmatch
import os
import select
import socket
import stat
import sys
import threading
import time

CHUNK = 65536
STALL_LIMIT_SECONDS = 60


class ScriptError(Exception):
    pass


def unescape(text):
    """Turns the escapes \\r, \\n, \\t, \\; and \\\\ of a script text into characters."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            out.append({"r": "\r", "n": "\n", "t": "\t", ";": ";", "\\": "\\"}.get(n, "\\" + n))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_actions(text):
    """Splits an action list at ';' that is not escaped by a backslash."""
    parts, cur, i = [], [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            cur.append(text[i:i + 2])
            i += 2
            continue
        if c == ";":
            parts.append("".join(cur))
            cur = []
        else:
            cur.append(c)
        i += 1
    parts.append("".join(cur))
    return [p.strip() for p in parts if p.strip()]


ACTIONS_WITH_TEXT = {"reply", "preliminary", "final", "data-line", "raw", "data-source"}
ACTIONS_WITH_NUMBER = {"data-limit", "data-stall", "delay", "flood", "data-pace"}
ACTIONS_BARE = {"close", "silent", "no-data", "no-final", "logout", "reset", "data-reset"}


class Rule:
    def __init__(self, line_no, command, glob, nth, nth_plus, type_cond, after_cond, actions):
        self.line_no = line_no
        self.command = command
        self.glob = glob
        self.nth = nth
        self.nth_plus = nth_plus
        self.type_cond = type_cond
        self.after_cond = after_cond
        self.actions = actions
        self.count = 0

    def matches(self, command, argument, session):
        """Counts the command when command, argument, type and predecessor fit;
        then tells whether this occurrence is one the rule acts on."""
        if command != self.command:
            return False
        if self.glob is not None and not fnmatch.fnmatchcase(argument, self.glob):
            return False
        if self.type_cond is not None and session.type_code != self.type_cond:
            return False
        if self.after_cond is not None and session.previous_command != self.after_cond:
            return False
        self.count += 1
        if self.nth is None:
            return True
        return self.count >= self.nth if self.nth_plus else self.count == self.nth


class Script:
    def __init__(self):
        self.greeting = []
        self.no_greeting = False
        self.users = {}
        self.list_style = "unix"
        self.data_source = None
        self.connect_on_port = False
        self.pasv_address = None
        self.rules = []
        self.lock = threading.Lock()

    @staticmethod
    def parse(text):
        script = Script()
        for line_no, raw in enumerate(text.splitlines(), 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            word, _, rest = line.partition(" ")
            rest = rest.strip()
            if word == "when":
                script.rules.append(Script._parse_rule(line_no, rest))
            elif word == "greeting":
                # The text keeps its leading blanks (continuation lines).
                script.greeting.append(unescape(line[len("greeting "):]))
            elif word == "no-greeting":
                script.no_greeting = True
            elif word == "user":
                name, _, password = rest.partition(" ")
                if not name:
                    raise ScriptError(f"line {line_no}: user needs a name")
                script.users[name] = password.strip()
            elif word == "list-style":
                if rest not in ("unix", "total", "dos", "netware", "volume"):
                    raise ScriptError(f"line {line_no}: unknown list style {rest!r}")
                script.list_style = rest
            elif word == "data-source":
                script.data_source = rest
            elif word == "connect-on-port":
                script.connect_on_port = True
            elif word == "pasv-address":
                script.pasv_address = rest
            else:
                raise ScriptError(f"line {line_no}: unknown setting {word!r}")
        if not script.greeting:
            script.greeting = ["220 Scripted FTP server ready."]
        return script

    @staticmethod
    def _parse_rule(line_no, text):
        head, sep, tail = text.partition(" : ")
        if not sep:
            if text.endswith(" :"):
                head, tail = text[:-2], ""
            else:
                raise ScriptError(f"line {line_no}: a rule needs ' : ' before its actions")
        tokens = head.split()
        if not tokens:
            raise ScriptError(f"line {line_no}: a rule needs a command")
        command = tokens[0].upper()
        glob = nth = type_cond = after_cond = None
        nth_plus = False
        for token in tokens[1:]:
            if token.startswith("#") and len(token) > 1:
                body = token[1:]
                nth_plus = body.endswith("+")
                body = body.rstrip("+")
                if not body.isdigit() or int(body) < 1:
                    raise ScriptError(f"line {line_no}: bad occurrence {token!r}")
                nth = int(body)
            elif token.startswith("type="):
                type_cond = token[5:].upper()
            elif token.startswith("after="):
                after_cond = token[6:].upper()
            elif glob is None:
                glob = token
            else:
                raise ScriptError(f"line {line_no}: more than one argument pattern")
        actions = []
        for action in split_actions(tail):
            name, _, value = action.partition(" ")
            if name in ACTIONS_WITH_TEXT:
                # Texts keep their leading blanks: " text" is a continuation line.
                actions.append((name, unescape(value if name != "data-source" else value.strip())))
                continue
            value = value.strip()
            if name in ACTIONS_WITH_NUMBER:
                if not value.isdigit():
                    raise ScriptError(f"line {line_no}: {name} needs a number")
                actions.append((name, int(value)))
            elif name in ACTIONS_BARE:
                actions.append((name, None))
            else:
                raise ScriptError(f"line {line_no}: unknown action {name!r}")
        return Rule(line_no, command, glob, nth, nth_plus, type_cond, after_cond, actions)

    def find(self, command, argument, session):
        """The actions of the first rule that acts on this command, or None.
        Every rule that fits counts the occurrence, whether it acts or not."""
        with self.lock:
            chosen = None
            for rule in self.rules:
                if rule.matches(command, argument, session) and chosen is None:
                    chosen = rule
            return chosen.actions if chosen else None


class Plan:
    """What one command does, after the script has had its say."""

    def __init__(self, actions):
        self.replies = []
        self.preliminary = []
        self.final = []
        self.data_lines = None
        self.data_limit = None
        self.data_stall = None
        self.data_source = None
        self.no_data = False
        self.close = False
        self.reset = False
        self.data_reset = False
        self.silent = False
        self.delay = 0
        self.raw = []
        self.data_pace = None
        self.no_final = False
        self.logout = False
        for name, value in actions or []:
            if name == "reply":
                self.replies.append(value)
            elif name == "preliminary":
                self.preliminary.append(value)
            elif name == "final":
                self.final.append(value)
            elif name == "data-line":
                self.data_lines = (self.data_lines or []) + [value]
            elif name == "data-limit":
                self.data_limit = value
            elif name == "data-stall":
                self.data_stall = value
            elif name == "data-source":
                self.data_source = value
            elif name == "no-data":
                self.no_data = True
            elif name == "close":
                self.close = True
            elif name in ("reset", "data-reset"):
                self.take_reset(name)
            elif name == "silent":
                self.silent = True
            elif name == "delay":
                self.delay = value
            elif name == "raw":
                self.raw.append(value.encode("latin-1"))
            elif name == "flood":
                self.raw.append(b"x" * value)
            elif name == "logout":
                self.logout = True
            else:
                self._take_pacing(name, value)

    def _take_pacing(self, name, value):
        """The actions that shape a transfer's timing: data-pace, no-final."""
        if name == "data-pace":
            self.data_pace = value
        elif name == "no-final":
            self.no_final = True

    def take_reset(self, name):
        """`reset`: the control connection is closed as by `close`, but with
        a reset (RST) instead of a FIN. `data-reset`: a data connection
        broken at its limit is reset instead of closed."""
        if name == "reset":
            self.close = True
            self.reset = True
        else:
            self.data_reset = True

    @property
    def replaces_answer(self):
        return bool(self.replies or self.raw or self.silent or
                    (self.close and not (self.data_limit is not None or self.data_stall is not None
                                         or self.final or self.preliminary)))


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        open(path, "wb").close()

    def record(self, connection, line):
        with self.lock:
            with open(self.path, "ab") as f:
                f.write(f"{connection} ".encode() + line + b"\n")
                f.flush()


class ClientClosed(Exception):
    pass


class Session:
    def __init__(self, server, sock, number):
        self.server = server
        self.script = server.script
        self.sock = sock
        self.number = number
        self.rfile = sock.makefile("rb")
        self.cwd = "/"
        self.user = None
        self.logged_in = False
        self.type_code = "A"
        self.previous_command = None
        self.port_address = None
        self.passive = None  # the listener of the last PASV/EPSV
        self.rest = 0
        self.early_data = None
        # Set once the control connection is closed on this side (the socket
        # keeps its descriptor while its file object is open, so fileno()
        # cannot tell).
        self.closed = False
        # The close of the control connection is a reset (the `reset` action).
        self.reset_on_close = False

    # --- control connection -------------------------------------------
    def send_line(self, text):
        self.sock.sendall(text.encode("latin-1", "replace") + b"\r\n")

    def send_lines(self, lines):
        for line in lines:
            self.send_line(line)

    def close(self):
        self.closed = True
        if self.reset_on_close:
            self.reset_control()
        else:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.sock.close()
        self.close_early_data()
        self.close_passive()

    def close_passive(self):
        if self.passive is not None:
            try:
                self.passive.close()
            except OSError:
                pass
            self.passive = None

    def reset_control(self):
        """Makes the close of the control connection a reset: no FIN, an RST
        (a server that crashes or a middlebox that drops the session). The
        command reader shares the descriptor, so it is closed too: the RST
        leaves with the socket's close."""
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        except OSError:
            pass
        self.rfile.close()

    def close_early_data(self):
        if self.early_data is not None:
            try:
                self.early_data.close()
            except OSError:
                pass
            self.early_data = None

    def run(self):
        try:
            plan = Plan(self.script.find("CONNECT", "", self))
            self.reset_on_close = plan.reset
            if plan.delay:
                time.sleep(plan.delay / 1000)
            if plan.replies or plan.raw:
                self.send_lines(plan.replies)
                for chunk in plan.raw:
                    self.sock.sendall(chunk)
            elif not self.script.no_greeting and not plan.silent:
                self.send_lines(self.script.greeting)
            if plan.close:
                self.close()
                return
            while True:
                raw = self.rfile.readline(1 << 20)
                if not raw:
                    break
                line = raw.rstrip(b"\r\n")
                self.server.recorder.record(self.number, line)
                text = line.decode("latin-1")
                command, _, argument = text.partition(" ")
                command = command.upper()
                if not self.dispatch(command, argument):
                    break
                self.previous_command = command
        except (OSError, ClientClosed):
            pass
        finally:
            self.close()

    def dispatch(self, command, argument):
        """Handles one command; False ends the session."""
        plan = Plan(self.script.find(command, argument, self))
        self.reset_on_close = self.reset_on_close or plan.reset
        try:
            return self.dispatch_plan(command, argument, plan)
        finally:
            self.apply_logout(plan)

    def apply_logout(self, plan):
        """After a command with the logout action the session is no longer
        logged in (a proxy whose server dropped the session answers 530 to
        everything but a new login)."""
        if plan.logout:
            self.logged_in = False

    def dispatch_plan(self, command, argument, plan):
        if plan.delay:
            time.sleep(plan.delay / 1000)
        if plan.replaces_answer:
            self.send_lines(plan.replies)
            for chunk in plan.raw:
                self.sock.sendall(chunk)
            return not plan.close
        handler = getattr(self, "ftp_" + command, None)
        if handler is None:
            self.send_line("502 Command not implemented.")
            return not plan.close
        if command not in ("USER", "PASS", "QUIT", "NOOP", "SYST", "FEAT") and not self.logged_in:
            self.send_line("530 Please login with USER and PASS.")
            return not plan.close
        result = handler(argument, plan)
        if plan.close:
            return False
        return result is not False

    # --- paths ---------------------------------------------------------
    def virtual(self, path):
        """The absolute virtual path of a client path, normalised so that it
        cannot leave the root."""
        base = path if path.startswith("/") else self.cwd.rstrip("/") + "/" + path
        parts = []
        for part in base.split("/"):
            if part in ("", "."):
                continue
            if part == "..":
                if parts:
                    parts.pop()
                continue
            parts.append(part)
        return "/" + "/".join(parts)

    def real(self, path):
        return os.path.join(self.server.root, self.virtual(path).lstrip("/"))

    # --- login and simple commands ------------------------------------
    def ftp_USER(self, argument, plan):
        self.user = argument
        self.logged_in = False
        self.send_line("331 Password required for " + argument + ".")

    def ftp_PASS(self, argument, plan):
        if self.user is None:
            self.send_line("503 Login with USER first.")
            return
        users = self.script.users
        if users and users.get(self.user) != argument:
            self.send_line("530 Login incorrect.")
            return
        self.logged_in = True
        self.send_line("230 User " + self.user + " logged in.")

    def ftp_QUIT(self, argument, plan):
        self.send_lines(plan.final or ["221 Goodbye."])
        return False

    def ftp_NOOP(self, argument, plan):
        self.send_line("200 NOOP ok.")

    def ftp_SYST(self, argument, plan):
        self.send_line("215 UNIX Type: L8")

    def ftp_FEAT(self, argument, plan):
        self.send_lines(["211-Features:", " REST STREAM", "211 End"])

    def ftp_PWD(self, argument, plan):
        self.send_line('257 "' + self.cwd + '" is the current directory.')

    def ftp_TYPE(self, argument, plan):
        code = argument.strip().upper()
        if code in ("A", "I", "L 8", "A N"):
            self.type_code = code[0]
            self.send_line("200 Type set to " + code + ".")
        else:
            self.send_line("504 Type not supported.")

    def ftp_MODE(self, argument, plan):
        self.send_line("200 Mode set." if argument.upper() == "S" else "504 Mode not supported.")

    def ftp_STRU(self, argument, plan):
        self.send_line("200 Structure set." if argument.upper() == "F" else "504 Structure not supported.")

    def ftp_CWD(self, argument, plan):
        target = self.virtual(argument)
        if os.path.isdir(self.real(target)):
            self.cwd = target
            self.send_line('250 "' + target + '" is the current directory.')
        else:
            self.send_line("550 " + argument + ": No such file or directory.")

    def ftp_CDUP(self, argument, plan):
        self.ftp_CWD("..", plan)

    def ftp_DELE(self, argument, plan):
        path = self.real(argument)
        if os.path.isfile(path):
            os.remove(path)
            self.send_line("250 File removed.")
        else:
            self.send_line("550 " + argument + ": No such file or directory.")

    def ftp_MKD(self, argument, plan):
        try:
            os.mkdir(self.real(argument))
            self.send_line('257 "' + self.virtual(argument) + '" created.')
        except OSError:
            self.send_line("550 Cannot create directory.")

    def ftp_SIZE(self, argument, plan):
        path = self.real(argument)
        if os.path.isfile(path):
            self.send_line("213 " + str(os.path.getsize(path)))
        else:
            self.send_line("550 " + argument + ": No such file or directory.")

    def open_passive(self):
        """A listener for the next transfer's data connection; its port."""
        self.close_early_data()
        self.close_passive()
        self.port_address = None
        self.passive = socket.socket(self.sock.family, socket.SOCK_STREAM)
        self.passive.bind((self.sock.getsockname()[0], 0))
        self.passive.listen(1)
        return self.passive.getsockname()[1]

    def ftp_PASV(self, argument, plan):
        port = self.open_passive()
        address = self.script.pasv_address or self.sock.getsockname()[0]
        if ":" in address:
            address = "0.0.0.0"
        fields = address.split(".") + [str(port >> 8), str(port & 0xff)]
        self.send_line("227 Entering Passive Mode (" + ",".join(fields) + ").")

    def ftp_EPSV(self, argument, plan):
        port = self.open_passive()
        self.send_line("229 Entering Extended Passive Mode (|||" + str(port) + "|)")

    def ftp_REST(self, argument, plan):
        if not argument.strip().isdigit():
            self.send_line("501 Invalid REST parameter.")
            return
        self.rest = int(argument.strip())
        self.send_line("350 Restarting at " + str(self.rest) + ". Send STORE or RETRIEVE.")

    def ftp_PORT(self, argument, plan):
        fields = argument.strip().split(",")
        try:
            numbers = [int(f) for f in fields]
        except ValueError:
            numbers = []
        if len(numbers) != 6 or any(n < 0 or n > 255 for n in numbers):
            self.send_line("501 Illegal PORT command.")
            return
        self.close_early_data()
        self.close_passive()
        self.port_address = (".".join(str(n) for n in numbers[:4]), numbers[4] * 256 + numbers[5])
        self.send_line("200 PORT command successful.")
        if self.script.connect_on_port:
            self.early_data = self.open_data(plan, quiet=True)

    # --- data connections ---------------------------------------------
    def open_data(self, plan, quiet=False):
        if self.early_data is not None:
            data, self.early_data = self.early_data, None
            return data
        if self.passive is not None:
            listener, self.passive = self.passive, None
            listener.settimeout(30)
            try:
                data, _ = listener.accept()
            except OSError:
                if not quiet:
                    self.send_line("425 Can't open data connection.")
                return None
            finally:
                listener.close()
            data.settimeout(None)
            return data
        source = plan.data_source or self.script.data_source
        data = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        data.settimeout(30)
        try:
            if source:
                data.bind((source, 0))
            data.connect(self.port_address)
        except OSError:
            data.close()
            if not quiet:
                self.send_line("425 Can't open data connection.")
            return None
        data.settimeout(None)
        return data

    def preliminary(self, plan, text):
        if plan.preliminary:
            self.send_lines(plan.preliminary)
        elif self.early_data is not None:
            self.send_line("125 Data connection already open; transfer starting.")
        else:
            self.send_line("150 " + text)

    def finish(self, plan, broken):
        """The final reply of a transfer (or the close that replaces it)."""
        if self.closed or plan.no_final:
            return
        if plan.final:
            self.send_lines(plan.final)
        elif plan.close:
            return
        elif broken:
            self.send_line("426 Connection closed; transfer aborted.")
        else:
            self.send_line("226 Transfer complete.")

    def close_mid_transfer(self, plan):
        """A server that dies while the data stalls: its final lines, if the
        script gives any (a 421 of its own), then the close."""
        try:
            self.send_lines(plan.final)
        except OSError:
            pass
        self.close()

    def stall(self, data, watch_data):
        """Keeps the data connection open and idle until the client closes it
        (watched only when the client is not the sender), sends a command on
        the control connection, or a minute has passed."""
        deadline = time.monotonic() + STALL_LIMIT_SECONDS
        watched = [data] if watch_data else []
        if not self.closed:
            watched.append(self.sock)
        while time.monotonic() < deadline:
            if watched:
                ready, _, _ = select.select(watched, [], [], 0.1)
            else:
                time.sleep(0.1)
                ready = []
            if self.sock in ready:
                return
            if not watch_data and self.peer_gone(data):
                return
            if data in ready:
                try:
                    if not data.recv(CHUNK, socket.MSG_PEEK):
                        return
                except OSError:
                    return
                if not self.drain_ready(data):
                    return

    @staticmethod
    def peer_gone(data):
        """True once the client has reset or closed the connection, seen
        without reading the bytes still queued on it."""
        try:
            state = data.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0]
        except OSError:
            return True
        return state in (7, 8)  # TCP_CLOSE, TCP_CLOSE_WAIT

    @staticmethod
    def more_data(data):
        """True when the client still has bytes to send (or the peek fails)."""
        try:
            return bool(data.recv(1, socket.MSG_PEEK))
        except OSError:
            return True

    @staticmethod
    def drain_ready(data):
        try:
            return bool(data.recv(CHUNK))
        except OSError:
            return False

    @staticmethod
    def close_data(data, reset=False):
        try:
            if reset:
                data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            else:
                data.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        data.close()

    def send_data(self, plan, producer):
        """Sends the bytes of producer (an iterable of bytes) over a new data
        connection, honouring the plan's limit and stall. True if complete."""
        if plan.no_data:
            self.finish(plan, broken=False)
            return
        data = self.open_data(plan)
        if data is None:
            return
        sent = 0
        limit = plan.data_limit if plan.data_limit is not None else plan.data_stall
        broken = False
        try:
            for block in producer:
                if limit is not None and sent + len(block) > limit:
                    data.sendall(block[: limit - sent])
                    sent = limit
                    broken = True
                    break
                self.send_block(data, block, plan)
                sent += len(block)
            if plan.data_stall is not None and broken:
                if plan.close:
                    self.close_mid_transfer(plan)
                self.stall(data, watch_data=True)
        except OSError:
            broken = True
        self.close_data(data, reset=broken and plan.data_reset)
        self.finish(plan, broken)

    @staticmethod
    def send_block(data, block, plan):
        """Sends a block of a transfer: at once, or with data-pace one byte
        at a time, each after a pause of that many milliseconds."""
        if plan.data_pace is None:
            data.sendall(block)
            return
        for i in range(len(block)):
            time.sleep(plan.data_pace / 1000)
            data.sendall(block[i:i + 1])

    def receive_data(self, plan, path, mode, offset):
        if plan.no_data:
            self.finish(plan, broken=False)
            return
        data = self.open_data(plan)
        if data is None:
            return
        broken = False
        limit = plan.data_limit if plan.data_limit is not None else plan.data_stall
        received = 0
        with open(path, mode) as f:
            if offset:
                f.seek(offset)
                f.truncate()
            while True:
                want = CHUNK if limit is None else min(CHUNK, limit - received)
                if want <= 0:
                    broken = self.more_data(data)
                    break
                if plan.data_pace is not None:
                    time.sleep(plan.data_pace / 1000)
                try:
                    block = data.recv(want)
                except OSError:
                    broken = True
                    break
                if not block:
                    break
                f.write(block)
                f.flush()
                received += len(block)
        if broken and plan.data_stall is not None:
            if plan.close:
                self.close_mid_transfer(plan)
            self.stall(data, watch_data=False)
        self.close_data(data, reset=broken)
        self.finish(plan, broken)

    def ready_for_transfer(self):
        if self.port_address is None and self.passive is None:
            self.send_line("425 Use PORT or PASV first.")
            return False
        return True

    def ftp_RETR(self, argument, plan):
        offset, self.rest = self.rest, 0
        path = self.real(argument)
        if plan.data_lines is not None:
            if self.ready_for_transfer():
                self.preliminary(plan, "Opening BINARY mode data connection for " + argument + ".")
                payload = "".join(line + "\r\n" for line in plan.data_lines).encode("latin-1")
                self.send_data(plan, [payload])
            return
        if not os.path.isfile(path):
            self.send_line("550 " + argument + ": No such file or directory.")
            return
        if not self.ready_for_transfer():
            return
        self.preliminary(plan, "Opening BINARY mode data connection for " + argument +
                         " (" + str(os.path.getsize(path)) + " bytes).")

        def blocks():
            with open(path, "rb") as f:
                f.seek(offset)
                while True:
                    block = f.read(CHUNK)
                    if not block:
                        return
                    yield block

        self.send_data(plan, blocks())

    def store(self, argument, plan, append):
        offset, self.rest = self.rest, 0
        path = self.real(argument)
        if os.path.isdir(path) or not os.path.isdir(os.path.dirname(path)):
            self.send_line("553 " + argument + ": Cannot store here.")
            return
        if not self.ready_for_transfer():
            return
        self.preliminary(plan, "Opening BINARY mode data connection for " + argument + ".")
        if append:
            self.receive_data(plan, path, "ab", 0)
        elif offset and os.path.isfile(path):
            self.receive_data(plan, path, "r+b", offset)
        else:
            self.receive_data(plan, path, "wb", 0)

    def ftp_STOR(self, argument, plan):
        self.store(argument, plan, append=False)

    def ftp_APPE(self, argument, plan):
        self.store(argument, plan, append=True)

    def ftp_LIST(self, argument, plan):
        self.rest = 0
        if not self.ready_for_transfer():
            return
        if plan.data_lines is not None:
            lines = plan.data_lines
        else:
            lines = self.listing(argument)
            if lines is None:
                self.send_line("550 " + argument + ": No such file or directory.")
                return
        self.preliminary(plan, "Opening ASCII mode data connection for file list.")
        payload = "".join(line + "\r\n" for line in lines).encode("latin-1", "replace")
        self.send_data(plan, [payload] if payload else [])

    def ftp_NLST(self, argument, plan):
        self.rest = 0
        if not self.ready_for_transfer():
            return
        entries = self.entries(argument)
        if entries is None:
            self.send_line("550 " + argument + ": No such file or directory.")
            return
        self.preliminary(plan, "Opening ASCII mode data connection for file list.")
        payload = "".join(name + "\r\n" for name, _ in entries).encode("latin-1", "replace")
        self.send_data(plan, [payload] if payload else [])

    # --- listings --------------------------------------------------------
    def entries(self, argument):
        """(name, real path) pairs for a LIST argument: options are ignored, a
        wildcard filters the current folder, a folder lists its content, a
        file lists itself. None when nothing of that name exists."""
        words = [w for w in argument.split(" ") if w and not w.startswith("-")]
        target = " ".join(words)
        if not target:
            folder, pattern = self.real("."), None
        elif any(c in target for c in "*?["):
            head, _, pattern = target.rpartition("/")
            folder = self.real(head or ".") if "/" in target else self.real(".")
        else:
            path = self.real(target)
            if os.path.isdir(path):
                folder, pattern = path, None
            elif os.path.lexists(path):
                return [(os.path.basename(path), path)]
            else:
                return None
        if not os.path.isdir(folder):
            return None
        names = sorted(os.listdir(folder))
        if pattern is not None:
            names = [n for n in names if fnmatch.fnmatchcase(n, pattern)]
        return [(n, os.path.join(folder, n)) for n in names]

    def listing(self, argument):
        entries = self.entries(argument)
        if entries is None:
            return None
        style = self.script.list_style
        lines = []
        if style == "total":
            lines.append("total " + str(len(entries) * 8))
        if style == "volume":
            lines.append("Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname")
        for name, path in entries:
            lines.append(self.format_entry(style, name, path))
        return lines

    @staticmethod
    def format_entry(style, name, path):
        st = os.lstat(path)
        when = datetime.datetime.fromtimestamp(st.st_mtime)
        is_dir = stat.S_ISDIR(st.st_mode)
        is_link = stat.S_ISLNK(st.st_mode)
        size = st.st_size
        if style == "dos":
            stamp = when.strftime("%m-%d-%y  %I:%M%p")
            return stamp + ("       <DIR>          " if is_dir else " %20d " % size) + name
        if style == "netware":
            kind = "d" if is_dir else "-"
            return "%s [RWCEAFMS] owner %12d %s %s" % (kind, size, when.strftime("%b %d %H:%M"), name)
        if style == "volume":
            return "WORK01 3390   %s  1    1  FB      80  3120  %s  %s" % (
                when.strftime("%Y/%m/%d"), "PO" if is_dir else "PS", name)
        kind = "d" if is_dir else ("l" if is_link else "-")
        line = "%srw-r--r--    1 owner    group    %10d %s %s" % (
            kind, size, when.strftime("%b %d %H:%M"), name)
        if is_link:
            line += " -> " + os.readlink(path)
        return line


class Server:
    def __init__(self, root, script, recorder, host):
        self.root = os.path.realpath(root)
        self.script = script
        self.recorder = recorder
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, 0))
        self.listener.listen(16)
        self.sessions = 0

    @property
    def port(self):
        return self.listener.getsockname()[1]

    def serve(self):
        while True:
            sock, _ = self.listener.accept()
            self.sessions += 1
            session = Session(self, sock, self.sessions)
            threading.Thread(target=session.run, daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="folder served as /")
    parser.add_argument("--script", help="script file (see README.md)")
    parser.add_argument("--record", required=True, help="file that receives every command")
    parser.add_argument("--host", default="127.0.0.1", help="listening address")
    args = parser.parse_args()
    text = ""
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            text = f.read()
    try:
        script = Script.parse(text)
    except ScriptError as e:
        print("SCRIPT ERROR " + str(e), flush=True)
        sys.exit(2)
    server = Server(args.root, script, Recorder(args.record), args.host)
    print("READY " + str(server.port), flush=True)
    try:
        server.serve()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
