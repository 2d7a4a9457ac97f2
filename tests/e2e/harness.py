"""Helpers for end-to-end tests: run a built program in tmux as a user would, type into it with
send-keys, read the screen with capture-pane, and build the ZIP archives it works on."""

import fcntl
import os
import re
import shutil
import struct
import subprocess
import tempfile
import termios
import time
import unittest
import sys
import uuid
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from zipmethods.sample_data import EICAR  # noqa: E402,F401  (the tests take it from here)

BUILD_DIR = os.environ.get("ARCHEX_BUILD_DIR") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build")
BUILD_DIR = os.path.abspath(BUILD_DIR)


def program(name):
    return os.path.join(BUILD_DIR, name)


def make_zip(path, members, compression=zipfile.ZIP_DEFLATED):
    """Writes a ZIP archive holding members ({name: bytes}) at path."""
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, data in members.items():
            z.writestr(name, data)
    return path


class Screen:
    """One capture of the pane: text rows, and with colours the raw escape form."""

    def __init__(self, rows, raw=None):
        self.rows = rows
        self.raw = raw

    def row(self, n):
        """Row n, 1-based, padded to 80 columns."""
        text = self.rows[n - 1] if n - 1 < len(self.rows) else ""
        return text.ljust(80)

    def text(self):
        return "\n".join(self.rows)

    def __contains__(self, needle):
        return needle in self.text()


# The pane's own process. tmux stops reading a pane once its process has ended, and what the
# process wrote last may still be unread then: a program that writes and exits at once would now
# and then leave an empty screen. So the command runs as a child of this shell, which notes its
# pid and exit status in a folder of its own and keeps the terminal open. After the command it
# writes a mark (OSC 7, which tmux keeps as the pane's path and nothing else shows): tmux parses
# the pane's output in order, so once it has the mark, the screen holds all the command wrote.
KEEPER = r"""dir=$1; shift
# The terminal's Ctrl-C and Ctrl-\ are the command's: caught here, so that this shell lives on
# and the command still starts with them at their default.
trap : INT QUIT
# (Each note is one line written at once, with no process of its own beside the command.)
/bin/sh -c 'echo $$ > "$0/pid" && exec "$@"' "$dir" "$@"
status=$?
# Keys typed from now on are not echoed onto the screen the command left.
stty -echo 2>/dev/null
echo $status > "$dir/status"
printf '\033\\\033]7;%s\007' archex-e2e-ended
cd / && exec sleep 2147483647  # holding no folder of the test's
"""
ENDED_MARK = "archex-e2e-ended"


class Tmux:
    """A program running in its own tmux server and 80x25 window."""

    def __init__(self, width=80, height=25):
        self.socket = "archex-e2e-" + uuid.uuid4().hex[:8]
        self.width = width
        self.height = height
        self.started = False
        self.keeper_dir = None

    def _tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, *args], check=check,
                              capture_output=True, text=True)

    def start(self, argv, env=None, cwd=None):
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm-256color",
                    "HOME": os.environ.get("HOME", "/root"), "LANG": "C.UTF-8"}
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if key in os.environ:
                full_env[key] = os.environ[key]
        full_env.update(env or {})
        self.keeper_dir = tempfile.mkdtemp(prefix="archex-tmux-")
        keeper = os.path.join(self.keeper_dir, "keeper.sh")
        with open(keeper, "w") as f:
            f.write(KEEPER)
        exports = " ".join(f"{k}={shquote(v)}" for k, v in full_env.items())
        command = (f"cd {shquote(cwd or os.getcwd())} && exec /bin/sh {shquote(keeper)} "
                   f"{shquote(self.keeper_dir)} env -i {exports} " +
                   " ".join(shquote(a) for a in argv))
        # The options are set in the same command sequence that starts the server, before the
        # program runs: should the pane's process end after all, the pane stays, with no notice
        # of its own on the captured screen.
        self._tmux("-f", "/dev/null", "set-option", "-g", "remain-on-exit", "on", ";",
                   "set-option", "-g", "remain-on-exit-format", "", ";",
                   "set-option", "-g", "status", "off", ";",
                   "new-session", "-d", "-s", "t", "-x", str(self.width), "-y", str(self.height),
                   command)
        self.socket_path = self._tmux("display-message", "-p", "#{socket_path}").stdout.strip()
        self.started = True

    def note(self, name):
        """A note of the keeper's (pid, status) as a number, or None while it is not written."""
        try:
            with open(os.path.join(self.keeper_dir, name)) as f:
                line = f.read()
        except OSError:
            return None
        return int(line) if line.endswith("\n") else None

    def pid(self, timeout=20.0):
        """The pid of the command started in the window."""
        wait_until(lambda: self.note("pid") is not None, timeout, "the command to start")
        return self.note("pid")

    def keys(self, *keys):
        """Sends tmux key names (Enter, C-c, Left ...)."""
        self._tmux("send-keys", "-t", "t", *keys)

    def type(self, text):
        """Types text literally."""
        self._tmux("send-keys", "-t", "t", "-l", text)

    def screen(self, colours=False):
        args = ["capture-pane", "-t", "t", "-p"]
        if colours:
            args.append("-e")
        out = self._tmux(*args).stdout
        rows = out.split("\n")[: self.height]
        if colours:
            plain = [re.sub(r"\x1b\[[0-9;]*m", "", r) for r in rows]
            return Screen(plain, rows)
        return Screen(rows)

    def ended(self):
        """Whether the command has ended (its screen may still be on its way: see dead)."""
        if self.note("status") is not None:
            return True
        pid = self.note("pid")
        if pid is None:
            return False  # not started yet
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            return True
        return stat[stat.rfind(")") + 2] in "ZX"

    def dead(self):
        """Whether the command has ended and the screen holds all it wrote."""
        out = self._tmux("display-message", "-t", "t", "-p", "#{pane_path}", check=False)
        return out.stdout.strip() == ENDED_MARK

    def exit_status(self):
        """The exit code, or minus the number of the signal that killed the command."""
        status = self.note("status")
        return 128 - status if status > 128 else status  # the shell's 128 + signal

    def tty(self):
        return self._tmux("display-message", "-t", "t", "-p", "#{pane_tty}").stdout.strip()

    def wait_keys_read(self, timeout=20.0):
        """Waits until the program has read every key sent so far (a chord it takes at its next
        Break poll, say, before the keys that follow it)."""
        tty = self.tty()
        wait_until(lambda: tty_input_pending(tty) == 0, timeout, "the keys to be read")

    def keyboard_taken(self):
        """Whether a program has the terminal in its raw mode (no line editing, no signal keys,
        CR left as it is), as archex and archex-batch keep it while no outside program runs."""
        modes = subprocess.run(["stty", "-F", self.tty(), "-a"], capture_output=True,
                               text=True).stdout.split()
        return "-icanon" in modes and "-isig" in modes and "-icrnl" in modes

    def wait_for(self, predicate, timeout=20.0, what="the screen"):
        """Waits until predicate(screen) holds; fails the test with the last screen otherwise."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = self.screen()
            if predicate(last):
                return last
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}; screen was:\n{last.text()}")

    def wait_text(self, needle, timeout=20.0):
        return self.wait_for(lambda s: needle in s, timeout, repr(needle))

    def wait_exit(self, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.dead():
                return self.exit_status()
            time.sleep(0.05)
        raise AssertionError("the program did not end; screen was:\n" + self.screen().text())

    def close(self):
        if self.started:
            self._tmux("kill-server", check=False)
            self.started = False
            # tmux leaves its socket file behind when its server is killed.
            if self.socket_path and os.path.exists(self.socket_path):
                os.remove(self.socket_path)
        if self.keeper_dir:
            shutil.rmtree(self.keeper_dir, ignore_errors=True)
            self.keeper_dir = None


def tty_input_pending(tty_path):
    """How many bytes typed at the terminal no program has read yet."""
    fd = os.open(tty_path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]
    finally:
        os.close(fd)


def sanitizer_env(folder):
    """The settings under which every program of a sanitizer build logs its reports into folder
    (the options already set kept)."""
    asan = os.environ.get("ASAN_OPTIONS", "detect_leaks=1")
    ubsan = os.environ.get("UBSAN_OPTIONS", "print_stacktrace=1")
    return {"ASAN_OPTIONS": f"{asan}:log_path={folder}/asan",
            "UBSAN_OPTIONS": f"{ubsan}:log_path={folder}/ubsan"}


def sanitizer_reports(folder):
    """(the names of the report files in folder, their text)."""
    logs = os.listdir(folder)
    text = ""
    for n in logs:
        with open(os.path.join(folder, n), errors="replace") as f:
            text += f.read()
    return logs, text


def shquote(s):
    return "'" + str(s).replace("'", "'\\''") + "'"


class E2ETest(unittest.TestCase):
    """A test with a fresh drive C: folder and a tmux window, both removed afterwards."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="archex-e2e-")
        self.drive_c = os.path.join(self.root, "c")
        os.makedirs(self.drive_c)
        self.exit_file = os.path.join(self.root, "exit-dir")
        self.tmux = Tmux()

    def tearDown(self):
        self.tmux.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def env(self, **extra):
        # The summary on standard error is for the tests that look at it.
        env = {"ARCHEX_DRIVES": f"C={self.drive_c}", "ARCHEX_EXIT_DIR_FILE": self.exit_file,
               "ARCHEX_SPEAKER": "none", "ARCHEX_SUMMARY": "off"}
        env.update(extra)
        return env

    def run_program(self, name, *args, **env):
        self.tmux.start([program(name), *args], env=self.env(**env), cwd=self.drive_c)

    def exit_dir(self):
        with open(self.exit_file) as f:
            return f.read().strip()


# --- Helpers for the end-to-end tests of archex and archex-batch ---------------------------------

GOLDEN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "golden")


def tmux_command(tmux, *args):
    """Runs one tmux command against the test's own server and gives its standard output."""
    return tmux._tmux(*args).stdout


def bells_in(path):
    """The BEL bytes in a pane's output kept by pipe-pane at path, leaving out those that end a
    title sequence."""
    with open(path, "rb") as f:
        return re.sub(rb"\x1b\][^\x07]*\x07", b"", f.read()).count(b"\x07")


def cursor(tmux):
    """The cursor's 1-based row and column and whether it is shown."""
    out = tmux_command(tmux, "display-message", "-t", "t", "-p",
                       "#{cursor_y} #{cursor_x} #{cursor_flag}").split()
    return int(out[0]) + 1, int(out[1]) + 1, out[2] == "1"


def readable_capture(tmux):
    """The pane with its colours (capture-pane -e), escape bytes written as ^[ so that a golden
    file can be read and reviewed as text."""
    return tmux_command(tmux, "capture-pane", "-t", "t", "-p", "-e").replace("\x1b", "^[")


def before_program_lines(rows):
    """The rows above the first line the program writes on standard error once it has handed the
    terminal back ("archex: ..."): the screen as the run left it."""
    for i, r in enumerate(rows):
        if r.startswith(("archex: ", "archex-batch: ")):
            return rows[:i]
    return rows


def wait_until(condition, timeout=20.0, what="the condition"):
    """Polls condition() until it holds; fails with what otherwise."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class ProgramTest(E2ETest):
    """An E2ETest with the helpers that tests of archex and archex-batch share: shell commands in
    the window, stand-in interpreters on drive C:, goldens and file contents."""

    def run_shell(self, command, **env):
        """Runs command through sh -c in the window, started in the folder of drive C:."""
        self.tmux.start(["/bin/sh", "-c", command], env=self.env(**env), cwd=self.drive_c)

    def new_window(self):
        """Ends the window's program; the next program gets a tmux server of its own."""
        self.tmux.close()
        self.tmux = Tmux()

    def fresh_run(self):
        """A new window and an empty drive C: for the next case of a table."""
        self.new_window()
        shutil.rmtree(self.drive_c)
        os.makedirs(self.drive_c)
        if os.path.exists(self.exit_file):
            os.remove(self.exit_file)

    def host(self, *parts):
        """The host path of a name on drive C:."""
        return os.path.join(self.drive_c, *parts)

    def write_script(self, name, body):
        """Puts an executable shell script on drive C:, where an interpreter path can name it."""
        path = self.host(name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
        return path

    def logging_interpreter(self, name="LOG.COM", after_first_unzip=None):
        """Puts a stand-in interpreter on drive C: that appends the command tail it was given to a
        log and runs the real interpreter with the same argument and environment. Without
        after_first_unzip it becomes the real interpreter (exec); with it, it runs the real one
        and then that shell text, after the first archive's unzip command only (the one in lower
        case). It never reads standard input. Gives the log's host path."""
        log = os.path.join(self.root, "commands.log")
        if os.path.exists(log):
            os.remove(log)
        real = shquote(os.path.join(BUILD_DIR, "zdrive", "COMMAND.COM"))
        body = f"printf '%s\\n' \"$1\" >> {shquote(log)}\n"
        if after_first_unzip is None:
            body += f"exec {real} \"$@\"\n"
        else:
            body += (f"{real} \"$@\"\n"
                     "status=$?\n"
                     "case \"$1\" in\n"
                     f"  '/C pkunzip '*)\n{after_first_unzip}\n    ;;\n"
                     "esac\n"
                     "exit $status\n")
        self.write_script(name, body)
        return log

    def read_lines(self, path):
        with open(path) as f:
            return f.read().splitlines()

    def read_bytes(self, path):
        with open(path, "rb") as f:
            return f.read()

    def assert_golden(self, name, text):
        """Compares text with tests/golden/<name>; ARCHEX_UPDATE_GOLDEN=1 rewrites the file."""
        path = os.path.join(GOLDEN_DIR, name)
        if os.environ.get("ARCHEX_UPDATE_GOLDEN") == "1":
            with open(path, "w") as f:
                f.write(text)
        with open(path) as f:
            self.assertEqual(text, f.read(), f"screen differs from golden {name}")

    def wait_golden(self, name, timeout=20.0):
        """Waits until the pane with its colours (readable_capture) is tests/golden/<name>: the
        program may still be drawing when the text the test waited for shows. Fails with the
        last capture. With ARCHEX_UPDATE_GOLDEN=1 the capture is written once it no longer
        changes."""
        if os.environ.get("ARCHEX_UPDATE_GOLDEN") == "1":
            last = None
            while True:
                capture = readable_capture(self.tmux)
                if capture == last:
                    break
                last = capture
                time.sleep(0.5)
            self.assert_golden(name, capture)
            return
        with open(os.path.join(GOLDEN_DIR, name)) as f:
            golden = f.read()
        deadline = time.monotonic() + timeout
        capture = readable_capture(self.tmux)
        while capture != golden and time.monotonic() < deadline:
            time.sleep(0.05)
            capture = readable_capture(self.tmux)
        self.assertEqual(capture, golden, f"screen differs from golden {name}")

    def cut_pause_short(self, key="x"):
        """Presses key (a tmux key name) again and again until the program ends (a key typed
        before an alert's pause began does not end it); gives the seconds from the first key to
        the end."""
        start = time.monotonic()
        deadline = start + 20
        while not self.tmux.ended():
            self.assertLess(time.monotonic(), deadline, "the program did not end")
            self.tmux.keys(key)
            time.sleep(0.1)
        return time.monotonic() - start

    def wait_screen_cleared(self):
        """Waits for the program to end and checks that it left the screen blank, but for what
        it says on standard error after the run (the host's reason, from a row of its own on)."""
        self.assertEqual(self.tmux.wait_exit(), 0)
        screen = self.tmux.screen()
        self.assertEqual([r for r in before_program_lines(screen.rows) if r.strip()], [],
                         screen.text())
