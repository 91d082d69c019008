#!/usr/bin/python3
# Whether an X client may connect to the display DISPLAY (":N") over its local socket: the X
# protocol's connection setup, with the MIT-MAGIC-COOKIE-1 of the authority file AUTHFILE when one
# is named (read with xauth), without any cookie otherwise. Exit status 0 when the server accepts,
# 1 when it refuses (its reason on standard output), 2 when no server answers.
#
#   x11_connects.py DISPLAY [AUTHFILE]     (or: python3 - DISPLAY < x11_connects.py)
import socket
import struct
import subprocess
import sys


def cookie(authfile, display):
    listed = subprocess.run(["xauth", "-f", authfile, "list", display], capture_output=True, text=True).stdout
    for line in listed.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] == "MIT-MAGIC-COOKIE-1":
            return bytes.fromhex(fields[2])
    sys.exit(f"x11_connects: no cookie for {display} in {authfile}")


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def receive(s, n):
    data = b""
    while len(data) < n:
        more = s.recv(n - len(data))
        if not more:
            break
        data += more
    return data


def main():
    display = sys.argv[1]
    number = display.lstrip(":").split(".")[0]
    name, data = b"", b""
    if len(sys.argv) > 2:
        name, data = b"MIT-MAGIC-COOKIE-1", cookie(sys.argv[2], display)
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(f"/tmp/.X11-unix/X{number}")
            # byte order 'l', protocol 11.0, the authorization's name and data, each padded to 4
            s.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, len(name), len(data)) + padded(name) + padded(data))
            head = receive(s, 8)
            rest = receive(s, 4 * struct.unpack("<H", head[6:8])[0]) if len(head) == 8 else b""
    except OSError as e:
        print(f"no server on {display}: {e}")
        return 2
    if len(head) < 8:
        print(f"{display} closed the connection")
        return 1
    if head[0] == 1:
        print(f"{display} accepted the connection")
        return 0
    reason = rest[: head[1]].decode("latin-1").strip()
    print(f"{display} refused the connection: {reason}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
