#!/usr/bin/python3
# Another local user's X server, as any local user may run one: it holds display numbers (the
# abstract socket "@/tmp/.X11-unix/XN" that X clients try first, and the socket file
# /tmp/.X11-unix/XN when asked) and writes down every client that connects, with the cookie the
# client sent. It lets no client in: each connection setup is answered with a refusal.
#
#   x11_holder.py FOLDER HOLD...     (or: python3 - FOLDER HOLD... < x11_holder.py)
#
# HOLD: N (the abstract socket of display N) or N+file (the socket file too). In FOLDER, "ready" is
# made once every HOLD is in place; a number written into "take" (by another process) asks for
# that display's abstract socket and socket file as well, answered by "taken-N"; "clients" gets a
# line per connection: "N NAME HEXDATA". Ends on SIGTERM, or after 300 s, and removes its socket
# files.
import os
import selectors
import signal
import socket
import struct
import sys
import time


def listener(address):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(address)
    s.listen(8)
    s.setblocking(False)
    return s


def padded(n):
    return n + (-n % 4)


class Holder:
    def __init__(self, folder):
        self.folder = folder
        self.selector = selectors.DefaultSelector()
        self.abstract = set()
        self.files = set()

    def hold(self, number, with_file):
        if number not in self.abstract:
            self.selector.register(listener(f"\0/tmp/.X11-unix/X{number}"), selectors.EVENT_READ, number)
            self.abstract.add(number)
        if with_file and number not in self.files:
            path = f"/tmp/.X11-unix/X{number}"
            try:
                self.selector.register(listener(path), selectors.EVENT_READ, number)
                self.files.add(number)
            except OSError as e:  # a file of root's still there: the abstract socket is held
                print(f"x11_holder: {path}: {e}", file=sys.stderr)

    def note(self, line):
        with open(os.path.join(self.folder, "clients"), "a") as f:
            f.write(line + "\n")

    def serve(self, s, number):
        c, _ = s.accept()
        with c:
            c.setblocking(True)
            c.settimeout(5)
            try:
                stream = c.makefile("rb")  # reads take the whole count, or what came before the end
                head = stream.read(12)
                name, data = b"", b""
                if len(head) == 12:
                    order = "<" if head[0:1] == b"l" else ">"
                    name_len, data_len = struct.unpack(order + "HH", head[6:10])
                    rest = stream.read(padded(name_len) + padded(data_len))
                    name = rest[:name_len]
                    data = rest[padded(name_len) : padded(name_len) + data_len]
                self.note(f"{number} {name.decode('latin-1') or '-'} {data.hex() or '-'}")
                reason = b"held by another user"
                c.sendall(struct.pack("<BBHHH", 0, len(reason), 11, 0, padded(len(reason)) // 4)
                          + reason + b"\0" * (-len(reason) % 4))
            except OSError as e:
                self.note(f"{number} - - ({e})")

    def take_requested(self):
        path = os.path.join(self.folder, "take")
        try:
            with open(path) as f:
                text = f.read().strip()
            os.unlink(path)
        except OSError:
            return
        if text.isdigit():
            self.hold(int(text), True)
            open(os.path.join(self.folder, f"taken-{text}"), "w").close()

    def run(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for key, _ in self.selector.select(timeout=0.01):
                self.serve(key.fileobj, key.data)
            self.take_requested()


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    holder = Holder(sys.argv[1])
    for arg in sys.argv[2:]:
        number, _, what = arg.partition("+")
        holder.hold(int(number), what == "file")
    try:
        open(os.path.join(holder.folder, "ready"), "w").close()
        holder.run(300)
    finally:
        for number in holder.files:
            os.unlink(f"/tmp/.X11-unix/X{number}")


if __name__ == "__main__":
    main()
