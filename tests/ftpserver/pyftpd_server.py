#!/usr/bin/python3
"""Runs Debian's pyftpdlib on a free loopback port for the tests.

One user with full rights on --root; the password comes from the
environment variable FTP_TEST_PASSWORD (so it is not on the command line).
Active mode works towards the client's own address (loopback); passive mode
too. --host ::1 serves over IPv6. With --certfile (and --keyfile) it speaks
explicit TLS and requires it on the control and every data connection.
--record FILE gets every command line received, one a line. Prints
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
    parser.add_argument("--record", help="file that receives every command line received")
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
        def pre_process_command(self, line, cmd, arg):
            if args.record:
                with open(args.record, "a", encoding="utf-8", errors="replace") as f:
                    f.write(line + "\n")
            super().pre_process_command(line, cmd, arg)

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


def add_tls_options(parser):
    parser.add_argument("--certfile", help="PEM server certificate (chain first)")
    parser.add_argument("--keyfile", help="PEM private key of the certificate")


def main():
    args = parse_arguments(__doc__.splitlines()[0], add_tls_options)
    if not args.certfile:
        serve(args)
        return
    from OpenSSL import SSL
    from pyftpdlib.handlers import TLS_FTPHandler
    context = SSL.Context(SSL.SSLv23_METHOD)
    context.set_options(SSL.OP_NO_SSLv2 | SSL.OP_NO_SSLv3)
    context.use_certificate_chain_file(args.certfile)
    context.use_privatekey_file(args.keyfile or args.certfile)
    # Without a session id context OpenSSL refuses every client that
    # resumes the control connection's session on a data connection.
    context.set_session_id(b"pyftpd_server")
    serve(args, TLS_FTPHandler, ssl_context=context, tls_control_required=True, tls_data_required=True)


if __name__ == "__main__":
    main()
