"""End-to-end tests of the programs' Linux side: --help and --version before anything else runs,
and the result file's run object (ARCHEX_RESULT_FILE) after a closing, an alert and a Break,
read with jq as a script would."""

import json
import os
import struct
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402

PROGRAMS = ("archex", "archex-batch")
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def readme_decision_program():
    """The jq program of the README that decides a run's outcome from its result file."""
    with open(README) as f:
        text = f.read()
    start = text.index("jq -rs '") + len("jq -rs '")
    return text[start:text.index("' \"$r\"", start)]


def run_objects(path):
    """The run objects of a result file (SCAN's archive objects stand before them)."""
    with open(path) as f:
        objects = [json.loads(line) for line in f]
    return [o for o in objects if o.get("type") == "run"]


class HelpAndVersionTest(harness.ProgramTest):

    def test_help_and_version_alone_on_the_command_line(self):
        for name in PROGRAMS:
            for arg, first in (("--help", f"Usage: {name} [DIRECTORY]"),
                               ("--version", f"{name} 1.0.0")):
                # No terminal and nothing on standard input: nothing but the text may happen.
                p = subprocess.run(["setsid", "-w", harness.program(name), arg],
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=20,
                                   cwd=self.drive_c)
                self.assertEqual(p.returncode, 0, (name, arg))
                self.assertEqual(p.stdout.decode().splitlines()[0], first, (name, arg))
                self.assertEqual(p.stderr, b"", (name, arg))
            self.assertEqual(os.listdir(self.drive_c), [], name)

    def test_help_and_version_of_the_outside_programs_run_from_a_shell(self):
        for tool, usage in (("COMMAND.COM", "Usage: COMMAND.COM [/C command]"),
                            ("PKUNZIP.EXE", "Usage: PKUNZIP.EXE [-V] [-T] archive"),
                            ("SCAN.EXE", "Usage: SCAN.EXE [/SUB] [/REPORT file]")):
            path = os.path.join(harness.BUILD_DIR, "zdrive", tool)
            for arg, first in (("--help", usage), ("--version", f"{tool} (ARCHEX 1.0.0)")):
                p = subprocess.run([path, arg], stdin=subprocess.DEVNULL, capture_output=True,
                                   text=True, timeout=20, cwd=self.drive_c)
                self.assertEqual(p.returncode, 0, (tool, arg))
                self.assertTrue(p.stdout.startswith(first), (tool, arg, p.stdout))
            self.assertEqual(os.listdir(self.drive_c), [], tool)

    def test_help_text_names_the_forms_the_settings_and_the_reports(self):
        p = subprocess.run([harness.program("archex-batch"), "--help"], capture_output=True,
                           text=True, stdin=subprocess.DEVNULL, timeout=20)
        for needle in ("archex-batch --help | --version", "ARCHEX_DRIVES", "ARCHEX_RESULT_FILE",
                       "DIRECTORY\\ARX.RPT", "carriage return", "printf 'C:\\\\ZIPS\\r' |"):
            self.assertIn(needle, p.stdout)

    def test_help_in_a_terminal_leaves_the_screen_alone(self):
        help_text = subprocess.run([harness.program("archex"), "--help"], capture_output=True,
                                   text=True, stdin=subprocess.DEVNULL, timeout=20).stdout
        self.tmux = harness.Tmux(height=40)  # the text and the lines around it, unscrolled
        self.run_shell("echo before; " + harness.shquote(harness.program("archex")) +
                       " --help; echo after; sleep 30")
        rows = self.tmux.wait_for(lambda screen: "after" in screen.rows, what="after").rows
        # Nothing cleared or drawn: the text stands between the shell's two lines.
        start = rows.index("before")
        expected = ["before"] + help_text.splitlines() + ["after"]
        self.assertEqual(rows[start:start + len(expected)], expected)

    def test_help_with_anything_more_is_a_directory(self):
        result = os.path.join(self.root, "result.jsonl")
        self.run_program("archex", "--help", "x", ARCHEX_RESULT_FILE=result)
        # No such directory: an alert, whichever one DIR's answer leads to.
        self.tmux.wait_text("YOU HAVE ENTERED A")
        self.cut_pause_short()
        [run] = run_objects(result)
        self.assertEqual((run["target"], run["end"]), ("--HELP X", "alert"))


class RunObjectTest(harness.ProgramTest):

    def setUp(self):
        super().setUp()
        self.result = os.path.join(self.root, "result.jsonl")

    def jq(self, program):
        return subprocess.run(["jq", "-r", program, self.result], capture_output=True, text=True,
                              check=True).stdout

    def unknown_method_zip(self, path):
        """An archive whose one entry has a compression method nobody knows (97)."""
        harness.make_zip(path, {"ODD.TXT": b"odd data\r\n"}, zipfile.ZIP_STORED)
        with open(path, "rb") as f:
            data = bytearray(f.read())
        data[8:10] = struct.pack("<H", 97)  # the local header
        central = data.find(b"PK\x01\x02")
        data[central + 10:central + 12] = struct.pack("<H", 97)
        with open(path, "wb") as f:
            f.write(data)

    def test_closing(self):
        """Whole result files of real runs: SCAN's archive objects, then the run object, and the
        README's jq program deciding from them."""
        # A database beside the test signatures makes a scan a virus scan; with the test
        # signatures alone a clean archive has no virus database.
        db = os.path.join(self.root, "clamdb")
        os.makedirs(db)
        with open(os.path.join(db, "extra.ndb"), "w") as f:
            f.write("Extra.Test.Sig:0:*:" + b"EXTRA-SIGNATURE-DATA".hex() + "\n")
        cases = [  # the archives of ZIPS, the database, and the outcome
            ({"GAMES": "eicar", "TOOLS": "clean"}, db, "infected"),
            ({"FINE": "clean", "ODD": "unknown method"}, db, "not fully examined"),
            ({"FINE": "clean", "TOOLS": "clean"}, db, "clean"),
            ({"FINE": "clean", "TOOLS": "clean"}, "none", "no virus database"),
        ]
        for name in PROGRAMS:
            for archives, clamav_db, outcome in cases:
                clean = "clean" if clamav_db == db else "no virus database"
                verdicts = {"eicar": "infected", "clean": clean,
                            "unknown method": "not fully examined"}
                self.fresh_run()
                os.makedirs(self.host("ZIPS"))
                for archive, kind in archives.items():
                    path = self.host("ZIPS", archive + ".ZIP")
                    if kind == "unknown method":
                        self.unknown_method_zip(path)
                    else:
                        member = harness.EICAR if kind == "eicar" else b"tool\r\n"
                        harness.make_zip(path, {archive + ".COM": member})
                # A relative name is taken from the start directory, also by SCAN in the
                # archives' folders.
                self.run_program(name, "C:\\ZIPS", ARCHEX_RESULT_FILE="../result.jsonl",
                                 ARCHEX_CLAMAV_DB=clamav_db)
                self.assertEqual(self.tmux.wait_exit(), 0)
                label = (name, outcome)
                with open(self.result) as f:
                    objects = [json.loads(line) for line in f]
                self.assertEqual(objects[-1], {
                    "type": "run", "program": name, "target": "C:\\ZIPS", "end": "closing",
                    "alert": None, "error": None, "message": None, "line": None, "archives": 2,
                    "folder": self.host("ZIPS"),
                    "archive_results": [
                        {"archive": a + ".ZIP", "folder_dos": "C:\\ZIPS\\" + a,
                         "folder": self.host("ZIPS", a), "verdict": verdicts[archives[a]]}
                        for a in sorted(archives)],
                    "reason": None}, label)
                found = {o["archive"]: o for o in objects if o["type"] == "archive"}
                self.assertEqual({a: o["verdict"] for a, o in found.items()},
                                 {a + ".ZIP": verdicts[k] for a, k in archives.items()}, label)
                for archive, o in found.items():
                    self.assertEqual(o["folder"], self.host("ZIPS", archive[:-4]), label)
                if "GAMES" in archives:
                    self.assertEqual([i["file"] for i in found["GAMES.ZIP"]["infected"]],
                                     ["C:\\ZIPS\\GAMES\\GAMES.COM"], label)
                if "ODD" in archives:
                    self.assertEqual([(p["kind"], p["entry"])
                                      for p in found["ODD.ZIP"]["not_unpacked"]],
                                     [("not-unpacked", "ODD.TXT")], label)
                decided = subprocess.run(["jq", "-rs", readme_decision_program(), self.result],
                                         capture_output=True, text=True, check=True).stdout
                self.assertEqual(decided, outcome + "\n", label)
                os.remove(self.result)

    def test_names_as_they_are(self):
        """DOS names reach the result file from the code page (two names never become one), and
        a host name that is not UTF-8 can be found again from its escaped bytes."""
        from urllib.parse import unquote_to_bytes
        from zipmethods.zipbuild import Entry, build_zip
        eicar = harness.EICAR
        for name in PROGRAMS:
            with self.subTest(program=name):
                self.fresh_run()
                os.makedirs(self.host("ZIPS"))
                # Names without the UTF-8 flag are in the code page: 0x82 is e acute, 0x90 E
                # acute.
                with open(self.host("ZIPS", "CAFE.ZIP"), "wb") as f:
                    f.write(build_zip([Entry(b"CAF\x82.COM", 0, eicar, eicar),
                                       Entry(b"CAF\x90.COM", 0, eicar, eicar)]))
                odd_host = os.fsencode(self.host("ZIPS")) + b"/caf\xe9.zip"
                with open(odd_host, "wb") as f:
                    f.write(build_zip([Entry(b"E.COM", 0, eicar, eicar)]))
                if os.path.exists(self.result):
                    os.remove(self.result)
                self.run_program(name, "C:\\ZIPS", ARCHEX_RESULT_FILE=self.result,
                                 ARCHEX_CLAMAV_DB="none")
                self.assertEqual(self.tmux.wait_exit(), 0)
                with open(self.result, "rb") as f:
                    objects = [json.loads(line) for line in f.read().decode("utf-8").splitlines()]
                found = {o["archive"]: o for o in objects if o["type"] == "archive"}
                self.assertEqual(sorted(i["file"] for i in found["CAFE.ZIP"]["infected"]),
                                 ["C:\\ZIPS\\CAFE\\CAF\u00c9.COM",
                                  "C:\\ZIPS\\CAFE\\CAF\u00e9.COM"])
                [odd] = [o for a, o in found.items() if a != "CAFE.ZIP"]
                self.assertIn("\ufffd", odd["archive_host"])
                self.assertEqual(unquote_to_bytes(odd["archive_host_bytes"]), odd_host)
                self.assertTrue(os.path.isfile(unquote_to_bytes(odd["archive_host_bytes"])))
                self.assertEqual(odd["verdict"], "infected")

    def test_an_archive_nothing_examined_is_not_examined(self):
        """A relative target, started at C:\\: the first archive's folder is made, but its
        unzip finds no archive there, and the second archive is never reached. Neither reads
        clean."""
        for name in PROGRAMS:
            with self.subTest(program=name):
                self.fresh_run()
                os.makedirs(self.host("ZIPS"))
                harness.make_zip(self.host("ZIPS", "AAA.ZIP"), {"A.COM": harness.EICAR})
                harness.make_zip(self.host("ZIPS", "BBB.ZIP"), {"B.TXT": b"b\r\n"})
                self.run_program(name, "zips", ARCHEX_RESULT_FILE=self.result)
                self.tmux.wait_text("YOU HAVE ENTERED AN INVALID DIR")
                self.cut_pause_short()
                [run] = run_objects(self.result)
                self.assertEqual([(r["archive"], r["folder_dos"], r["verdict"])
                                  for r in run["archive_results"]],
                                 [("AAA.ZIP", "C:\\ZIPS\\AAA",
                                   "not fully examined" if name == "archex" else "not examined"),
                                  ("BBB.ZIP", None, "not examined")])
                os.remove(self.result)

    def test_the_readme_decision_program(self):
        """The README's jq program over the run object of a real closing run, after archive
        objects of each verdict."""
        os.makedirs(self.host("ZIPS"))
        harness.make_zip(self.host("ZIPS", "A.ZIP"), {"A.TXT": b"a\r\n"})
        harness.make_zip(self.host("ZIPS", "B.ZIP"), {"B.TXT": b"b\r\n"})
        self.run_program("archex", "C:\\ZIPS", ARCHEX_RESULT_FILE=self.result)
        self.assertEqual(self.tmux.wait_exit(), 0)
        [run] = run_objects(self.result)
        program = readme_decision_program()
        clean, infected, partial, no_db = ({"type": "archive", "verdict": v}
                                           for v in ("clean", "infected", "not fully examined",
                                                     "no virus database"))

        def with_results(*verdicts):
            return dict(run, archive_results=[dict(r, verdict=v) for r, v in
                                              zip(run["archive_results"], verdicts)])

        cases = [
            ([clean, clean, with_results("clean", "clean")], "clean"),
            ([clean, infected, with_results("clean", "infected")], "infected"),
            ([partial, infected, with_results("not fully examined", "infected")], "infected"),
            ([clean, partial, with_results("clean", "not fully examined")],
             "not fully examined"),
            # An archive SCAN left no object for.
            ([clean, with_results("clean", "not examined")], "not fully examined"),
            ([clean, no_db, with_results("clean", "no virus database")], "no virus database"),
            ([no_db, partial, with_results("no virus database", "not fully examined")],
             "not fully examined"),
            # A loose file of the target directory counts too.
            ([clean, clean, {"type": "scan", "verdict": "infected"},
              with_results("clean", "clean")], "infected"),
            ([clean, clean], "failed"),  # no run object: killed
            ([clean, clean, dict(run, end="alert", alert="invalid-directory")], "failed"),
        ]
        for lines, want in cases:
            with open(self.result, "w") as f:
                f.writelines(json.dumps(o) + "\n" for o in lines)
            got = subprocess.run(["jq", "-rs", program, self.result], capture_output=True,
                                 text=True, check=True).stdout
            self.assertEqual(got, want + "\n", lines)

    def test_alerts(self):
        cases = [
            ("archex-batch", "EMPTY", "empty-listing", None, None),
            ("archex", "ZIPS", "invalid-directory", 75, 2),  # a second run
        ]
        for name, folder, alert, error, line in cases:
            self.fresh_run()
            os.makedirs(self.host(folder))
            if folder == "ZIPS":
                harness.make_zip(self.host("ZIPS", "FOO.ZIP"), {"A.TXT": b"a\r\n"})
                os.makedirs(self.host("ZIPS", "FOO"))
            self.run_program(name, "C:\\" + folder, ARCHEX_RESULT_FILE=self.result)
            self.tmux.wait_text("YOU HAVE ENTERED")
            self.cut_pause_short()
            [run] = run_objects(self.result)
            self.assertEqual((run["end"], run["alert"], run["error"], run["line"],
                              run["folder"]), ("alert", alert, error, line, None), name)
            os.remove(self.result)

    def test_break(self):
        for name in PROGRAMS:
            self.fresh_run()
            self.run_program(name, ARCHEX_RESULT_FILE=self.result)
            self.tmux.wait_text("ENTER COMPLETE PATH")
            self.tmux.type("c:\\zi")
            self.tmux.keys("C-c")
            self.tmux.wait_text("Hit any key to return to system")
            self.tmux.keys("x")
            self.assertEqual(self.tmux.wait_exit(), 0)
            [run] = run_objects(self.result)
            self.assertEqual((run["program"], run["end"], run["target"], run["archives"]),
                             (name, "break", "", 0))
            os.remove(self.result)

    def test_a_run_object_that_cannot_be_written_is_told_on_standard_error(self):
        p = subprocess.run(["setsid", "-w", harness.program("archex")], input=b"END\r",
                           capture_output=True, timeout=20, cwd=self.drive_c,
                           env=dict(os.environ, **self.env(ARCHEX_RESULT_FILE="/dev/full")))
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stderr, b"archex: the result file (ARCHEX_RESULT_FILE) could not be "
                                   b"written: disk full\n")
        self.assertTrue(p.stdout.startswith(b"* ARCHEX - A  ARCHive EXamining Tool *\r\n"))

    def test_a_result_file_that_cannot_be_written_stops_the_start(self):
        p = subprocess.run([harness.program("archex"), "C:\\ZIPS"], capture_output=True,
                           timeout=20, cwd=self.drive_c, stdin=subprocess.DEVNULL,
                           env=dict(os.environ, **self.env(
                               ARCHEX_RESULT_FILE=self.host("NONE", "r.jsonl"))))
        self.assertEqual((p.returncode, p.stdout), (2, b""))
        self.assertEqual(p.stderr, b"archex: Cannot write the result file (ARCHEX_RESULT_FILE): "
                                   b"file not found\n")
        self.assertEqual(os.listdir(self.drive_c), [])


if __name__ == "__main__":
    unittest.main()
