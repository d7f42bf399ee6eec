#!/usr/bin/env python3
"""Compares two 16-bit PCM WAV files sample by sample: prints the number of samples, how
many differ and the largest difference. Exit status 0 when they have the same length and
no sample differs by more than the tolerance (the first argument after the files, in
least significant bits; default 0)."""
import sys
import wave
from array import array


def samples(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            sys.exit(f"{path}: not 16-bit PCM")
        a = array("h")
        a.frombytes(w.readframes(w.getnframes()))
        if sys.byteorder != "little":
            a.byteswap()
        return a


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: compare_wav.py A.wav B.wav [TOLERANCE]")
    tol = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    a, b = samples(sys.argv[1]), samples(sys.argv[2])
    n = min(len(a), len(b))
    diffs = [abs(a[i] - b[i]) for i in range(n) if a[i] != b[i]]
    largest = max(diffs, default=0)
    print(f"{len(a)} and {len(b)} samples, {len(diffs)} differ, largest difference {largest}")
    sys.exit(0 if len(a) == len(b) and largest <= tol else 1)


main()
