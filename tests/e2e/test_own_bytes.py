"""archex and archex-batch over archives that hide the EICAR test file in their own bytes (a
comment, an extra field, a name, the bytes after a data stream, bytes no entry claims), as it is
and packed so that only opening it finds it; over shapes of the same kind that hold nothing (the
stale copy and the padding of Debian's pip wheels, a program before the archive); and over .ZIP
names that are no archive one can read (a link, a device); and over entries named as the report
names places. The archive's own bytes are examined in both programs: every hiding place reads
infected, in the archive's object and in the report, and the empty shapes read clean."""

import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

import harness  # noqa: E402
import make_unexamined_corpus as corpus  # noqa: E402

PROGRAMS = ("archex", "archex-batch")
SUMMARY = re.compile(r"Summary: \d+ files scanned, (\d+) infected, (\d+) not fully scanned, "
                     r"(\d+) damaged or unreadable")


def base(archive):
    return archive.rsplit(".", 1)[0]


class OwnBytesTest(harness.ProgramTest):

    def setUp(self):
        super().setUp()
        self.result = os.path.join(self.root, "result.jsonl")
        # A database beside the test signatures, so that clean reads "clean".
        self.db = os.path.join(self.root, "clamdb")
        os.makedirs(self.db)
        with open(os.path.join(self.db, "extra.ndb"), "w") as f:
            f.write("Extra.Test.Sig:0:*:" + b"EXTRA-SIGNATURE-DATA".hex() + "\n")

    def run_to_end(self, name, target="C:\\ZIPS", **env):
        if os.path.exists(self.result):
            os.remove(self.result)
        self.run_program(name, target, ARCHEX_RESULT_FILE=self.result, ARCHEX_CLAMAV_DB=self.db,
                         **env)
        self.assertEqual(self.tmux.wait_exit(timeout=120), 0, self.tmux.screen().text())
        with open(self.result, "rb") as f:
            return [json.loads(line) for line in f.read().decode("utf-8").splitlines()]

    def report(self, *parts):
        with open(self.host(*parts, "ARX.RPT"), "rb") as f:
            return f.read().decode("cp437")

    def test_every_byte_of_the_archive_is_examined(self):
        for name in PROGRAMS:
            with self.subTest(program=name):
                self.fresh_run()
                corpus.build(self.host("ZIPS"), corpus.OWN_BYTES)
                objects = self.run_to_end(name)
                found = {o["archive"]: o for o in objects if o.get("type") == "archive"}
                [run] = [o for o in objects if o["type"] == "run"]
                verdicts = {r["archive"]: r["verdict"] for r in run["archive_results"]}
                batch_report = self.report("ZIPS") if name == "archex-batch" else None
                wrong = []
                for place in corpus.OWN_BYTES:
                    o = found[place.archive]
                    report = batch_report or self.report("ZIPS", base(place.archive))
                    own = [i for i in o["infected"] if i["file"] == "C:\\ZIPS\\" + place.archive]
                    lines = re.findall(r"(?m)^C:\\ZIPS\\%s [^\r]*: infected by [^\r]*" %
                                       re.escape(place.archive), report)
                    if place.verdict == "infected":
                        ok = (o["verdict"], verdicts[place.archive]) == ("infected", "infected") \
                            and own and lines
                    else:
                        telling = [ln for ln in report.splitlines()
                                   if re.search(r"C:\\ZIPS\\%s(\\| )" % base(place.archive), ln)
                                   and not re.search(r"not listed in the archive's central "
                                                     r"directory; unpacked whole", ln)]
                        ok = (o["verdict"], verdicts[place.archive], o["not_fully_scanned"],
                              o["not_unpacked"], telling) == ("clean", "clean", [], [], [])
                        if name == "archex":
                            ok = ok and SUMMARY.search(report).groups() == ("0", "0", "0")
                    if not ok:
                        wrong.append(f"{place.archive} ({place.kind}): {o['verdict']}, "
                                     f"{own} {lines}")
                self.assertEqual(wrong, [])

    def test_an_archive_name_that_is_no_archive_is_named(self):
        # A .ZIP that is a link (to an archive outside the drive, to a device, to nothing) is not
        # followed; its folder's report names it, in both programs, and it is never clean.
        outside = os.path.join(self.root, "OUTSIDE.ZIP")
        harness.make_zip(outside, {"E.COM": harness.EICAR})
        cases = [("OUT", outside, "link, not followed"),
                 ("ZERO", "/dev/zero", "link, not followed"),
                 ("NOWHERE", os.path.join(self.root, "missing.zip"), "link, not followed")]
        for name in PROGRAMS:
            with self.subTest(program=name):
                self.fresh_run()
                os.makedirs(self.host("ZIPS"))
                harness.make_zip(self.host("ZIPS", "FINE.ZIP"), {"A.TXT": b"a\r\n"})
                for archive, target, _ in cases:
                    os.symlink(target, self.host("ZIPS", archive + ".ZIP"))
                objects = self.run_to_end(name)
                [run] = [o for o in objects if o["type"] == "run"]
                verdicts = {r["archive"]: r["verdict"] for r in run["archive_results"]}
                for archive, _, why in cases:
                    report = (self.report("ZIPS") if name == "archex-batch"
                              else self.report("ZIPS", archive))
                    self.assertIn("C:\\ZIPS\\%s.ZIP: not fully scanned: the archive could not be "
                                  "read (%s)" % (archive, why), report, archive)
                    self.assertEqual(verdicts.get(archive + ".ZIP"), "not fully examined",
                                     (archive, run["archive_results"]))
                self.assertEqual(verdicts["FINE.ZIP"], "clean")

    def test_an_entry_is_an_entry_whatever_its_name(self):
        # Entries named as the report names places are entries all the same, in both programs.
        odd = corpus.build_zip([corpus.stored(b"(NOTE)", corpus.EICAR, flags=1),
                                corpus.stored(b"NOTE2", corpus.EICAR, flags=1),
                                corpus.stored(b"bytes 1-2", corpus.EICAR, flags=1)])
        for name in PROGRAMS:
            with self.subTest(program=name):
                self.fresh_run()
                os.makedirs(self.host("ZIPS"))
                with open(self.host("ZIPS", "ODD.ZIP"), "wb") as f:
                    f.write(odd)
                objects = self.run_to_end(name)
                report = self.report("ZIPS") if name == "archex-batch" else self.report("ZIPS",
                                                                                       "ODD")
                for entry in ("(NOTE)", "NOTE2", "bytes 1-2"):
                    self.assertIn("C:\\ZIPS\\ODD.ZIP entry %s: not fully scanned: not unpacked "
                                  "(encrypted, not unpacked)" % entry, report)
                [o] = [o for o in objects if o.get("type") == "archive"]
                self.assertEqual([(p["about"], p["entry"]) for p in o["not_unpacked"]],
                                 [("entry", "(NOTE)"), ("entry", "NOTE2"),
                                  ("entry", "bytes 1-2")])


if __name__ == "__main__":
    unittest.main()
