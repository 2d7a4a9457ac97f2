"""End-to-end tests of the terminal in the situations a Linux user makes: Break however it is
made (kill -INT, the Ctrl+Alt+C chord, Ctrl-C) whatever standard input is, keys typed ahead,
no controlling terminal, signals, a window resized or too small, the keys of other terminals, the
terminal's own bell and the cursor report. In tmux as a user would, and over a pseudo-terminal of
the test's own where the bytes themselves count."""

import fcntl
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

PROMPT = "...Type [ END ] to Quit..."
KEY_WAIT = "Hit any key to return to system"
EMPTY_DIR = "WITH NO .ZIP FILES."


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def pids_of(path, below):
    """The pids of the processes below the process below that run the executable at path."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{name}/exe") != path:
                continue
        except OSError:
            continue
        p = int(name)
        while p > 1 and p != below:
            p = parent_of(p)
        if p == below:
            found.append(int(name))
    return found


def wait_gone(pid, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except OSError:
            return True
        time.sleep(0.05)
    return False


class TerminalTest(harness.ProgramTest):

    def setUp(self):
        super().setUp()
        self.archex = harness.program("archex")
        self.batch = harness.program("archex-batch")
        self.after = os.path.join(self.root, "after")

    def shell(self, command, **env):
        """Runs command in the window through sh, then notes the shell's terminal modes."""
        tail = (f"; echo $? > {harness.shquote(self.after)}.status; "
                f"stty -a > {harness.shquote(self.after)}.tmp; "
                f"mv {harness.shquote(self.after)}.tmp {harness.shquote(self.after)}; sleep 30")
        self.run_shell(command + tail, **env)

    def program_pid(self, path=None):
        pane = self.tmux.pid()
        found = []
        harness.wait_until(lambda: found.extend(pids_of(path or self.archex, pane)) or found,
                           what="the program to start")
        return found[0]

    def after_run(self, timeout=20.0):
        """The exit status the shell saw, and its terminal modes, once the program has ended."""
        harness.wait_until(lambda: os.path.exists(self.after), timeout=timeout,
                           what="the program to end:\n" + self.tmux.screen().text())
        with open(self.after + ".status") as f:
            status = int(f.read())
        with open(self.after) as f:
            return status, f.read().split()

    def assert_given_back(self, modes):
        for mode in ("icanon", "echo", "isig", "icrnl"):
            self.assertIn(mode, modes)
        harness.wait_until(lambda: harness.cursor(self.tmux)[2], what="the cursor shown after "
                           "the program")

    def hex(self, *byte_values):
        self.tmux._tmux("send-keys", "-t", "t", "-H", *[f"{b:02x}" for b in byte_values])

    def next_case(self):
        self.fresh_run()
        for p in (self.after, self.after + ".status"):
            if os.path.exists(p):
                os.remove(p)

    # --- Break -----------------------------------------------------------------------------------

    def test_break_while_standard_input_waits_on_a_pipe(self):
        feeds = {"sleep": "sleep 20 | ", "tail -f": "tail -f /dev/null | "}
        breaks = {
            "kill -INT": lambda pid: os.kill(pid, signal.SIGINT),
            "Ctrl+Alt+C": lambda pid: self.hex(0x1B, 0x03),
            "Ctrl-C": lambda pid: self.tmux.keys("C-c"),
        }
        for program in (self.archex, self.batch):
            for feed_name, feed in feeds.items():
                for how, make_break in breaks.items():
                    with self.subTest(program=os.path.basename(program), stdin=feed_name,
                                      made_by=how):
                        self.next_case()
                        self.run_shell(f"{feed}{harness.shquote(program)}; echo ENDED; sleep 30")
                        self.tmux.wait_text(PROMPT)
                        pid = self.program_pid(program)
                        harness.wait_until(self.tmux.keyboard_taken, what="the keyboard")
                        started = time.monotonic()
                        make_break(pid)
                        screen = self.tmux.wait_text("*Break*", timeout=3)
                        self.assertLess(time.monotonic() - started, 2.0)
                        # Standard input is not the console: no key wait, the program ends.
                        self.assertNotIn(KEY_WAIT, screen)
                        self.assertTrue(wait_gone(pid, 3), "the program runs on after *Break*")

    def test_kill_int_ends_an_alert_pause_as_the_chord_does(self):
        os.makedirs(self.host("KEEP"))
        for how in ("kill -INT", "Ctrl+Alt+C"):
            with self.subTest(made_by=how):
                self.next_case()
                os.makedirs(self.host("KEEP"))
                raw = os.path.join(self.root, f"raw{len(how)}")
                go = os.path.join(self.root, f"go{len(how)}")
                # The program starts once the pane's output is being kept, so that the bell of
                # the first tone is seen: it rings in the step that pauses. A Break before that
                # step is a Break of the run, not the end of the pause.
                self.shell(f"while [ ! -e {harness.shquote(go)} ]; do sleep 0.05; done; "
                           f"{harness.shquote(self.archex)} 'C:\\KEEP'")
                self.tmux._tmux("pipe-pane", "-t", "t", "-o", f"cat >> {harness.shquote(raw)}")
                open(go, "w").close()
                self.tmux.wait_text(EMPTY_DIR)
                pid = self.program_pid()
                harness.wait_until(self.tmux.keyboard_taken, what="the keyboard")
                harness.wait_until(lambda: harness.bells_in(raw) >= 1,
                                   what="the alert's first tone")
                self.tmux._tmux("pipe-pane", "-t", "t", check=False)
                started = time.monotonic()
                if how == "kill -INT":
                    os.kill(pid, signal.SIGINT)
                else:
                    self.hex(0x1B, 0x03)
                status, modes = self.after_run()
                # The pause of five seconds ends at once; the alert's own end follows.
                self.assertLess(time.monotonic() - started, 2.0)
                self.assertEqual(status, 0)
                self.assert_given_back(modes)

    def test_kill_int_while_an_outside_program_runs(self):
        os.makedirs(self.host("T"))
        harness.make_zip(self.host("T", "FOO.ZIP"), {"A.TXT": b"a"})
        harness.make_zip(self.host("T", "BAR.ZIP"), {"B.TXT": b"b"})
        log = os.path.join(self.root, "commands.log")
        marker = os.path.join(self.root, "holding")
        real = harness.shquote(os.path.join(harness.BUILD_DIR, "zdrive", "COMMAND.COM"))
        # The stand-in interpreter runs a program of its own below it for the first unzip, and
        # survives a SIGINT itself (as the real one does): the Break must reach the program.
        self.write_script("LOG.COM", f"""trap 'echo interpreter-interrupted >> {log}' INT
printf '%s\\n' "$1" >> {log}
case "$1" in
  '/C pkunzip '*)
    if [ ! -e {marker} ]; then touch {marker}; sleep 30; echo "held $?" >> {log}; exit 0; fi;;
esac
exec {real} "$@"
""")
        self.run_program("archex", "C:\\T", COMSPEC="C:\\LOG.COM")
        pid = self.program_pid()
        # The program below the interpreter is running: the SIGINT must find it, not the
        # interpreter's trap before it.
        sleep = os.path.realpath(shutil.which("sleep"))
        harness.wait_until(lambda: os.path.exists(marker) and pids_of(sleep, pid),
                           what="the interpreter to hold")
        os.kill(pid, signal.SIGINT)
        # The child is interrupted at once, and the run ends at the next step with *Break*.
        screen = self.tmux.wait_text(KEY_WAIT, timeout=5)
        self.assertIn("*Break*", screen)
        lines = self.read_lines(log)
        self.assertIn("held 130", lines)  # the program below the interpreter got the SIGINT
        self.assertFalse([c for c in lines if c.startswith("/C SCAN")], lines)
        self.tmux.keys("Enter")
        self.assertEqual(self.tmux.wait_exit(), 0)

    # --- Keys typed ahead ------------------------------------------------------------------------

    def test_keys_typed_ahead_reach_the_shell(self):
        marker = os.path.join(self.root, "unzipping")
        real = harness.shquote(os.path.join(harness.BUILD_DIR, "zdrive", "COMMAND.COM"))
        read_back = "; read line; echo \"GOT[$line]\""
        cases = [
            # (case, argument, what shows the moment, keys typed then, what the shell reads)
            ("after END at the prompt", "", PROMPT, "end\recho X\r", "GOT[echo X]"),
            ("after an alert", "'C:\\KEEP'", EMPTY_DIR, "xecho Y\r", "GOT[xecho Y]"),
            ("typed while an outside program runs", "'C:\\T'", None, "echo Z\r", "GOT[echo Z]"),
        ]
        for case, args, ready, keys, want in cases:
            with self.subTest(case=case):
                self.next_case()
                os.makedirs(self.host("KEEP"))
                os.makedirs(self.host("T"))
                harness.make_zip(self.host("T", "FOO.ZIP"), {"A.TXT": b"a"})
                self.write_script("SLOW.COM", f"""case "$1" in
  '/C pkunzip '*) touch {marker}; sleep 1;;
esac
exec {real} "$@"
""")
                if os.path.exists(marker):
                    os.remove(marker)
                self.shell(f"{harness.shquote(self.archex)} {args}{read_back}",
                           COMSPEC="C:\\SLOW.COM")
                if ready:
                    self.tmux.wait_text(ready)
                else:
                    harness.wait_until(lambda: os.path.exists(marker), what="the unzip")
                self.tmux.type(keys)
                self.tmux.wait_text(want)
                status, modes = self.after_run()
                self.assert_given_back(modes)

    # --- No controlling terminal -----------------------------------------------------------------

    def test_without_a_controlling_terminal(self):
        cases = [
            ("prompt and END", "", PROMPT, "end\r", None),
            ("fatal report and the key wait", "'C:\\T'", KEY_WAIT, "x", "File not found in line 2"),
        ]
        for case, args, shows, keys, report in cases:
            with self.subTest(case=case):
                self.next_case()
                self.write_script("NONE.COM", "exit 0\n")  # writes no listing: a fatal error
                self.shell(f"setsid -w {harness.shquote(self.archex)} {args}",
                           COMSPEC="C:\\NONE.COM")
                screen = self.tmux.wait_text(shows, timeout=5)
                if report:
                    self.assertIn(report, screen)
                    # The keys typed before the key wait's flush are discarded: typed until the
                    # program ends.
                    deadline = time.monotonic() + 20
                    while not os.path.exists(self.after + ".status"):
                        self.assertLess(time.monotonic(), deadline, "the program did not end")
                        self.tmux.type(keys)
                        time.sleep(0.1)
                else:
                    self.tmux.type(keys)
                status, modes = self.after_run()
                self.assertEqual(status, 0)
                self.assert_given_back(modes)

    # --- Signals ---------------------------------------------------------------------------------

    def test_every_ending_signal_gives_the_terminal_back(self):
        for sig in (signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU,
                    signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGPIPE,
                    signal.SIGVTALRM, signal.SIGPROF, signal.SIGRTMIN + 2):
            with self.subTest(signal=sig):
                self.next_case()
                self.shell(f"ulimit -c 0; {harness.shquote(self.archex)}")
                self.tmux.wait_text(PROMPT)
                pid = self.program_pid()
                os.kill(pid, sig)
                status, modes = self.after_run()
                self.assertEqual(status, 128 + sig, "not ended by the same signal")
                self.assert_given_back(modes)

    # --- Resize ----------------------------------------------------------------------------------

    def test_resize_repaints_at_once_and_a_small_window_is_told_on_the_title(self):
        self.run_program("archex")
        full = self.tmux.wait_text(PROMPT)
        self.tmux._tmux("resize-window", "-t", "t", "-x", "80", "-y", "18")
        harness.wait_until(lambda: "80x18" in harness.tmux_command(
            self.tmux, "display-message", "-t", "t", "-p", "#{pane_title}"),
            what="the title to tell of the small window")
        self.tmux._tmux("resize-window", "-t", "t", "-x", "80", "-y", "25")
        # No key in between: the whole screen comes back, the key label line's row included.
        screen = self.tmux.wait_for(lambda s: s.rows == full.rows, timeout=5,
                                    what="the whole screen again")
        self.assertIn(PROMPT, screen)
        harness.wait_until(lambda: "80x18" not in harness.tmux_command(
            self.tmux, "display-message", "-t", "t", "-p", "#{pane_title}"),
            what="the title to be put back")
        self.tmux.type("end\r")
        self.assertEqual(self.tmux.wait_exit(), 0)

    # --- Names ------------------------------------------------------------------------------------

    def test_a_directory_outside_ascii_typed_or_given_as_the_argument(self):
        for how in ("argument", "typed"):
            with self.subTest(given=how):
                self.next_case()
                os.makedirs(self.host("\u00c4RGER"))
                harness.make_zip(self.host("\u00c4RGER", "A.ZIP"), {"F.TXT": b"x"})
                if how == "argument":
                    self.run_program("archex", "C:\\\u00c4RGER")
                else:
                    self.run_program("archex")
                    self.tmux.wait_text(PROMPT)
                    self.tmux.type("C:\\\u00c4RGER\r")
                self.assertEqual(self.tmux.wait_exit(), 0)
                unpacked = os.listdir(self.host("\u00c4RGER", "A"))
                self.assertIn("F.TXT", unpacked)
                self.assertIn("ARX.RPT", unpacked)
                self.assertEqual(self.exit_dir(), self.host("\u00c4RGER"))

    # --- Keys of other terminals -----------------------------------------------------------------

    def test_keys_of_other_terminals_edit_the_line(self):
        cases = [
            # (terminal and key, bytes, the line typed as "abc def" then that key then "X")
            ("rxvt Ctrl-Left", b"\x1bOd", "abc Xef"),
            ("rxvt Ctrl-Right", b"\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1bOc", "abc Xef"),
            ("rxvt Ctrl-End", b"\x1b[D\x1b[D\x1b[8^", "abc dX"),
            ("rxvt Home", b"\x1b[7~", "Xbc def"),
            ("rxvt End", b"\x1b[D\x1b[8~", "abc defX"),
            ("xterm Ctrl-Left", b"\x1b[1;5D", "abc Xef"),
            ("VTE Home (SS3)", b"\x1bOH", "Xbc def"),
            ("Linux console Home", b"\x1b[1~", "Xbc def"),
            ("screen and tmux End", b"\x1b[D\x1b[4~", "abc defX"),
            ("rxvt Shift-Up is refused", b"\x1b[a", "abc defX"),
            ("rxvt Ctrl-Home is refused", b"\x1b[7^", "abc defX"),
        ]
        for label, sequence, want in cases:
            with self.subTest(key=label):
                self.new_window()
                self.tmux.start([harness.program("console_demo")], env=self.env(),
                                cwd=self.root)
                self.tmux.wait_text(PROMPT)
                self.tmux.type("abc def")
                self.hex(*sequence)
                self.tmux.type("X")
                self.tmux.keys("Enter")
                self.tmux.wait_text(f"You typed [{want}]")


    def test_a_chord_typed_while_an_outside_program_runs_is_taken_whole(self):
        # Ctrl+Alt+S is ESC and Ctrl-S: neither half may stop the child's output or reach the
        # shell; the Pause is the program's, and holds the run at the next step.
        marker = os.path.join(self.root, "unzipping")
        real = harness.shquote(os.path.join(harness.BUILD_DIR, "zdrive", "COMMAND.COM"))
        self.write_script("SLOW.COM", f"""case "$1" in
  '/C pkunzip '*) touch {marker}; sleep 1; echo unzipped;;
esac
exec {real} "$@"
""")
        os.makedirs(self.host("T"))
        harness.make_zip(self.host("T", "FOO.ZIP"), {"A.TXT": b"a"})
        report = self.host("T", "FOO", "ARX.RPT")
        self.shell(f"{harness.shquote(self.archex)} 'C:\\T'; read line; echo \"GOT[$line]\"",
                   COMSPEC="C:\\SLOW.COM")
        harness.wait_until(lambda: os.path.exists(marker), what="the unzip")
        self.hex(0x1B, 0x13)
        # The unzip is over once the program has the keyboard back, and it has read the chord.
        tty = self.tmux.tty()
        harness.wait_until(lambda: self.tmux.keyboard_taken() and
                           harness.tty_input_pending(tty) == 0, what="the end of the unzip")
        time.sleep(1.0)  # held at the start of the scan step: nothing more runs meanwhile
        self.assertFalse(os.path.exists(report), "the run went on past the Pause")
        self.hex(0x1B, 0x13)
        harness.wait_until(lambda: os.path.exists(report), what="the run to go on")
        self.tmux.type("echo Z\r")
        self.tmux.wait_text("GOT[echo Z]")
        status, modes = self.after_run()
        self.assert_given_back(modes)
        self.assertIn("ixon", modes)


# --- Over a pseudo-terminal of the test's own --------------------------------------------------

class PtyProgram:
    """A program on a pseudo-terminal of 80x25 that is its controlling terminal. A reader thread
    keeps what it writes and answers cursor reports (CSI 6n) after answer_delay seconds, or
    never when answer_delay is None."""

    def __init__(self, argv, env, cwd, answer_delay=0.0):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, b"\x19\x00\x50\x00\x00\x00\x00\x00")
        self.output = bytearray()
        self.questions = 0
        self.answer_delay = answer_delay
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                                     cwd=cwd, start_new_session=True,
                                     preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        self.tty = os.ttyname(slave)
        os.close(slave)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                r, _, _ = select.select([self.master], [], [], 0.05)
                if not r:
                    if self.proc.poll() is not None:
                        return
                    continue
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.output += data
                asked = data.count(b"\x1b[6n")
                self.questions += asked
            for _ in range(asked):
                if self.answer_delay is not None:
                    threading.Timer(self.answer_delay, self._answer).start()

    def _answer(self):
        try:
            os.write(self.master, b"\x1b[10;1R")
        except OSError:
            pass

    def type(self, data):
        os.write(self.master, data)

    def wait_keys_read(self):
        """Waits until the program has read everything typed so far."""
        harness.wait_until(lambda: harness.tty_input_pending(self.tty) == 0,
                           what="the keys to be read")

    def type_until_end(self, data, timeout=20.0):
        """Types data again and again until the program ends: at the key wait, what is typed
        before its flush is discarded."""
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None:
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end")
            try:
                os.write(self.master, data)
            except OSError:
                return
            time.sleep(0.1)

    def text(self):
        with self.lock:
            return bytes(self.output)

    def wait_for(self, needle, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if needle in self.text():
                return
            time.sleep(0.02)
        raise AssertionError(f"{needle!r} never came; output: {self.text()[-400:]!r}")

    def wait(self, timeout=30.0):
        try:
            return self.proc.wait(timeout)
        finally:
            self.thread.join(2)
            os.close(self.master)


class PtyTest(harness.ProgramTest):

    def setUp(self):
        super().setUp()
        self.started = []

    def tearDown(self):
        for p in self.started:  # what a failed case left running
            if p.proc.poll() is None:
                os.killpg(p.proc.pid, signal.SIGKILL)
                p.proc.wait()
        super().tearDown()

    def spawn(self, *args, **kwargs):
        p = PtyProgram(*args, **kwargs)
        self.started.append(p)
        return p

    def pty_env(self, **extra):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm-256color",
               "LANG": "C.UTF-8", **self.env(**extra)}
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if key in os.environ:
                env[key] = os.environ[key]
        return env

    def test_refused_keys_ring_the_terminals_bell_without_a_speaker(self):
        p = self.spawn([harness.program("archex")], self.pty_env(), self.drive_c)
        p.wait_for(PROMPT.encode())
        before = p.text().count(b"\x07")
        started = time.monotonic()
        for _ in range(4):
            p.type(b"\x1b[a")  # rxvt's Shift-Up: refused
        p.type(b"end\r")
        self.assertEqual(p.wait(), 0)
        self.assertEqual(p.text().count(b"\x07") - before, 4)
        self.assertLess(time.monotonic() - started, 1.5)  # no half-second beep for each

    def test_the_cursor_is_asked_only_when_the_console_writes_at_it(self):
        os.makedirs(self.host("T"))
        for i in range(4):
            harness.make_zip(self.host("T", f"A{i}.ZIP"), {"F.TXT": b"x"})
        # A whole run over four archives, on a terminal that answers after 20 ms: the screen is
        # cleared before anything is written at the cursor, so nothing is asked.
        p = self.spawn([harness.program("archex"), "C:\\T"], self.pty_env(), self.drive_c,
                       answer_delay=0.02)
        self.assertEqual(p.wait(), 0)
        self.assertEqual(p.questions, 0)
        self.assertEqual(len([d for d in os.listdir(self.host("T")) if "." not in d]), 4)

    def test_break_after_a_child_is_written_where_the_terminal_says(self):
        marker = os.path.join(self.root, "listed")
        real = harness.shquote(os.path.join(harness.BUILD_DIR, "zdrive", "COMMAND.COM"))
        cases = [
            # (case, answer delay, questions, the longest wait for *Break*)
            ("a terminal that answers", 0.0, 1, 2.0),
            ("a terminal that never answers", None, 1, 2.0),
        ]
        for case, delay, questions, seconds in cases:
            with self.subTest(case=case):
                self.fresh_run()
                os.makedirs(self.host("T"))
                harness.make_zip(self.host("T", "A.ZIP"), {"F.TXT": b"x"})
                self.write_script("LOG.COM", f"""{real} "$@"; s=$?
case "$1" in '/C dir'*) touch {marker}; sleep 1;; esac
exit $s
""")
                if os.path.exists(marker):
                    os.remove(marker)
                p = self.spawn([harness.program("archex"), "C:\\T"],
                               self.pty_env(COMSPEC="C:\\LOG.COM"), self.drive_c,
                               answer_delay=delay)
                harness.wait_until(lambda: os.path.exists(marker), what="the listing")
                started = time.monotonic()
                os.kill(p.proc.pid, signal.SIGINT)  # the run ends at the next step
                p.wait_for(KEY_WAIT.encode())
                self.assertLess(time.monotonic() - started, seconds)
                self.assertIn(b"*Break*", p.text())
                self.assertEqual(p.questions, questions)
                p.type_until_end(b"x")
                self.assertEqual(p.wait(), 0)

    def test_the_chords_in_every_form_of_alt(self):
        # ESC before the key (most terminals, xterm with metaSendsEscape), and stock xterm's
        # eighth bit, UTF-8 encoded in a UTF-8 locale or as the bare byte.
        forms = {
            "ESC prefix": lambda c: b"\x1b" + bytes([c]),
            "xterm 8-bit, UTF-8": lambda c: bytes([0xC2, 0x80 | c]),
            "xterm 8-bit": lambda c: bytes([0x80 | c]),
        }
        printer = os.path.join(self.root, "printer")
        for form, chord in forms.items():
            with self.subTest(form=form, chord="Ctrl+Alt+C"):
                p = self.spawn([harness.program("archex")], self.pty_env(), self.drive_c)
                p.wait_for(PROMPT.encode())
                p.type(chord(0x03))
                p.wait_for(KEY_WAIT.encode())
                self.assertIn(b"*Break*", p.text())
                p.type_until_end(b"x")
                self.assertEqual(p.wait(), 0)
            with self.subTest(form=form, chord="Ctrl+Alt+S"):
                p = self.spawn([harness.program("archex")], self.pty_env(), self.drive_c)
                p.wait_for(PROMPT.encode())
                p.type(chord(0x13) + b"end\r")
                p.wait_keys_read()
                time.sleep(1.0)  # paused: the program does not end meanwhile
                self.assertIsNone(p.proc.poll(), "END was taken while paused")
                p.type(chord(0x13))
                self.assertEqual(p.wait(), 0)
            with self.subTest(form=form, chord="Ctrl+Alt+P"):
                if os.path.exists(printer):
                    os.remove(printer)
                p = self.spawn([harness.program("archex")],
                               self.pty_env(ARCHEX_PRINTER=printer), self.drive_c)
                p.wait_for(PROMPT.encode())
                p.type(chord(0x10))
                p.wait_keys_read()  # taken at the next Break poll, before the keys that follow
                p.type(b"end\r")
                self.assertEqual(p.wait(), 0)
                with open(printer, "rb") as f:
                    self.assertIn(b"end\r\n", f.read())


if __name__ == "__main__":
    unittest.main()
