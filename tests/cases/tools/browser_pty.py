#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal of a given size, sends it keys with
short pauses, replays what it wrote into a plain screen model (cursor moves
and clearing applied, attributes ignored) and prints the screen's non-empty
rows when asked, how the command ended and whether the terminal's settings are back.

usage: browser_pty.py [--nohup] ROWS COLS STEP... -- COMMAND...

--nohup starts the command with SIGHUP ignored, as nohup does.

A step is text to send (Python escapes: "\\r", "\\x1b[A"), or one of
  @show    print the screen now
  @term    send SIGTERM to the command
  @close   close the terminal's master side
"""
import fcntl, os, select, signal, struct, sys, termios, time, unicodedata

def main():
    argv = sys.argv[1:]
    nohup = argv[0] == "--nohup"
    if nohup:
        argv = argv[1:]
    rows, cols = int(argv[0]), int(argv[1])
    cut = argv.index("--")
    steps, cmd = argv[2:cut], argv[cut + 1:]
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    before = termios.tcgetattr(slave)
    pid = os.fork()
    if pid == 0:
        os.close(master)
        if nohup:
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.execvp(cmd[0], cmd)
    out = bytearray()
    state = {"status": None}

    last = [time.time()]

    def pump(seconds):
        end = time.time() + seconds
        while time.time() < end:
            poll_once()

    def poll_once():
        if master < 0:
            time.sleep(0.05)
        else:
            r, _, _ = select.select([master], [], [], 0.05)
            if r:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    data = b""
                if data:
                    out.extend(data)
                    last[0] = time.time()
        if state["status"] is None:
            p, st = os.waitpid(pid, os.WNOHANG)
            if p == pid:
                state["status"] = st

    # Waits until the command has written something new (or ended), then
    # until its output has been quiet for a moment: no fixed pause has to
    # be long enough for a loaded machine.
    def settle():
        seen = len(out)
        end = time.time() + 20
        while time.time() < end and len(out) == seen and state["status"] is None:
            poll_once()
        while time.time() < end and time.time() - last[0] < 0.3 and state["status"] is None:
            poll_once()
        pump(0.05)

    settle()
    for step in steps:
        if step == "@show":
            show(out, rows, cols)
            print("--")
            continue
        if step == "@term":
            os.kill(pid, signal.SIGTERM)
        elif step == "@close":
            os.close(master)
            master = -1
            end = time.time() + 10
            while time.time() < end and state["status"] is None:
                poll_once()
            print("ended:", "yes" if state["status"] is not None else "no")
            st = state["status"]
            if st is not None and os.WIFEXITED(st):
                print("status", os.WEXITSTATUS(st))
            if state["status"] is None:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            return
        else:
            os.write(master, step.encode("utf-8").decode("unicode_escape").encode("latin-1"))
        settle()
    end = time.time() + 10
    while time.time() < end and state["status"] is None:
        poll_once()
    if state["status"] is None:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        print("still running")
        return
    pump(0.1)
    st = state["status"]
    if os.WIFSIGNALED(st):
        print("signal", signal.Signals(os.WTERMSIG(st)).name)
    else:
        print("status", os.WEXITSTATUS(st))
    shutdown = b"\x1b[0m\x1b[?1006l\x1b[?1000l\x1b[?7h\x1b[?25h\x1b[?1049l"
    print("ends with the shutdown sequence:", "yes" if out.endswith(shutdown) else "no")
    print("settings back:", "yes" if termios.tcgetattr(slave) == before else "no")
    print("bell or title sequence:", "yes" if b"\x07" in out or b"\x1b]" in out or b"\xc2\x9b" in out else "no")


def show(out, rows, cols):
    screen = [[" "] * cols for _ in range(rows)]
    r = c = 0
    text = out.decode("utf-8", "replace")
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\x1b" and i + 1 < len(text) and text[i + 1] == "[":
            j = i + 2
            while j < len(text) and not ("@" <= text[j] <= "~"):
                j += 1
            params, final = text[i + 2:j], text[j] if j < len(text) else ""
            if final == "H":
                nums = [int(x) if x.isdigit() else 1 for x in params.split(";")] if params else [1, 1]
                while len(nums) < 2:
                    nums.append(1)
                r, c = min(nums[0], rows) - 1, min(nums[1], cols) - 1
            elif final == "J" and params == "2":
                screen = [[" "] * cols for _ in range(rows)]
            i = j + 1
            continue
        if ch == "\x1b":
            i += 2
            continue
        if ch == "\r":
            c = 0
        elif ch == "\n":
            r = min(r + 1, rows - 1)
        elif ch >= " ":
            w = 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
            if c < cols:
                screen[r][c] = ch
                if w == 2 and c + 1 < cols:
                    screen[r][c + 1] = ""
            c = min(c + w, cols)
        i += 1
    for n, line in enumerate(screen):
        s = "".join(line).rstrip()
        if s:
            print(f"{n:2}|{s}")


main()
