#!/usr/bin/python3
"""An SFTP server on asyncssh that injects faults, for the SFTP session's tests.

Serves --root (as "/") on 127.0.0.1 to one user with a password and/or the
public keys of --authorized-keys. Prints "PORT <n>" once it listens. Every
authentication request is appended to --auth-log as "<method> <user>"
("begin <user>" when a connection starts authenticating).

Faults (--fault):
  none                 a plain server
  drop-read:N          the connection drops once N bytes of file data were read
                       (once: later connections are served in full)
  drop-write:N         the connection drops once N bytes of file data were written
                       (those N bytes are on disk; once, as drop-read)
  refuse-open:CODE     every open of a file is refused with this SFTP status
  stall-open           opens are never answered
  stall-read:N         reads are never answered once N bytes were served
"""

import argparse
import asyncio
import os
import sys

import asyncssh

args = None


def log_auth(text):
    if args.auth_log:
        with open(args.auth_log, 'a') as f:
            f.write(text + '\n')


class Server(asyncssh.SSHServer):
    def begin_auth(self, username):
        log_auth('begin ' + username)
        return True

    def password_auth_supported(self):
        return args.password is not None

    def validate_password(self, username, password):
        log_auth('password ' + username)
        return username == args.user and password == args.password

    def public_key_auth_supported(self):
        return args.authorized_keys is not None

    def validate_public_key(self, username, key):
        log_auth('publickey ' + username)
        if username != args.user:
            return False
        keys = asyncssh.read_authorized_keys(args.authorized_keys)
        return keys.validate(key, '127.0.0.1', '127.0.0.1') is not None


class FaultySFTPServer(asyncssh.SFTPServer):
    moved = 0  # file bytes read or written over the server's life
    dropped = False
    dropping = False  # a drop is on its way

    def __init__(self, chan):
        super().__init__(chan, chroot=args.root.encode())
        kind, _, value = args.fault.partition(':')
        self.kind = kind
        self.value = int(value) if value else 0

    async def open(self, path, pflags, attrs):
        if self.kind == 'refuse-open':
            raise asyncssh.SFTPError(self.value, 'refused by the test server')
        if self.kind == 'stall-open':
            await asyncio.sleep(3600)
        return super().open(path, pflags, attrs)

    def drop(self):
        FaultySFTPServer.dropped = True
        self.connection.abort()

    async def read(self, file_obj, offset, size):
        if self.kind == 'stall-read' and FaultySFTPServer.moved >= self.value:
            await asyncio.sleep(3600)
        data = super().read(file_obj, offset, size)
        if self.kind == 'drop-read' and not FaultySFTPServer.dropped:
            left = self.value - FaultySFTPServer.moved
            if left <= 0:
                if not FaultySFTPServer.dropping:
                    FaultySFTPServer.dropping = True
                    # An abort discards what is still buffered: the replies
                    # already given reach the client first.
                    await asyncio.sleep(0.3)
                    self.drop()
                await asyncio.sleep(3600)
        FaultySFTPServer.moved += len(data)
        return data

    async def write(self, file_obj, offset, data):
        if self.kind == 'drop-write' and not FaultySFTPServer.dropped:
            left = self.value - FaultySFTPServer.moved
            if left < len(data):
                if left > 0:
                    super().write(file_obj, offset, data[:left])
                    FaultySFTPServer.moved += left
                file_obj.flush()
                self.drop()
                await asyncio.sleep(3600)
        FaultySFTPServer.moved += len(data)
        return super().write(file_obj, offset, data)


async def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--host-key', required=True,
                        help='made (ed25519) when the file does not exist')
    parser.add_argument('--user', default='agent')
    parser.add_argument('--password')
    parser.add_argument('--authorized-keys')
    parser.add_argument('--auth-log')
    parser.add_argument('--fault', default='none')
    args = parser.parse_args()

    if not os.path.exists(args.host_key):
        key = asyncssh.generate_private_key('ssh-ed25519')
        key.write_private_key(args.host_key)
        key.write_public_key(args.host_key + '.pub')

    server = await asyncssh.create_server(
        Server, '127.0.0.1', args.port, server_host_keys=[args.host_key],
        sftp_factory=FaultySFTPServer, allow_scp=False, reuse_address=True)
    port = server.sockets[0].getsockname()[1]
    print('PORT', port, flush=True)
    await asyncio.Event().wait()


if __name__ == '__main__':
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
