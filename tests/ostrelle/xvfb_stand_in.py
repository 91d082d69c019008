#!/usr/bin/python3
# The demo's "Xvfb" in tests/ostrelle/demo_display.sh: runs the real Xvfb ($KRV_TEST_XVFB) with the
# arguments it was given, lives as long as that server and passes its signals on, and writes the
# display number the server reported into "reported" in $KRV_TEST_XVFB_FOLDER. At the moments where
# another local user may step in, it lets that user's stand-in (x11_holder.py, through the folder's
# "take") take the display first and only then goes on, so that what would be a race is certain:
# - the server ended by itself (another user held its display): that user makes the socket file a
#   client may be waiting for;
# - $KRV_TEST_XVFB_DIES=1: the server is ended once it is up, the other user takes its display (the
#   one the caller named, if it named one), and the number is handed on only after this process
#   ended (so "our server" is gone for certain before the demo can look at it).
import os
import signal
import subprocess
import sys
import time

FOLDER = os.environ["KRV_TEST_XVFB_FOLDER"]


def say(text):
    print(f"xvfb_stand_in: {text}", file=sys.stderr, flush=True)


def wait_until(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.01)
    return condition()


def take(number):
    temporary = os.path.join(FOLDER, ".take")
    with open(temporary, "w") as f:
        f.write(f"{number}\n")
    os.rename(temporary, os.path.join(FOLDER, "take"))
    if not wait_until(lambda: os.path.exists(os.path.join(FOLDER, f"taken-{number}")), 10):
        say(f"the other user did not take display :{number}")
    else:
        say(f"the other user took display :{number}")


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def main():
    args = sys.argv[1:]
    dies = os.environ.get("KRV_TEST_XVFB_DIES") == "1"
    named = next((a[1:] for a in args if a.startswith(":") and a[1:].isdigit()), None)
    displayfd = int(args[args.index("-displayfd") + 1]) if "-displayfd" in args else None
    if displayfd is None and not dies:
        server = subprocess.Popen([os.environ["KRV_TEST_XVFB"]] + args)
        number = named
    else:
        # The server reports its display to us. One that is to end once it is up runs on a display
        # of its own choice even when the caller named one: the caller would otherwise see it come
        # up (its socket file) before the other user has taken the display.
        reading, writing = os.pipe()
        if displayfd is not None:
            args[args.index("-displayfd") + 1] = str(writing)
        else:
            args = [a for a in args if a != f":{named}"] + ["-displayfd", str(writing)]
        server = subprocess.Popen([os.environ["KRV_TEST_XVFB"]] + args, pass_fds=(writing,))
        os.close(writing)
        with os.fdopen(reading) as r:
            reported = r.readline().strip()
        number = None
        if reported.isdigit():
            number = reported if displayfd is not None else named
        if displayfd is not None and number is not None:
            with open(os.path.join(FOLDER, "reported"), "w") as f:
                f.write(number + "\n")

    signalled = []

    def pass_on(sig, _frame):
        signalled.append(sig)
        server.send_signal(sig)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, pass_on)

    if dies and number is not None:
        server.terminate()
        server.wait()
        say(f"ended the server of display :{number}")
        take(number)
        parent = os.getpid()
        if displayfd is not None and os.fork() == 0:
            wait_until(lambda: gone(parent), 10)
            os.write(displayfd, f"{number}\n".encode())
            os._exit(0)
        sys.exit(0)

    if displayfd is not None and number is not None:
        os.write(displayfd, f"{number}\n".encode())
    if displayfd is not None:
        os.close(displayfd)
    status = server.wait()
    if not signalled and number is not None:
        say(f"the server of display :{number} ended by itself ({status})")
        take(number)
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
