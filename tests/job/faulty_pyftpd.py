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

import logging
import os
import sys

from pyftpdlib.handlers import DTPHandler, RetryError

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ftpserver"))
from pyftpd_server import parse_arguments, serve  # noqa: E402

ABORTED = "426 Connection closed; transfer aborted."


def main():
    args = parse_arguments(__doc__.splitlines()[0], lambda parser: parser.add_argument(
        "--break", dest="breaks", action="append", default=[], metavar="COMMAND:NAME:BYTES"))

    # Byte budgets of the transfers still to be broken, by command and name.
    budgets = {}
    for fault in args.breaks:
        command, name, size = fault.split(":")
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

    # use_sendfile off: every byte goes through send(), where it is counted.
    serve(args, dtp_handler=BreakingDTP, use_sendfile=False)


if __name__ == "__main__":
    main()
