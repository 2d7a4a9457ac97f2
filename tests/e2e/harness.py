"""Helpers for end-to-end tests: run a built program in tmux as a user would, type into it with
send-keys, read the screen with capture-pane, and build the ZIP archives it works on."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import uuid
import zipfile

BUILD_DIR = os.environ.get("ARCHEX_BUILD_DIR") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build")
BUILD_DIR = os.path.abspath(BUILD_DIR)

# The standard 68-byte antivirus test file.
EICAR = (b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*")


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


class Tmux:
    """A program running in its own tmux server and 80x25 window."""

    def __init__(self, width=80, height=25):
        self.socket = "archex-e2e-" + uuid.uuid4().hex[:8]
        self.width = width
        self.height = height
        self.started = False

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
        exports = " ".join(f"{k}={shquote(v)}" for k, v in full_env.items())
        command = f"cd {shquote(cwd or os.getcwd())} && exec env -i {exports} " + " ".join(
            shquote(a) for a in argv)
        # The options are set in the same command sequence that starts the server, before the
        # program runs: a program that ends at once still leaves its pane and exit status, and
        # the dead pane shows no notice of its own on the captured screen.
        self._tmux("-f", "/dev/null", "set-option", "-g", "remain-on-exit", "on", ";",
                   "set-option", "-g", "remain-on-exit-format", "", ";",
                   "set-option", "-g", "status", "off", ";",
                   "new-session", "-d", "-s", "t", "-x", str(self.width), "-y", str(self.height),
                   command)
        self.socket_path = self._tmux("display-message", "-p", "#{socket_path}").stdout.strip()
        self.started = True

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

    def dead(self):
        # tmux can see the terminal close before it has collected the exit status, and tmux 3.3
        # now and then misses the child's end altogether, leaving it a zombie: a job of its own
        # (run-shell) makes it collect every ended child. The pane counts as dead once the status
        # (or the killing signal) is known.
        out = self._tmux("display-message", "-t", "t", "-p",
                         "#{pane_dead} #{pane_dead_status}#{pane_dead_signal}",
                         check=False).stdout.split()
        if out == ["1"]:
            self._tmux("run-shell", "true", check=False)
        return len(out) == 2 and out[0] == "1"

    def exit_status(self):
        """The exit code, or minus the number of the signal that killed the program."""
        # One of the two is empty: the status of a program that exited, or the killing signal.
        status, _, signal = self._tmux("display-message", "-t", "t", "-p",
                                       "#{pane_dead_status}|#{pane_dead_signal}"
                                       ).stdout.strip().partition("|")
        if signal:
            return -int(signal)
        return int(status) if status else None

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

    def cut_pause_short(self, key="x"):
        """Presses key (a tmux key name) again and again until the program ends (a key typed
        before an alert's pause began does not end it); gives the seconds from the first key to
        the end."""
        start = time.monotonic()
        deadline = start + 20
        while not self.tmux.dead():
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
