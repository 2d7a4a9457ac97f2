"""archex keeps one engine loaded for the run: the first SCAN loads the database, every later SCAN
of the run is served by the engine it handed over. The reports are those of SCAN loading its own
engine, byte for byte (the unexamined-entry corpus and nested archives included), and no engine
process outlives the run, however the run ends: the closing, an alert, Break, SIGTERM or SIGKILL
of archex."""

import io
import os
import re
import signal
import sys
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

import harness  # noqa: E402
from engine_processes import live_engines  # noqa: E402
import make_unexamined_corpus as corpus  # noqa: E402

GONE_WITHIN_S = 5
MARKER = re.compile(rb"\r\*\*\*  [^\r\n]*  \*\*\*\r\n$")


def nested(depth, data):
    for i in range(depth):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("in%d.zip" % i if i + 1 < depth else "E.COM", data)
        data = buf.getvalue()
    return data


class ResidentEngineTest(harness.ProgramTest):

    def engines(self):
        """The engine processes of this test's runs that still run (a zombie has ended)."""
        # The drive table as the interpreter hands it down: "C=<drive c>;Z=<drive z>".
        mark = ("ARCHEX_DRIVES=C=" + self.drive_c + ";").encode()
        return live_engines(lambda env: any(e.startswith(mark) for e in env))

    def run_folders(self, tmp):
        return [n for n in os.listdir(tmp) if n.startswith("archex-run.")]

    def interpreter(self, pause_after_scan=0.0):
        """COMSPEC: the real interpreter, its output also kept in a log (SCAN says there which
        engine it used), with a pause after each SCAN so that a run can be caught in the middle."""
        real = harness.shquote(os.path.join(harness.BUILD_DIR, "zdrive", "COMMAND.COM"))
        self.console_log = os.path.join(self.root, "console.log")
        self.write_script("TEE.COM", f"{real} \"$@\" | tee -a {harness.shquote(self.console_log)}\n"
                          "case \"$1\" in\n"
                          f"  *SCAN*|*scan*) sleep {pause_after_scan} ;;\n"
                          "esac\n")
        return "C:\\TEE.COM"

    def test_every_scan_of_a_run_reports_as_scan_with_its_own_engine(self):
        zips = self.host("ZIPS")
        rows = [r for r in corpus.ROWS if not r.env]
        corpus.build(zips, rows)
        harness.make_zip(os.path.join(zips, "NESTED.ZIP"), {"N.ZIP": nested(5, harness.EICAR)})
        harness.make_zip(os.path.join(zips, "PLAIN.ZIP"), {"A.TXT": b"clean\r\n",
                                                           "E.COM": harness.EICAR})
        tmp = os.path.join(self.root, "tmp")
        os.makedirs(tmp)
        env = {"ARCHEX_CLAMAV_DB": "none", "COMSPEC": self.interpreter(), "TMPDIR": tmp,
               "XDG_RUNTIME_DIR": ""}
        self.run_program("archex", "C:\\ZIPS", **env)
        self.assertEqual(self.tmux.wait_exit(timeout=240), 0, self.tmux.screen().text())
        folders = sorted(e for e in os.listdir(zips) if os.path.isdir(os.path.join(zips, e)))
        self.assertEqual(len(folders), len(rows) + 2)
        with open(self.console_log, "rb") as f:
            console = f.read()
        self.assertEqual(console.count(b"SCAN 1.0: loading signatures"), 1, console)
        self.assertEqual(console.count(b"using the signatures loaded for the run"),
                         len(folders) - 1)

        # The same SCAN in each folder, by hand outside any run: it loads its own engine.
        differ = []
        for name in folders:
            folder = os.path.join(zips, name)
            with open(os.path.join(folder, "ARX.RPT"), "rb") as f:
                in_run = f.read()
            os.rename(os.path.join(folder, "ARX.RPT"), os.path.join(self.root, "in-run.rpt"))
            tail = re.search(rb"\r\nCommand: SCAN ([^\r]*)\r\n", in_run).group(1).decode()
            hand_env = dict(os.environ, ARCHEX_DRIVES=f"C={self.drive_c}", ARCHEX_CLAMAV_DB="none")
            for key in ("ARCHEX_RUN_FOLDER", "ARCHEX_RUN_LIFELINE"):
                hand_env.pop(key, None)
            harness.subprocess.run([os.path.join(harness.BUILD_DIR, "zdrive", "COMMAND.COM"),
                                    "/C SCAN " + tail], cwd=folder, env=hand_env,
                                   stdout=harness.subprocess.DEVNULL, timeout=120)
            with open(os.path.join(folder, "ARX.RPT"), "rb") as f:
                by_hand = f.read()
            masked = [re.sub(rb"Started: [^\r]*", b"Started: -", t)
                      for t in (MARKER.sub(b"", in_run), by_hand)]
            if masked[0] != masked[1]:
                differ.append(f"{name}:\n{masked[0].decode('cp437')}\n---\n"
                              f"{masked[1].decode('cp437')}")
        self.assertEqual(differ, [])
        self.assertEqual(self.engines(), [])
        self.assertEqual(self.run_folders(tmp), [])

    def start_run(self, archives=4, pause_after_scan=0.0, extra=None):
        zips = self.host("ZIPS")
        os.makedirs(zips, exist_ok=True)
        for i in range(archives):
            harness.make_zip(os.path.join(zips, "A%d.ZIP" % i), {"F.TXT": b"file %d\r\n" % i})
        for name in extra or []:
            os.makedirs(os.path.join(zips, name))
        self.tmp = os.path.join(self.root, "tmp")
        os.makedirs(self.tmp, exist_ok=True)
        env = {"ARCHEX_CLAMAV_DB": "none", "TMPDIR": self.tmp, "XDG_RUNTIME_DIR": "",
               "COMSPEC": self.interpreter(pause_after_scan)}
        self.run_program("archex", "C:\\ZIPS", **env)

    def assert_nothing_outlives(self, ending):
        deadline = time.monotonic() + GONE_WITHIN_S
        while (self.engines() or self.run_folders(self.tmp)) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.engines(), [], ending)
        self.assertEqual(self.run_folders(self.tmp), [], ending)

    def archex_pid(self):
        return self.tmux.pid()

    def wait_for_engine(self):
        harness.wait_until(lambda: self.engines(), what="the run's engine")

    def test_no_engine_outlives_the_run_however_it_ends(self):
        # The closing sequence.
        self.start_run()
        self.assertEqual(self.tmux.wait_exit(timeout=120), 0)
        self.assert_nothing_outlives("closing")

        # The invalid-directory alert, at the third archive, after the engine has started.
        self.fresh_run()
        self.start_run(extra=["A2"])
        self.tmux.wait_text("INVALID DIR", timeout=120)
        self.cut_pause_short()
        self.assert_nothing_outlives("alert")

        # Break while the run is in the middle, then a key at the key wait.
        self.fresh_run()
        self.start_run(archives=20, pause_after_scan=0.3)
        self.wait_for_engine()
        os.kill(self.archex_pid(), signal.SIGINT)  # Break from outside, while a child runs
        self.tmux.wait_text("Hit any key to return to system", timeout=60)
        self.tmux.keys("x")
        self.assertEqual(self.tmux.wait_exit(), 0)
        self.assert_nothing_outlives("Break")

        # archex killed while the run is in the middle.
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                self.fresh_run()
                self.start_run(archives=20, pause_after_scan=0.3)
                self.wait_for_engine()
                os.kill(self.archex_pid(), sig)
                self.tmux.wait_exit()
                self.assert_nothing_outlives(sig.name)


if __name__ == "__main__":
    unittest.main()
