#!/usr/bin/python3
"""Runs Debian's pyftpdlib on a free loopback port for the tests.

One user with full rights on --root; the password comes from the
environment variable FTP_TEST_PASSWORD (so it is not on the command line).
Active mode works towards the client's own address (loopback). Prints
"READY <port>" on standard output once it listens.
"""

import argparse
import logging
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def parse_arguments(description, extra=None):
    """The command line both launchers share; extra adds their own options."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    if extra:
        extra(parser)
    return parser.parse_args()


def serve(args, handler_base=FTPHandler, **settings):
    """Serves --root to --user on a free port of --host until killed.

    settings are further class attributes of the handler (dtp_handler, ...).
    """
    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, os.environ.get("FTP_TEST_PASSWORD", ""), args.root,
                        perm="elradfmwMT")

    class Handler(handler_base):
        pass

    Handler.authorizer = authorizer
    Handler.banner = "pyftpdlib test server ready."
    # Active mode only connects back to the client's own address.
    Handler.permit_foreign_addresses = False
    Handler.permit_privileged_ports = False
    # Refused logins answer at once (tests try wrong passwords).
    Handler.auth_failed_timeout = 0.1
    for name, value in settings.items():
        setattr(Handler, name, value)

    server = FTPServer((args.host, 0), Handler)
    server.max_cons = 64
    print("READY " + str(server.socket.getsockname()[1]), flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()


def main():
    serve(parse_arguments(__doc__.splitlines()[0]))


if __name__ == "__main__":
    main()
