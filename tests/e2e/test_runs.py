#!/usr/bin/env python3
"""Runs side by side and the user's files, and a program that tells why: two runs started together
on one drive, a DL.TXT of the user's in the drive's root, standard output closed, the start-up
refusals on standard error with exit status 2, the host's reason behind an alert or a fatal
report, the window title and the summary on standard error, and the terminal's bell for the
alert tones where no speaker sounds."""

import json
import os
import shutil
import signal as signal_module
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

INVALID_DIR = "*   YOU HAVE ENTERED AN INVALID DIR   *"
PROMPT = "ENTER COMPLETE PATH OF DIRECTORY THAT HAS .ZIP FILES:"
NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def foreign_listing(host_path):
    return (f"C:\\DL.TXT ({host_path}) exists and is not a listing file that a run of archex or "
            "archex-batch left behind: a run writes the list of its archives there and deletes it "
            "at the end; move it away")


def run_objects(path):
    with open(path) as f:
        return [o for o in (json.loads(line) for line in f) if o.get("type") == "run"]


class RunsTest(harness.ProgramTest):

    def setUp(self):
        super().setUp()
        self.err = os.path.join(self.root, "stderr")
        self.status = os.path.join(self.root, "status")
        self.result = os.path.join(self.root, "result.jsonl")
        self.windows = []

    def tearDown(self):
        for t in self.windows:
            t.close()
        super().tearDown()

    def zips(self, folder, count, eicar=()):
        os.makedirs(self.host(folder), exist_ok=True)
        for i in range(count):
            name = f"A{i:03d}"
            member = harness.EICAR if name in eicar else b"data\r\n"
            harness.make_zip(self.host(folder, name + ".ZIP"), {name + ".COM": member})

    def fresh_run(self):
        super().fresh_run()
        for p in (self.err, self.status, self.result):
            if os.path.exists(p):
                os.remove(p)

    def shell_line(self, name, *args, redirect="", prefix=""):
        """The shell command that runs a program with its standard error in self.err and its exit
        status in self.status (the pane stays to be read)."""
        argv = " ".join(harness.shquote(a) for a in (harness.program(name), *args))
        return (f"{prefix}{argv} {redirect} 2>{harness.shquote(self.err)}; "
                f"echo $? > {harness.shquote(self.status)}")

    def wait_status(self, path=None, timeout=60):
        path = path or self.status
        def written():
            if not os.path.exists(path):
                return False
            with open(path) as f:
                return f.read().endswith("\n")
        harness.wait_until(written, timeout, "the program's exit status")
        with open(path) as f:
            return int(f.read())

    def stderr_lines(self, path=None):
        with open(path or self.err) as f:
            return f.read().splitlines()

    # --- Two runs on one drive ---------------------------------------------------------------

    def test_two_runs_started_together_on_one_drive(self):
        """archex on C:\\A and archex-batch on C:\\B, 50 archives each, started at once: one has
        the drive and examines all its archives; the other is refused before it touches
        anything, with exit status 2 and a line that says why."""
        for trial in range(2):
            with self.subTest(trial=trial):
                self.fresh_run()
                self.zips("A", 50, eicar=("A007",))
                self.zips("B", 50)
                runs = {}
                for name, folder in (("archex", "A"), ("archex-batch", "B")):
                    t = harness.Tmux()
                    self.windows.append(t)
                    err, status = self.host(f"../{folder}.err"), self.host(f"../{folder}.status")
                    for p in (err, status):
                        if os.path.exists(p):
                            os.remove(p)
                    argv = " ".join(harness.shquote(a)
                                    for a in (harness.program(name), "C:\\" + folder))
                    results = self.host(f"../{folder}.jsonl")
                    if os.path.exists(results):
                        os.remove(results)
                    t.start(["/bin/sh", "-c", f"{argv} 2>{harness.shquote(err)}; echo $? > "
                             f"{harness.shquote(status)}"],
                            env=self.env(ARCHEX_CLAMAV_DB="none",
                                         ARCHEX_RESULT_FILE=self.host(f"../{folder}.jsonl")),
                            cwd=self.drive_c)
                    runs[folder] = (name, err, status)
                outcomes = {f: (self.wait_status(s, timeout=240), self.stderr_lines(e))
                            for f, (_, e, s) in runs.items()}
                refused = [f for f, (st, _) in outcomes.items() if st == 2]
                self.assertEqual(len(refused), 1, outcomes)
                loser = refused[0]
                winner = "B" if loser == "A" else "A"
                name = runs[loser][0]
                self.assertEqual(outcomes[loser][1], [
                    f"{name}: drive C: ({self.drive_c}) is in use by another run of archex or "
                    "archex-batch, whose listing file C:\\DL.TXT this run would overwrite; start "
                    "it when that one has ended"])
                self.assertEqual(sorted(os.listdir(self.host(loser))),
                                 [f"A{i:03d}.ZIP" for i in range(50)])
                self.assertEqual(outcomes[winner], (0, []))
                [run] = run_objects(self.host(f"../{winner}.jsonl"))
                self.assertEqual((run["end"], run["archives"]), ("closing", 50))
                for i in range(50):
                    self.assertTrue(os.path.isdir(self.host(winner, f"A{i:03d}")), i)
                self.assertFalse(os.path.exists(self.host("DL.TXT")))
                for t in self.windows:
                    t.close()
                self.windows = []

    # --- The user's own DL.TXT ---------------------------------------------------------------

    def test_a_dl_txt_of_the_users_is_never_touched(self):
        mine = b"my own notes, not a listing\r\n"
        for spelling in ("dl.txt", "DL.TXT", "Dl.Txt"):
            for name in ("archex", "archex-batch"):
                with self.subTest(program=name, file=spelling):
                    self.fresh_run()
                    self.zips("ZIPS", 1)
                    with open(self.host(spelling), "wb") as f:
                        f.write(mine)
                    self.run_shell(self.shell_line(name, "C:\\ZIPS"))
                    self.assertEqual(self.wait_status(), 2)
                    self.assertEqual(self.stderr_lines(), [
                        f"{name}: " + foreign_listing(self.host(spelling))])
                    self.assertEqual(self.read_bytes(self.host(spelling)), mine)
                    self.assertEqual(sorted(os.listdir(self.host())), sorted([spelling, "ZIPS"]))
                    self.assertEqual(os.listdir(self.host("ZIPS")), ["A000.ZIP"])
                    # The screen was never taken.
                    self.assertEqual([r for r in self.tmux.screen().rows if r.strip()], [])

    def test_a_listing_file_left_by_an_earlier_run_is_taken_over(self):
        """A run ended by Break or killed leaves its DL.TXT; the next run on the drive knows it
        for that run's and goes ahead. Once the user has changed it, it is the user's."""
        cases = [
            # label, first program, how it ends, the user's change, second program, it starts
            ("Break", "archex", "INT", None, "archex-batch", True),
            ("kill -9", "archex-batch", "KILL", None, "archex", True),
            ("changed after a Break", "archex", "INT", b"my line\r\n", "archex", False),
        ]
        pid = os.path.join(self.root, "pid")
        held = os.path.join(self.root, "held")
        record = self.host(".archex-listing")
        for label, first, signal, change, second, starts in cases:
            with self.subTest(label):
                self.fresh_run()
                for p in (pid, held):
                    if os.path.exists(p):
                        os.remove(p)
                self.zips("ZIPS", 2)
                self.zips("MORE", 2, eicar=("A001",))
                self.logging_interpreter(after_first_unzip=f"    touch {harness.shquote(held)}; "
                                         "sleep 30")
                argv = " ".join(harness.shquote(a) for a in (harness.program(first), "C:\\ZIPS"))
                self.run_shell(f"echo $$ > {harness.shquote(pid)}; exec {argv}",
                               COMSPEC="C:\\LOG.COM")
                harness.wait_until(lambda: os.path.exists(held), 30, "the first unzip")
                with open(pid) as f:
                    os.kill(int(f.read()), getattr(signal_module, "SIG" + signal))
                if signal == "INT":  # Break: at the next step, after the interrupted child
                    self.tmux.wait_text("Hit any key to return to system")
                    self.tmux.keys("x")
                    self.assertEqual(self.tmux.wait_exit(), 0)
                else:
                    self.assertEqual(self.tmux.wait_exit(), -9)
                self.new_window()
                listing = self.read_bytes(self.host("DL.TXT"))
                self.assertIn(b"A000", listing)
                self.assertTrue(os.path.exists(record))
                if change:
                    with open(self.host("DL.TXT"), "ab") as f:
                        f.write(change)
                    listing += change
                self.run_shell(self.shell_line(second, "C:\\MORE"),
                               ARCHEX_RESULT_FILE=self.result, ARCHEX_CLAMAV_DB="none")
                if not starts:
                    self.assertEqual(self.wait_status(), 2)
                    self.assertEqual(self.stderr_lines(),
                                     [f"{second}: " + foreign_listing(self.host("DL.TXT"))])
                    self.assertEqual(self.read_bytes(self.host("DL.TXT")), listing)
                    self.assertEqual(sorted(os.listdir(self.host("MORE"))),
                                     ["A000.ZIP", "A001.ZIP"])
                    continue
                self.assertEqual(self.wait_status(), 0)
                self.assertEqual(self.stderr_lines(), [])
                [run] = run_objects(self.result)
                self.assertEqual((run["end"], run["archives"]), ("closing", 2))
                report = (self.host("MORE", "A001", "ARX.RPT") if second == "archex"
                          else self.host("MORE", "ARX.RPT"))
                self.assertIn(b"EICAR", self.read_bytes(report))
                # The run's own listing file and its record are gone with it.
                self.assertFalse(os.path.exists(self.host("DL.TXT")))
                self.assertFalse(os.path.exists(record))

    def test_a_dl_txt_made_while_the_prompt_waits_is_not_overwritten(self):
        self.zips("ZIPS", 1)
        self.run_shell(self.shell_line("archex"), ARCHEX_RESULT_FILE=self.result)
        self.tmux.wait_text(PROMPT)
        with open(self.host("dl.txt"), "wb") as f:
            f.write(b"mine\r\n")
        self.tmux.type("C:\\ZIPS\r")
        screen = self.tmux.wait_text("Hit any key to return to system")
        self.assertRegex(screen.text(), r"Permission denied in line 2 of module ARX2")
        self.tmux.keys("x")
        self.assertEqual(self.wait_status(), 0)  # the DOS run's own end
        self.assertEqual(self.read_bytes(self.host("dl.txt")), b"mine\r\n")
        self.assertEqual(os.listdir(self.host("ZIPS")), ["A000.ZIP"])
        reason = foreign_listing(self.host("dl.txt"))
        self.assertEqual(self.stderr_lines(), ["archex: " + reason])
        [run] = run_objects(self.result)
        self.assertEqual((run["end"], run["error"], run["reason"]["text"]), ("fatal", 70, reason))

    # --- Standard output closed ----------------------------------------------------------------

    def test_standard_output_closed(self):
        for name in ("archex", "archex-batch"):
            with self.subTest(program=name):
                self.fresh_run()
                self.zips("ZIPS", 3, eicar=("A001",))
                self.run_shell(self.shell_line(name, "C:\\ZIPS", redirect=">&-"),
                               ARCHEX_RESULT_FILE=self.result, ARCHEX_CLAMAV_DB="none")
                self.assertEqual(self.wait_status(), 0)
                [run] = run_objects(self.result)
                self.assertEqual((run["end"], run["archives"]), ("closing", 3))
                report = (self.host("ZIPS", "A001", "ARX.RPT") if name == "archex"
                          else self.host("ZIPS", "ARX.RPT"))
                self.assertIn(b"EICAR", self.read_bytes(report))
                os.remove(self.result)

    # --- The host's reason behind an alert or a fatal report -----------------------------------

    def readable_programs(self):
        """archex, archex-batch and drive Z: copied where nobody may read them (the build folder
        may lie below one only root may enter)."""
        folder = tempfile.mkdtemp(prefix="archex-progs-")
        self.addCleanup(shutil.rmtree, folder, True)
        for p in ("archex", "archex-batch"):
            shutil.copy2(harness.program(p), folder)
        shutil.copytree(os.path.join(harness.BUILD_DIR, "zdrive"), os.path.join(folder, "zdrive"))
        for parent, dirs, files in os.walk(folder):
            os.chmod(parent, 0o755)
            for f in files:
                os.chmod(os.path.join(parent, f), 0o755)
        return folder

    def test_the_hosts_reason_after_an_alert_or_a_fatal_report(self):
        programs = self.readable_programs() if os.geteuid() == 0 else None
        long_dir = "C:\\" + "L" * 38  # 41 characters: the batch scan command is 125 bytes
        cases = [
            # label, program, target, set-up, as nobody, what the screen shows, the line
            ("read-only target", "archex", "C:\\ZIPS", "ro-target", True, INVALID_DIR,
             "archex: mkdir C:\\ZIPS\\A000 ({c}/ZIPS/A000): Permission denied"),
            ("read-only drive root", "archex-batch", "C:\\ZIPS", "ro-root", True,
             "File not found in line 2",
             "archex-batch: the listing file C:\\DL.TXT ({c}/DL.TXT) could not be written: new "
             "files in C:\\ ({c}) are refused: Permission denied"),
            ("second run after a kill", "archex", "C:\\ZIPS", "made", False, INVALID_DIR,
             "archex: C:\\ZIPS\\A000 ({c}/ZIPS/A000) exists: a previous run made it; remove it "
             "to process A000.ZIP again"),
            ("a folder of the user's", "archex-batch", "C:\\ZIPS", "users", False, INVALID_DIR,
             "archex-batch: C:\\ZIPS\\A000 ({c}/ZIPS/A000) exists: the name is taken; move it "
             "away to process A000.ZIP"),
            ("no such target", "archex", "C:\\NONE", "", False, INVALID_DIR,
             "archex: chdir C:\\NONE ({c}/NONE): No such file or directory"),
            ("batch scan command too long", "archex-batch", long_dir, "long", False,
             "File not found in line 700",
             "archex-batch: the scan command is 125 bytes, over the 124 bytes a command line "
             f"may hold: the target directory may have at most 40 characters, {long_dir} has 41"),
        ]
        for label, name, target, setup, as_nobody, shown, line in cases:
            with self.subTest(label):
                if as_nobody and programs is None:
                    continue  # not root: the tree's own permissions are the user's
                self.fresh_run()
                folder = target[3:]
                if setup != "":
                    self.zips(folder, 1)
                if setup == "made":  # the first run was killed after SCAN wrote its report
                    os.makedirs(self.host(folder, "A000"))
                    open(self.host(folder, "A000", "ARX.RPT"), "w").close()
                if setup == "users":
                    os.makedirs(self.host(folder, "A000", "KEEP"))
                prefix = ""
                prog = harness.program(name)
                if as_nobody:
                    prefix = " ".join(NOBODY) + " "
                    os.chmod(self.root, 0o755)
                    os.chmod(self.host(), 0o777 if setup == "ro-target" else 0o755)
                    os.chmod(self.host(folder), 0o755 if setup == "ro-target" else 0o777)
                    prog = os.path.join(programs, name)
                    with open(self.result, "w"):
                        pass
                    os.chmod(self.result, 0o666)
                argv = " ".join(harness.shquote(a) for a in (prog, target))
                self.run_shell(f"{prefix}{argv} 2>{harness.shquote(self.err)}; echo $? > "
                               f"{harness.shquote(self.status)}",
                               ARCHEX_RESULT_FILE=self.result)
                try:
                    self.tmux.wait_text(shown)
                except AssertionError:
                    raise AssertionError(open(self.err).read())
                self.cut_pause_short()
                self.assertEqual(self.wait_status(), 0)
                want = line.format(c=self.drive_c)
                self.assertEqual(self.stderr_lines(), [want])
                [run] = run_objects(self.result)
                self.assertEqual(run["reason"]["text"], want[len(name) + 2:])
                os.remove(self.result)

    # --- Progress on the title, the summary on standard error ----------------------------------

    def pane_title(self):
        return harness.tmux_command(self.tmux, "display-message", "-t", "t", "-p",
                                    "#{pane_title}").strip()

    def test_the_title_shows_the_progress_and_the_summary_follows_the_run(self):
        self.tmux = harness.Tmux(width=200)  # the summary's lines unwrapped
        self.zips("ZIPS", 3, eicar=("A001",))
        release = harness.shquote(os.path.join(self.root, "release"))
        # The first archive's step holds until the test has seen its title.
        log = self.logging_interpreter(
            after_first_unzip=f"    i=0; while [ ! -e {release} ] && [ $i -lt 600 ]; do "
            "i=$((i+1)); sleep 0.05; done")
        archex = harness.shquote(harness.program("archex"))
        self.run_shell(f"printf '\\033]2;MINE\\007'; {archex} 'C:\\ZIPS'; echo END-OF-RUN; "
                       "sleep 60", COMSPEC="C:\\LOG.COM", ARCHEX_CLAMAV_DB="none",
                       ARCHEX_SUMMARY="auto")
        harness.wait_until(lambda: self.pane_title() == "ARCHEX 1/3 C:\\ZIPS\\A000.ZIP", 20,
                           "the progress title")
        open(os.path.join(self.root, "release"), "w").close()
        screen = self.tmux.wait_text("END-OF-RUN", timeout=60)
        self.assertTrue(os.path.exists(log))
        self.assertEqual(self.pane_title(), "MINE")
        rows = [r.rstrip() for r in screen.rows if r.strip()]
        # (Beyond the screen's 80 columns a child's text may stay: it is not the program's.)
        self.assertEqual(rows[:rows.index("END-OF-RUN") + 1], [
            "archex: C:\\ZIPS: 3 archives, 1 infected, 0 not fully examined, 2 examined with the "
            "test signatures only",
            f"archex: infected: C:\\ZIPS\\A001.ZIP (report {self.host('ZIPS', 'A001', 'ARX.RPT')})",
            "END-OF-RUN"])

    def test_the_summary_is_for_a_terminal_and_its_setting(self):
        cases = [  # setting, standard error to a file, summary wanted
            ({"ARCHEX_SUMMARY": "auto"}, True, False),
            ({"ARCHEX_SUMMARY": "on"}, True, True),
            ({"ARCHEX_SUMMARY": "off"}, False, False),
        ]
        for env, to_file, wanted in cases:
            with self.subTest(env=env, to_file=to_file):
                self.fresh_run()
                self.zips("ZIPS", 2)
                archex = harness.shquote(harness.program("archex-batch"))
                err = f"2>{harness.shquote(self.err)}" if to_file else ""
                self.run_shell(f"{archex} 'C:\\ZIPS' {err}; echo END-OF-RUN; sleep 60",
                               ARCHEX_CLAMAV_DB="none", **env)
                screen = self.tmux.wait_text("END-OF-RUN", timeout=60)
                said = self.stderr_lines() if to_file else [
                    r.rstrip() for r in screen.rows if r.strip() and "END-OF-RUN" not in r]
                self.assertEqual(said, ["archex-batch: C:\\ZIPS: 2 archives, 0 infected, 0 not "
                                        "fully examined, 2 examined with the test signatures "
                                        "only"] if wanted else [])
                self.assertEqual(os.listdir(self.host("ZIPS")).count("ARX.RPT"), 1)

    # --- The bell where no speaker sounds ------------------------------------------------------

    def test_an_alerts_tones_ring_the_terminals_bell_without_a_speaker(self):
        os.makedirs(self.host("EMPTY"))
        raw = os.path.join(self.root, "raw")
        go = os.path.join(self.root, "go")
        archex = harness.shquote(harness.program("archex"))
        # The program starts once the pane's output is being kept.
        self.run_shell(f"while [ ! -e {harness.shquote(go)} ]; do sleep 0.05; done; "
                       f"exec {archex} 'C:\\EMPTY'")
        self.tmux._tmux("pipe-pane", "-t", "t", "-o", f"cat >> {harness.shquote(raw)}")
        open(go, "w").close()
        self.tmux.wait_text("WITH NO .ZIP FILES")

        # Both notes have started; a key that ends the pause drops the notes not yet begun.
        harness.wait_until(lambda: harness.bells_in(raw) >= 2, 20, "both notes")
        self.cut_pause_short()
        self.tmux._tmux("pipe-pane", "-t", "t", check=False)
        self.assertEqual(harness.bells_in(raw), 2)


if __name__ == "__main__":
    unittest.main()
