"""Data for the encoder and decoder tests, the same on every run: text from a made-up
vocabulary (DLE bytes among its letters where asked), binary noise, and runs; and the EICAR test
file, which every scanner reports, for the tests and tools that need a finding."""

import random

# The standard 68 bytes of the EICAR test file.
EICAR = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"


def text(size, seed=1, with_dle=False):
    rng = random.Random(seed)
    letters = b"abcdefghijklmnopqrstuvwxyz" + (b"\x90" if with_dle else b"")
    words = [bytes(rng.choice(letters) for _ in range(rng.randint(2, 9))) for _ in range(3000)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words)
        out += b"\r\n" if rng.random() < 0.08 else b" "
    return bytes(out[:size])


def binary(size, seed=2):
    """Noise with stretches copied from earlier on, as in a program file."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        if len(out) > 64 and rng.random() < 0.3:
            start = rng.randrange(len(out) - 32)
            out += out[start:start + rng.randint(3, 32)]
        else:
            out += rng.randbytes(rng.randint(1, 48))
    return bytes(out[:size])


def runs(size, seed=3):
    """Long runs of a few byte values, zeros and DLEs among them, zeros first."""
    rng = random.Random(seed)
    out = bytearray(rng.randint(10, 2000))
    while len(out) < size:
        out += bytes([rng.choice(b"\x00\x90a\xff")]) * rng.randint(1, 2000)
    return bytes(out[:size])
