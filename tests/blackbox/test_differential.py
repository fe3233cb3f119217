#!/usr/bin/env python3
"""Differential test: the listing of a generated tree must be the same bytes
whichever way the program hashes, one stream or worker threads with any
engine of every digest, reading through io_uring or one system call at a time. Only what depends on the clock is set aside: the running figures of
the indicator (its final "100%" stays) and the milliseconds and rate of the
statistics line (its byte count stays).

Usage: test_differential.py --binary PATH [--failread-shim PATH] [--sanitized ON|OFF]
"""
import argparse
import os
import random
import re
import shutil
import socket
import sys
import tempfile
import unittest

import test_cli as cli

# Sizes on the edges that matter: MD5 blocks and their padding, the 16 KiB
# reads of one stream, the 64 KiB and 128 KiB reads of the workers and the
# read-ahead, and the indicator's 16 MiB.
EDGE_SIZES = [0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129,
              16383, 16384, 16385, 65535, 65536, 65537, 65600,
              131071, 131072, 131073, 262144 + 17, (1 << 20) + 3,
              16 * 1024 * 1024 + 1]
RANDOM_FILES = 300
ONE_STREAM = {"HASHTALLY_THREADS": "1", "HASHTALLY_SIMD": "scalar"}
# Names neither digest has, or the CPU cannot run, fall back to the best engine.
ENGINES = ["scalar", "sse2", "avx2", "avx512", "shani"]

RUNNING_FIGURES = re.compile(rb"(?:\x08\x08\x08\x08[ \d]{2}\d%)+(?=\x08\x08\x08\x08)")
STATISTICS = re.compile(rb"(\n\d+ bytes, )\d+ ms = \d+\.\d\d MB/sec\n")


def steady(output):
    output = RUNNING_FIGURES.sub(b"", output)
    return STATISTICS.sub(rb"\1<ms> ms = <rate> MB/sec\n", output)


def make_tree(root):
    generator = random.Random(20261216)
    os.makedirs(os.path.join(root, "tree", "sub"))
    os.makedirs(os.path.join(root, "other"))
    for i, size in enumerate(EDGE_SIZES):
        write(os.path.join(root, "tree", "edge%02d-%d" % (i, size)), generator.randbytes(size))
    for i in range(RANDOM_FILES):
        size = int(generator.choice([1, 8, 64, 512, 4096, 65536]) * generator.random() * 8)
        write(os.path.join(root, "tree", "r%03d.dat" % i), generator.randbytes(size))
    for i in range(5):
        write(os.path.join(root, "other", "o%d" % i), generator.randbytes(100000 * i))
    # Files that cannot be opened, and one whose reads fail midway (with the shim).
    os.symlink("nowhere", os.path.join(root, "tree", "dangling"))
    os.mkfifo(os.path.join(root, "tree", "fifo"))
    with socket.socket(socket.AF_UNIX) as listener:
        listener.bind(os.path.join(root, "tree", "socket"))
    write(os.path.join(root, "tree", "failing"), generator.randbytes(300000))
    make_forest(os.path.join(root, "forest"), generator)


def make_forest(top, generator):
    """Many small directories, some empty, for -r: the walk crosses a
    directory boundary every few files."""
    directories = [top]
    for i in range(150):
        parent = generator.choice(directories)
        if parent.count(os.sep) - top.count(os.sep) < 5:
            directories.append(os.path.join(parent, "d%03d" % i))
    for directory in directories:
        os.makedirs(directory, exist_ok=True)
        for j in range(generator.choice([0, 1, 2, 3, 7])):
            size = int(generator.choice([64, 4096, 65536, 300000]) * generator.random())
            write(os.path.join(directory, "f%d%s" % (j, generator.choice([".dat", ".txt"]))),
                  generator.randbytes(size))
    os.symlink("nowhere", os.path.join(directories[7], "dangling"))
    os.symlink(os.path.relpath(top, directories[9]), os.path.join(directories[9], "loop"))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class SameBytesEveryWay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.realpath(tempfile.mkdtemp(prefix="hashtally-diff-"))
        make_tree(cls.root)
        names = sorted(os.listdir(os.path.join(cls.root, "tree")))
        one_by_one = ["tree/" + name for name in names]
        cls.forms = {
            "directory": ["-e", "tree"],
            "bare, two directories": ["-e", "-b", "tree", "other"],
            "statistics": ["-e", "-s", "-n", "tree", "other/*"],
            "unix, named one by one": ["-e", "-u"] + one_by_one,
            "patterns, then one that matches nothing": ["-e", "tree/r0*", "other/o?", "tree/*5*",
                                                         "tree/none*", "other"],
            "tree": ["-e", "-r", "-s", "forest", "other"],
            "tree, unix": ["-e", "-r", "-u", "forest"],
            "tree, a pattern below": ["-e", "-r", "-b", "forest/*.txt", "forest/f1*"],
            "SHA-256, directory": ["--sha256", "-e", "tree", "other"],
            "SHA-256, tree, unix": ["--sha256", "-e", "-r", "-u", "forest"],
            "SHA-256, statistics": ["--sha256", "-e", "-s", "-n", "-r", "forest"],
            # The digests with 128-byte blocks, and those that hold their
            # last block back until the file ends.
            "SHA-1, directory": ["--sha1", "-e", "tree", "other"],
            "SHA-512, tree, unix": ["--sha512", "-e", "-r", "-u", "forest"],
            "BLAKE2b, directory": ["--blake2b", "-e", "tree", "other"],
            "BLAKE3, directory": ["--blake3", "-e", "tree", "other"],
        }
        cls.expected = {form: cls.listing(args, ONE_STREAM) for form, args in cls.forms.items()}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    @classmethod
    def listing(cls, args, hashing):
        env = dict(hashing)
        preload = None
        if cli.FAILREAD_SHIM:
            env.update({"HASHTALLY_FAILREAD_NAME": "failing", "HASHTALLY_FAILREAD_AT": "2"})
            preload = cli.FAILREAD_SHIM
        out, err, code = cli.run(args, cls.root, env=env, preload=preload)
        return steady(out), err, code

    def test_reference_listing_is_complete(self):
        out, err, code = self.expected["patterns, then one that matches nothing"]
        self.assertEqual((err, code), (b"\nError: Unable to read file/directory tree/none*\n",
                                       cli.FAILED))
        self.assertNotIn(b"other/]", out.split(b"\n[")[-1])  # nothing of the last specification
        out, _, _ = self.expected["directory"]
        self.assertEqual(out.count(b"Unable to open!"), 3)
        if cli.FAILREAD_SHIM:
            self.assertEqual(out.count(b"Unable to read!"), 1)

    def test_every_engine_and_thread_count(self):
        # Half the settings read one system call at a time, chequered so that
        # every engine and every thread count meets both ways of reading; the
        # defaults read through io_uring where the system allows it.
        settings = [{"HASHTALLY_SIMD": engine, "HASHTALLY_THREADS": threads}
                    for engine in ENGINES for threads in ("2", "3")]
        for number, hashing in enumerate(settings):
            if (number + number // 2) % 2:
                hashing["HASHTALLY_IO"] = "read"
        settings.append({})  # the defaults
        for hashing in settings:
            for form, args in self.forms.items():
                with self.subTest(form=form, **hashing):
                    self.assertEqual(self.listing(args, hashing), self.expected[form])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--failread-shim")
    parser.add_argument("--sanitized", default="OFF")
    options, rest = parser.parse_known_args()
    cli.BINARY = os.path.realpath(options.binary)
    cli.FAILREAD_SHIM = options.failread_shim and os.path.realpath(options.failread_shim)
    cli.SANITIZED = options.sanitized.upper() in ("ON", "1", "TRUE", "YES")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
