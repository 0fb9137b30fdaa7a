#!/usr/bin/python3
"""Debian's pyftpdlib with one injected fault, for retry tests.

Like tests/ftpserver/pyftpd_server.py (one user with all rights on --root,
the password from FTP_TEST_PASSWORD, active mode towards the client's own
address, "READY <port>" on standard output), but the first transfer of a
file named by --break COMMAND:NAME:BYTES (RETR, STOR or APPE, the file's
name without folder) carries only that many bytes: the server then closes
the data connection and answers
"426 Connection closed; transfer aborted.". Every later transfer, and all of
pyftpdlib's own rules (REST, ASCII conversion, APPE), are untouched.
"""

import argparse
import logging
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, RetryError
from pyftpdlib.servers import FTPServer

ABORTED = "426 Connection closed; transfer aborted."


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--break", dest="breaks", action="append", default=[],
                        metavar="COMMAND:NAME:BYTES")
    args = parser.parse_args()

    # Byte budgets of the transfers still to be broken, by command and name.
    budgets = {}
    for spec in args.breaks:
        command, name, size = spec.split(":")
        budgets[(command.upper(), name)] = int(size)

    class BreakingDTP(DTPHandler):
        budget = None

        def _take_budget(self):
            # pyftpdlib names a sending transfer's command only after its
            # first chunk went out; a file makes it a RETR.
            if self.budget is None and self.file_obj is not None:
                key = (self.cmd or "RETR", os.path.basename(self.file_obj.name))
                self.budget = budgets.pop(key, None)
            return self.budget

        def _abort(self):
            self.transfer_finished = False
            self._resp = (ABORTED, logging.debug)
            self.close()

        def send(self, data):
            budget = self._take_budget()
            if budget is None:
                return super().send(data)
            left = budget - self.tot_bytes_sent
            sent = super().send(data[:left]) if left > 0 else 0
            if self.tot_bytes_sent >= budget:
                self._abort()
            return sent

        def recv(self, size):
            budget = self._take_budget()
            if budget is None:
                return super().recv(size)
            left = budget - self.tot_bytes_received
            if left <= 0:
                self._abort()
                raise RetryError
            return super().recv(min(size, left))

    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, os.environ.get("FTP_TEST_PASSWORD", ""), args.root,
                        perm="elradfmwMT")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.dtp_handler = BreakingDTP
    Handler.use_sendfile = False  # every byte goes through send()
    Handler.banner = "pyftpdlib test server ready."
    Handler.permit_foreign_addresses = False
    Handler.permit_privileged_ports = False

    server = FTPServer((args.host, 0), Handler)
    server.max_cons = 64
    print("READY " + str(server.socket.getsockname()[1]), flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    main()
