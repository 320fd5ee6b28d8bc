#!/usr/bin/env python3
"""Keep-alive clients against a thread-per-client kx4 server
(thread_per_client.js): every client must be served, and no request may
wait a second, however the server's threads share the heap.

    thread_per_client.py [--clients N] [--seconds S] -- COMMAND...

COMMAND runs the server with CONTENTION_PORT in its environment and prints
"listening" once it is; the clients then send requests for S seconds, each
on its own connection, one at a time. Prints each client's count of
answers (least, median, most) and the longest wait, and ends the server
with a request for /quit. Exit code 0 when all was well and the server
ended with 0."""
import argparse
import asyncio
import os
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'thirdparty'))
from common import free_port, stop  # noqa: E402

LIMIT = 1.0  # seconds a request may wait


async def exchange(reader, writer, path):
    writer.write(('GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' % path).encode())
    head = await reader.readuntil(b'\r\n\r\n')
    length = int(head.split(b'Content-Length: ')[1].split(b'\r\n')[0])
    await reader.readexactly(length)


class Client:
    """One keep-alive connection sending requests until `until`; all
    clients run on one event loop (threads would queue for Python's own
    lock and add their waits to the server's)."""

    def __init__(self, port, until):
        self.port, self.until = port, until
        self.answers, self.worst, self.error = 0, 0.0, None

    async def run(self):
        try:
            start = time.monotonic()
            reader, writer = await asyncio.open_connection('127.0.0.1', self.port)
            writer.get_extra_info('socket').setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            while time.monotonic() < self.until:
                await exchange(reader, writer, '/')
                now = time.monotonic()
                self.worst = max(self.worst, now - start)  # the first one includes the connection
                self.answers += 1
                start = now
            writer.close()
        except (OSError, asyncio.IncompleteReadError, ValueError, IndexError) as e:
            self.error = '%s (after %d answers)' % (e or type(e).__name__, self.answers)


async def run_clients(clients, seconds):
    try:
        await asyncio.wait_for(asyncio.gather(*(c.run() for c in clients)), seconds + 30)
        return True
    except asyncio.TimeoutError:
        return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--clients', type=int, default=32)
    ap.add_argument('--seconds', type=float, default=4)
    ap.add_argument('command', nargs='+')
    args = ap.parse_args()
    port = free_port()
    server = subprocess.Popen(args.command, env=dict(os.environ, CONTENTION_PORT=str(port)),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    failures = []
    try:
        line = server.stdout.readline().strip()
        if line != 'listening':
            print('the server did not start: %r' % line)
            return 1
        until = time.monotonic() + args.seconds
        clients = [Client(port, until) for _ in range(args.clients)]
        if not asyncio.run(run_clients(clients, args.seconds)):
            failures.append('clients still wait for answers %.0f s after the end' % 30)
        answers = sorted(c.answers for c in clients)
        worst = max(c.worst for c in clients)
        print('%d clients for %.0f s: answers least %d, median %d, most %d; longest wait %.0f ms' % (
            args.clients, args.seconds, answers[0], statistics.median(answers), answers[-1], worst * 1000))
        for i, c in enumerate(clients):
            if c.error:
                failures.append('client %d: %s' % (i, c.error))
            elif c.answers == 0:
                failures.append('client %d was never served' % i)
            elif c.worst >= LIMIT:
                failures.append('client %d waited %.0f ms for an answer' % (i, c.worst * 1000))
        with socket.create_connection(('127.0.0.1', port), timeout=10) as sock:
            sock.sendall(b'GET /quit HTTP/1.1\r\n\r\n')
        out, _ = server.communicate(timeout=60)
        sys.stdout.write(out)
        if server.returncode != 0:
            failures.append('the server ended with %d' % server.returncode)
    finally:
        stop(server)
    for f in failures:
        print('FAIL ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
