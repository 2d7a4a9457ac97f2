#!/usr/bin/env python3
"""Builds the demo drive: a folder with ZIPS\\ holding three archives, one of them with the EICAR
antivirus test file inside a nested archive. Usage: make_demo.py FOLDER"""

import io
import os
import shutil
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from zipmethods.sample_data import EICAR  # noqa: E402

MARK = ".archex-demo"


def zip_bytes(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members.items():
            z.writestr(name, data)
    return buf.getvalue()


def main():
    folder = os.path.abspath(sys.argv[1])
    if os.path.exists(folder):
        # Only a folder this script made is replaced; anything else is left alone.
        if not os.path.exists(os.path.join(folder, MARK)):
            sys.exit(f"{folder} exists and is not a demo folder; not touching it")
        shutil.rmtree(folder)
    zips = os.path.join(folder, "ZIPS")
    os.makedirs(zips)
    open(os.path.join(folder, MARK), "w").close()
    with open(os.path.join(zips, "LETTERS.ZIP"), "wb") as f:
        f.write(zip_bytes({"README.TXT": b"Clean text.\r\n" * 20,
                           "docs/NOTES.TXT": b"Notes in a stored folder.\r\n"}))
    inner = zip_bytes({"eicar.com": EICAR})
    with open(os.path.join(zips, "TOOLS.ZIP"), "wb") as f:
        f.write(zip_bytes({"SETUP.TXT": b"Nothing to see.\r\n", "INNER.ZIP": inner}))
    with open(os.path.join(zips, "PHOTOS.ZIP"), "wb") as f:
        f.write(zip_bytes({"PICTURE.BMP": bytes(range(256)) * 64}))
    print(folder)


if __name__ == "__main__":
    main()
