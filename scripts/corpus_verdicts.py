#!/usr/bin/env python3
"""Runs archex and archex-batch over a corpus of ZIP archives and counts their verdicts: how many
read clean, infected and not fully examined (or not examined), and why each of the last. The
verdicts come from the result file: each archive's object, and the run object's archive_results.

Usage: corpus_verdicts.py BUILD_DIR SOURCE...

A SOURCE is a folder (searched for .zip, .jar, .whl, .apk, .egg, .war, .ear, .xpi, .epub, .odt,
.docx, .xlsx and .nupkg files, at any depth), a file, or one of the project's own corpora:
@hostile (scripts/make_hostile_corpus.py), @unexamined (scripts/make_unexamined_corpus.py, its
ROWS and OWN_BYTES) and @demo (scripts/make_demo.py). Files of the same content are taken once.
Each archive is copied to a drive of its own as A00001.ZIP ..., so that long or odd names do not
count; a database with one signature of no one's is loaded beside the test signatures, so that a
clean archive reads "clean" rather than "no virus database".

Prints one line a program: the counts; then every archive that did not read clean, with the
program's reasons (what the record names, what SCAN could not examine)."""

import collections
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

SUFFIXES = (".zip", ".jar", ".whl", ".apk", ".egg", ".war", ".ear", ".xpi", ".epub", ".odt",
            ".docx", ".xlsx", ".nupkg")


def own_corpus(name, folder):
    if name == "@hostile":
        import make_hostile_corpus
        make_hostile_corpus.build(folder, bomb_mib=64, many_n=2000, clash_n=100)
    elif name == "@unexamined":
        import make_unexamined_corpus as c
        c.build(folder, c.ROWS + c.OWN_BYTES)
    elif name == "@demo":
        subprocess.run([sys.executable, os.path.join(HERE, "make_demo.py"), folder], check=True,
                       capture_output=True)
    else:
        raise SystemExit(f"no corpus {name}")


def collect(sources, scratch):
    """(label, path) of every archive, each content once."""
    seen, out = set(), []
    for source in sources:
        paths = []
        if source.startswith("@"):
            folder = os.path.join(scratch, source[1:])
            own_corpus(source, folder)
            source = folder
        if os.path.isdir(source):
            for dirpath, _, files in os.walk(source):
                for f in sorted(files):
                    p = os.path.join(dirpath, f)
                    if (f.lower().endswith(SUFFIXES) or source.startswith(scratch)) and \
                            os.path.isfile(p) and not os.path.islink(p):
                        paths.append(p)
        elif os.path.isfile(source):
            paths.append(source)
        for p in sorted(paths):
            with open(p, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            if digest not in seen:
                seen.add(digest)
                out.append((p, p))
    return out


def run(build, program, drive, result, db):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ARCHEX_")}
    env.update(ARCHEX_DRIVES="C=" + drive, ARCHEX_SPEAKER="none", ARCHEX_RESULT_FILE=result,
               ARCHEX_CLAMAV_DB=db)
    subprocess.run([os.path.join(build, program), "C:\\ZIPS"], cwd=drive, env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, start_new_session=True, timeout=3600)
    with open(result, "rb") as f:
        return [json.loads(line) for line in f.read().decode("utf-8").splitlines()]


def reasons(obj):
    out = []
    for p in obj.get("not_unpacked", []):
        subject = p["entry"] if p["about"] == "entry" else p["about"]
        out.append(f"{p['kind']}: {subject}: {p['reason']}")
    for key in ("not_fully_scanned", "damaged"):
        for f in obj.get(key, []):
            out.append(f"{key}: {f.get('part') or f['file']}: {f['reason']}")
    if not obj.get("unpacking_finished", True):
        out.append("the unpacking did not finish")
    return out


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    build = os.path.abspath(argv[1])
    with tempfile.TemporaryDirectory(prefix="archex-corpus-") as scratch:
        archives = collect(argv[2:], scratch)
        db = os.path.join(scratch, "db")
        os.makedirs(db)
        with open(os.path.join(db, "none.ndb"), "w") as f:
            f.write("Nobody.Signature:0:*:" + b"A-SIGNATURE-OF-NO-ONES".hex() + "\n")
        print(f"{len(archives)} archives")
        for program in ("archex", "archex-batch"):
            drive = os.path.join(scratch, program)
            zips = os.path.join(drive, "ZIPS")
            os.makedirs(zips)
            names = {}
            for i, (label, path) in enumerate(archives, 1):
                name = f"A{i:05d}.ZIP"
                shutil.copyfile(path, os.path.join(zips, name))
                names[name] = label
            objects = run(build, program, drive, os.path.join(scratch, program + ".jsonl"), db)
            found = collections.defaultdict(list)
            for o in objects:
                if o.get("type") == "archive":
                    found[o["archive"]].append(o)
            runs = [o for o in objects if o.get("type") == "run"]
            verdicts = ({r["archive"]: r["verdict"] for r in runs[-1]["archive_results"]}
                        if runs else {})
            counts = collections.Counter(verdicts.get(n, "not examined") for n in names)
            print(f"{program}: " + ", ".join(f"{v} {counts[v]}" for v in sorted(counts)))
            for name, label in names.items():
                verdict = verdicts.get(name, "not examined")
                if verdict == "clean":
                    continue
                why = [r for o in found.get(name, []) for r in reasons(o)]
                print(f"  {verdict}: {label}")
                for r in why[:6]:
                    print(f"      {r}")
                if len(why) > 6:
                    print(f"      ... {len(why) - 6} more")
            shutil.rmtree(drive)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
