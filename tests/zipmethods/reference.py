"""What the implode and deflate64 tests share: running the decoders on packed data (zip_decode, the path given as the test's argument), Info-ZIP unzip on an archive (the
black-box reference), and PKUNZIP where the build has it."""

import os
import shutil
import subprocess
import tempfile

from zipmethods.zipbuild import write_zip

# A stream that decodes at all must do so in well under this many seconds; a hang fails.
TIMEOUT = 60


def zip_decode(tool, method, flags, size, packed, read_size=None):
    """(exit code, unpacked bytes, standard error text) of the decode tool."""
    cmd = [tool, str(method), str(flags), str(size)]
    if read_size:
        cmd.append(str(read_size))
    r = subprocess.run(cmd, input=packed, capture_output=True, timeout=TIMEOUT)
    return r.returncode, r.stdout, r.stderr.decode(errors="replace")


def unzip_output(archive):
    """(exit code, the archive's unpacked bytes) from Info-ZIP unzip -p."""
    r = subprocess.run(["unzip", "-p", archive], capture_output=True, timeout=TIMEOUT)
    return r.returncode, r.stdout


def pkunzip_path():
    """PKUNZIP of the build, or None."""
    build = os.environ.get("ARCHEX_BUILD_DIR", "")
    path = os.path.join(build, "zdrive", "PKUNZIP.EXE")
    return path if build and os.access(path, os.X_OK) else None


def pkunzip_unpacks(console):
    """False where PKUNZIP's console says it skipped the entry as a method it does not decode (a
    PKUNZIP built before its container reader used these decoders); True otherwise, so that any
    other outcome is judged by the caller."""
    return "Unsupported ZIP compression method" not in console


# The record PKUNZIP leaves for SCAN beside what it unpacked, and its copy of the archive's own
# bytes.
RECORD = ".PKUNZIP.REC"
RECORD_FILES = {RECORD, ".PKUNZIP.BYT"}


def pkunzip_files(archive):
    """(PKUNZIP's console text, {name: bytes} of what it unpacked into an empty folder, its
    record aside). The
    archive is given as C:\\ARCHIVE.ZIP, drive C: being a folder that holds it."""
    with tempfile.TemporaryDirectory() as root:
        shutil.copyfile(archive, os.path.join(root, "ARCHIVE.ZIP"))
        folder = os.path.join(root, "OUT")
        os.mkdir(folder)
        env = dict(os.environ, ARCHEX_DRIVES="C=" + root)
        r = subprocess.run([pkunzip_path(), "C:\\ARCHIVE.ZIP"], cwd=folder, env=env,
                           capture_output=True, timeout=TIMEOUT)
        files = {}
        for name in os.listdir(folder):
            if name in RECORD_FILES:
                continue
            with open(os.path.join(folder, name), "rb") as f:
                files[name] = f.read()
        return r.stdout.decode("cp437", errors="replace"), files


def check_archive(test, tool, archive_name, entry, label):
    """The entry (a zipbuild Entry holding DATA.BIN) decodes to its data through unzip, the decode
    tool and PKUNZIP where the build has it; test is the unittest case that asserts."""
    data = entry.data
    with tempfile.TemporaryDirectory() as folder:
        archive = os.path.join(folder, archive_name)
        write_zip(archive, [entry])
        rc, out = unzip_output(archive)
        test.assertEqual((rc, len(out)), (0, len(data)), label + ": unzip")
        test.assertTrue(out == data, label + ": unzip's bytes")
        rc, out, err = zip_decode(tool, entry.method, entry.flags, len(data), entry.packed)
        test.assertEqual((rc, err), (0, ""), label + ": zip_decode")
        test.assertTrue(out == data, label + ": zip_decode's bytes")
        if pkunzip_path():
            console, files = pkunzip_files(archive)
            if not pkunzip_unpacks(console):
                return
            test.assertEqual(list(files), ["DATA.BIN"], label + ": PKUNZIP\n" + console)
            test.assertTrue(files["DATA.BIN"] == data, label + ": PKUNZIP's bytes")


def check_noise(test, decode, rng, count=40):
    """decode(noise, size, read_size) -> (exit code, bytes, error text) over count random inputs:
    each either decodes to exactly its stated size or is reported damaged, never more bytes."""
    for i in range(count):
        with test.subTest(random=i):
            noise = rng.randbytes(rng.randint(1, 20_000))
            size = rng.choice([1, 1000, 1 << 20, 1 << 40])
            rc, out, err = decode(noise, size, rng.choice([None, 1, 7]))
            test.assertIn(rc, (0, 2), err)
            test.assertLessEqual(len(out), size)
            if rc == 0:
                test.assertEqual(len(out), size)


def random_or_corrupted(rng, valid, i):
    """The i-th stream of a run over damaged data: random bytes for odd i, else valid with one to
    four bits flipped."""
    if i % 2:
        return rng.randbytes(rng.randint(0, 3000))
    packed = bytearray(valid)
    for _ in range(rng.randint(1, 4)):
        packed[rng.randrange(len(packed))] ^= 1 << rng.randrange(8)
    return bytes(packed)
