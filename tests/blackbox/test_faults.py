#!/usr/bin/env python3
"""Fault campaign: hashtally run against real faults (huge directories, long
names and paths, files and directories that change under it, unreadable
entries, special files, full or closed standard streams, a terminal, a
system that refuses io_uring) and held to what it must still do: one line per file, no digest for data it did
not read, no hang, and a failure status whenever the listing did not get out.

The faults that need an exact moment (a file truncated before its second
read, a directory removed after it was entered) come from the preloaded
shim failread_shim.c, driven by HASHTALLY_FAULT_* variables.

Usage: test_faults.py --binary PATH --shim PATH [--sanitized ON|OFF]
                      [--threads N] [--simd ENGINE] [--io read]
"""
import argparse
import contextlib
import ctypes
import errno
import fcntl
import hashlib
import itertools
import os
import platform
import random
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import test_cli as cli
from test_cli import (BANNER, FAILED, HEADER, HINT, INDICATOR, MIB16, PAUSE, Scratch, col, dirline,
                      field, fixture_line, md5, unix)

SHIM = None
WRITE_ERROR = b"\nError: Unable to write to standard output.\n"
UNABLE_TO_OPEN = b"     Unable to open!\n"  # the indicator field's spaces, then the text
HANG_LIMIT = 60  # seconds; every run here takes well under one


def launch(args, cwd, prompt=True, env=None, faults=None, stdin=b"", stdout=subprocess.PIPE,
           before=None):
    """Runs hashtally as 'hashtally'; `faults` is the shim's environment, and
    `before` runs in the child just before the program starts."""
    environment = cli.base_environment(prompt)
    if faults is not None:
        environment["LD_PRELOAD"] = SHIM
        environment.update(faults)
    environment.update(env or {})
    argv = ["hashtally"] + (cli.DIGEST["option"] + args if args else args)
    with subprocess.Popen(argv, executable=cli.BINARY, cwd=cwd,
                          stdin=subprocess.PIPE if stdin is not None else None,
                          stdout=stdout, stderr=subprocess.PIPE, env=environment,
                          preexec_fn=before) as process:
        try:
            out, err = process.communicate(stdin, timeout=HANG_LIMIT)
        except subprocess.TimeoutExpired:
            stacks = thread_stacks(process.pid)
            process.kill()
            process.communicate()
            raise AssertionError("hashtally %s hung; its threads:\n%s" % (args, stacks)) from None
    return out, err, process.returncode


def thread_stacks(pid):
    """Every thread's stack of a hung run, where gdb is at hand: a hang seen
    once on a loaded machine is then not seen blind."""
    gdb = shutil.which("gdb")
    if gdb is None:
        return "(no gdb to show them)"
    try:
        shown = subprocess.run([gdb, "-batch", "-p", str(pid), "-ex", "thread apply all bt"],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return "(gdb did not answer)"
    return (shown.stdout + shown.stderr).decode(errors="replace")[-20000:]


def tree_digest(root):
    """One digest over every name and content below `root`."""
    digest = hashlib.md5()
    for path, dirs, files in sorted(os.walk(root)):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(path, name)
            digest.update(full.encode() + b"\0")
            if os.path.isfile(full) and not os.path.islink(full):
                with open(full, "rb") as f:
                    digest.update(f.read())
    return digest.hexdigest()


def statistics(count):
    return rb"\n%d bytes, \d+ ms = \d+\.\d\d MB/sec\n" % count


class BigDirectoriesAndLongNames(Scratch):
    def many(self, count=10000):
        many = os.path.join(self.root, "many")
        os.mkdir(many)
        names = ["f%05d" % i for i in range(count)]
        for name in names:
            with open(os.path.join(many, name), "wb") as f:
                f.write(name.encode())
        return many, names

    def test_directory_of_ten_thousand_entries(self):
        many, names = self.many()
        self.check(["-u", "many"], BANNER + b"\n" + b"".join(unix(n, n.encode()) for n in names))

    def test_names_of_255_bytes_and_names_with_wildcard_bytes(self):
        # "*" and "?" are ordinary bytes in a name; a pattern's "*" must still
        # meet them (the fuzzer found "*x" missing from directory listings).
        e_acute = "\u00e9"
        names = ["n" * 255, e_acute * 127 + "x", "*x", "?q", "*"]
        os.mkdir(os.path.join(self.root, "odd"))
        for name in names:
            with open(os.path.join(self.root, "odd", name), "wb") as f:
                f.write(b"data of " + name.encode())
        names.sort(key=str.encode)
        shown = {"n" * 255: b"n" * 38 + b"...", e_acute * 127 + "x": (e_acute * 19).encode() + b"..."}
        lines = b"".join(shown.get(n, n.encode()).ljust(41) + b"      " +
                         md5(b"data of " + n.encode()) + b"\n" for n in names)
        self.check(["-b", "odd"], BANNER + b"\n" + lines)
        self.check(["-u", "odd/*"], BANNER + b"\n" + b"".join(
            unix(n, b"data of " + n.encode()) for n in names))
        self.check(["-u", "odd/" + "n" * 255, "odd/n*"],
                   BANNER + b"\n" + unix("n" * 255, b"data of " + b"n" * 255) * 2)

    def test_working_directory_beyond_the_system_path_limit(self):
        # Made and entered step by step: no single path this long can be given.
        parts = ["d" * 250] * 20
        fd = os.open(self.root, os.O_RDONLY)
        for part in parts:
            os.mkdir(part, dir_fd=fd)
            inner = os.open(part, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = inner
        os.close(fd)

        def enter():
            for part in parts:
                os.chdir(part)

        self.assertGreater(len("/".join([self.root] + parts)), 4096)
        try:
            self.assertEqual(launch(["-b", "."], self.root, before=enter), (
                BANNER + b"\n", b"\nError: Unable to determine current directory.\n", FAILED))
        finally:
            shutil.rmtree(os.path.join(self.root, parts[0]))  # too deep for the usual clean-up


@cli.needs("setpriv", root=True)
class UnreadableEntries(Scratch):
    def test_unreadable_directory_and_file_as_another_user(self):
        os.chmod(self.root, 0o755)
        locked = os.path.join(self.root, "locked")
        os.mkdir(locked)
        with open(os.path.join(locked, "inside"), "wb") as f:
            f.write(b"inside")
        os.chmod(locked, 0o311)  # may be entered, not read
        os.chmod(os.path.join(self.root, "a.txt"), 0o000)
        binary = os.path.join(self.root, "hashtally")  # where the other user can run it
        shutil.copy(cli.BINARY, binary)

        def as_nobody(*args):
            result = subprocess.run(
                ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", binary] + list(args),
                cwd=self.root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, env=cli.base_environment(), timeout=HANG_LIMIT)
            return result.stdout, result.stderr, result.returncode

        self.assertEqual(as_nobody("-b", "a.txt", "empty", "locked/inside", "locked", "empty"), (
            BANNER + b"\n" + field("a.txt") + UNABLE_TO_OPEN + fixture_line("empty") +
            col("inside", b"inside"),
            b"\nError: Unable to read file/directory locked\n", FAILED))
        self.assertEqual(as_nobody("-u", "a.txt", "locked/*"), (
            BANNER + b"\nhashtally: Unable to open a.txt\n",
            b"\nError: Unable to read file/directory locked/*\n", FAILED))


class ChangingFiles(Scratch):
    """Files that change between the listing and the open, or while they are read."""

    def setUp(self):
        super().setUp()
        if not SHIM:
            self.skipTest("no fault shim")
        self.data = random.Random(6).randbytes(300000)  # several reads of any read size
        self.victim = os.path.join(self.root, "victim")
        self.log = os.path.join(self.root, "reads.log")

    def faults(self, faults, target="victim"):
        if os.path.exists(self.log):
            os.unlink(self.log)
        return {"HASHTALLY_FAULT_PATH": target, "HASHTALLY_FAULTS": faults,
                "HASHTALLY_FAULT_LOG": self.log}

    def delivered(self):
        """How many bytes the reads of the target delivered, in all."""
        if not os.path.exists(self.log):
            return 0  # never read
        with open(self.log) as f:
            return sum(int(line) for line in f)

    def test_changes_and_odd_reads_give_a_digest_of_what_was_read(self):
        other = os.path.join(self.root, "other")
        fifo = os.path.join(self.root, "fifo")
        grown = self.data + bytes(600000 - len(self.data))
        cases = [
            # faults, the data the digest covers (None: "Unable to open!"), and
            # whether it must cover all of it; a file that shrinks under the
            # reads is digested as far as they got, which depends on their size.
            ("open=unlink", None, True),
            ("open=replace:" + fifo, None, True),
            ("open=replace:" + other, b"other file", True),
            ("open=truncate:0", b"", True),
            ("open=truncate:600000", grown, True),
            ("read:2=truncate:600000", grown, True),     # grown with zeros
            ("read:2=unlink", self.data, True),          # the open file stays readable
            ("read:2=replace:" + other, self.data, True),
            ("read:2=truncate:1000", self.data, False),
            ("read:2=truncate:200000", self.data, False),
            # Reads a signal interrupts, or that deliver less than asked.
            ("read:1=interrupt;read:3=interrupt", self.data, True),
            ("read:1=short:1;read:2=short:100;read:3=short:70000", self.data, True),
        ]
        for faults, content, whole in cases:
            with self.subTest(faults=faults):
                for path in (self.victim, other, fifo):
                    if os.path.lexists(path):
                        os.unlink(path)  # the last case may have left a FIFO in its place
                with open(self.victim, "wb") as f:
                    f.write(self.data)
                with open(other, "wb") as f:
                    f.write(b"other file")
                os.mkfifo(fifo)
                out, err, code = launch(["-b", "-s", "victim", "a.txt"], self.root,
                                        faults=self.faults(faults))
                self.assertEqual((err, code), (b"", 0))
                if content is None:
                    line, count = field("victim") + UNABLE_TO_OPEN, 0
                else:
                    count = self.delivered()
                    if whole:
                        self.assertEqual(count, len(content))
                    line = col("victim", content[:count])
                self.assertRegex(out, re.escape(BANNER + b"\n" + line + fixture_line("a.txt")) +
                                 statistics(count + len(cli.FIXTURE["a.txt"])) + b"$")

    def test_unix_form_of_a_file_that_vanished(self):
        with open(self.victim, "wb") as f:
            f.write(self.data)
        self.assertEqual(launch(["-u", "victim", "a.txt"], self.root, faults=self.faults("open=unlink")),
                         (BANNER + b"\nhashtally: Unable to open victim\n" +
                          unix("a.txt", cli.FIXTURE["a.txt"]), b"", 0))

    def test_indicator_of_a_file_that_grows_tenfold_keeps_its_four_columns(self):
        # Grown to 200 MiB after its first read at 16 MiB + 1, and paused late
        # in the read so that the indicator is due past 1000%.
        with open(self.victim, "wb") as f:
            f.truncate(MIB16 + 1)
        grown = 200 * 1024 * 1024
        faults = "read:2=truncate:%d;past:%d=sleep:1100" % (grown, grown - 12 * 1024 * 1024)
        out, err, code = launch(["-b", "victim"], self.root, faults=self.faults(faults))
        self.assertEqual((err, code), (b"", 0))
        count = self.delivered()
        self.assertEqual(count, grown)
        digest = cli.digest(bytes(count))
        line = re.fullmatch(re.escape(BANNER + b"\n" + field("victim") + b"     ") + b"(.*) " +
                            digest + b"\n", out, re.S)
        self.assertIsNotNone(line, out)
        indicator = line.group(1)
        self.assertRegex(indicator, b"^" + INDICATOR.pattern + b"$")
        self.assertIn(b"\b\b\b\b999%", indicator)


class ChangingDirectories(Scratch):
    def setUp(self):
        super().setUp()
        if not SHIM:
            self.skipTest("no fault shim")
        self.doomed = os.path.join(self.root, "doomed")
        os.mkdir(self.doomed)
        for i in range(1, 5):
            with open(os.path.join(self.doomed, "victim%d" % i), "wb") as f:
                f.write(b"%d" % i)

    def test_directory_removed_while_it_is_listed(self):
        # Removed when its second file is about to be opened.
        faults = {"HASHTALLY_FAULT_PATH": "victim2", "HASHTALLY_FAULTS": "open=rmtree:" + self.doomed}
        out, err, code = launch(["-b", "doomed", "a.txt"], self.root, faults=faults)
        self.assertEqual((out, err, code), (
            BANNER + b"\n" + col("victim1", b"1") +
            b"".join(field("victim%d" % i) + UNABLE_TO_OPEN for i in (2, 3, 4)) +
            fixture_line("a.txt"), b"", 0))

    def test_directory_removed_right_after_it_was_opened(self):
        faults = {"HASHTALLY_FAULT_PATH": "doomed", "HASHTALLY_FAULTS": "held=rmtree:" + self.doomed}
        out, err, code = launch(["a.txt", "doomed", "empty"], self.root, faults=faults)
        self.assertEqual((out, err, code), (
            BANNER + HINT + HEADER + dirline(self.root) + fixture_line("a.txt"),
            b"\nError: Unable to read file/directory doomed\n", FAILED))

    def test_directories_removed_during_a_recursive_walk(self):
        cli.make_tree(self.root, {"t/alpha/x": b"x"})
        t = os.path.join(self.root, "t")
        unreadable = b"\nError: Unable to read directory %s/\n"
        cases = [
            # removed before the walk comes to it: the walk goes on with the others
            ("alpha/", "rmtree:" + t + "/beta", [("alpha/x", b"x"), ("gamma/z", b"z"),
                                                 ("gamma/sub/w", b"w")], t + "/beta"),
            # removed right after the walk opened it, before it was read: its
            # handle now holds a removed directory, whose entries cannot be read
            ("gamma/", "rmtree:" + t + "/gamma", [("alpha/x", b"x"), ("beta/y", b"y")], t + "/gamma"),
        ]
        for target, action, listed, missed in cases:
            with self.subTest(target=target):
                cli.make_tree(self.root, {"t/beta/y": b"y", "t/gamma/z": b"z", "t/gamma/sub/w": b"w"})
                faults = {"HASHTALLY_FAULT_PATH": target, "HASHTALLY_FAULTS": "held=" + action}
                out, err, code = launch(["-r", "-u", "t"], self.root, faults=faults)
                self.assertEqual((out, err, code), (
                    BANNER + b"\n" + b"".join(unix(name, data) for name, data in listed),
                    unreadable % missed.encode(), FAILED))

    def test_file_arguments_of_one_directory_removed_as_the_first_is_opened(self):
        # Opened one at a time, each argument is looked up once the file
        # before it was opened. Opened together (workers with io_uring), the
        # files of one directory are looked up first, as those of a directory
        # listed are read first: a file gone by its open cannot be opened,
        # and the walk goes on. Either way no digest, and no success for a
        # file that was not read.
        faults = {"HASHTALLY_FAULT_PATH": "victim1", "HASHTALLY_FAULTS": "open=rmtree:" + self.doomed}
        args = ["-b", "doomed/victim1", "doomed/victim2", "doomed/victim3"]
        one_at_a_time = (BANNER + b"\n" + field("victim1") + UNABLE_TO_OPEN,
                         b"\nError: Unable to read file/directory doomed/victim2\n", FAILED)
        together = (BANNER + b"\n" + b"".join(field("victim%d" % i) + UNABLE_TO_OPEN
                                              for i in (1, 2, 3)), b"", 0)
        listing = launch(args, self.root, faults=faults)
        if cli.HASHING.get("HASHTALLY_THREADS") == "1" or cli.HASHING.get("HASHTALLY_IO") == "read":
            self.assertEqual(listing, one_at_a_time)
        else:
            self.assertIn(listing, (one_at_a_time, together))

    @cli.needs("strace")
    def test_no_run_changes_the_working_directory(self):
        # Files are opened relative to their directory's handle: neither file
        # arguments nor a directory argument, nor -r below it, enter a directory.
        os.mkdir(os.path.join(self.doomed, "below"))
        args = ["-u", "-r", "doomed/victim1", "doomed/victim2", "a.txt", "doomed/victim3", "doomed"]
        expected = launch(args, self.root, env={"HASHTALLY_THREADS": "1"})
        trace = os.path.join(self.root, "trace")
        start = "import os, sys; os.execv(sys.argv[1], ['hashtally'] + sys.argv[2:])"
        env = cli.base_environment()
        if cli.SANITIZED:
            # LeakSanitizer cannot stop the threads of a traced process.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        result = subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=chdir,fchdir",
                                 sys.executable, "-c", start, cli.BINARY] + args,
                                cwd=self.root, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=HANG_LIMIT)
        self.assertEqual((result.stdout, result.stderr, result.returncode), expected)
        with open(trace) as f:
            entered = [line.split("(", 1)[1].split(")")[0] for line in f if "chdir(" in line]
        self.assertEqual(entered, [])

    def test_start_directory_removed_during_the_run(self):
        # Opened one at a time, a.txt is looked up after the removal. Opened
        # together, it was found before, and its open fails: no digest either
        # way, and no success for a file that was not read.
        faults = {"HASHTALLY_FAULT_PATH": "victim1", "HASHTALLY_FAULTS": "open=rmtree:" + self.root}
        listing = launch(["-b", "doomed/victim1", "a.txt"], self.root, faults=faults)
        os.mkdir(self.root)
        one_at_a_time = (BANNER + b"\n" + field("victim1") + UNABLE_TO_OPEN,
                         b"\nError: Unable to read file/directory a.txt\n", FAILED)
        together = (BANNER + b"\n" + field("victim1") + UNABLE_TO_OPEN + field("a.txt") +
                    UNABLE_TO_OPEN, b"", 0)
        if cli.HASHING.get("HASHTALLY_THREADS") == "1" or cli.HASHING.get("HASHTALLY_IO") == "read":
            self.assertEqual(listing, one_at_a_time)
        else:
            self.assertIn(listing, (one_at_a_time, together))


class SpecialFiles(Scratch):
    def test_special_files_in_a_listed_directory_cannot_be_opened(self):
        special = os.path.join(self.root, "special")
        os.mkdir(special)
        os.mkfifo(os.path.join(special, "fifo"))
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(os.path.join(special, "sock"))
        self.addCleanup(listener.close)
        os.symlink("/dev/zero", os.path.join(special, "to_zero"))  # endless if it were read
        os.symlink("fifo", os.path.join(special, "to_fifo"))
        names = ["fifo", "sock", "to_fifo", "to_zero"]
        if os.geteuid() == 0:
            os.mknod(os.path.join(special, "device"), stat.S_IFCHR | 0o666, os.makedev(1, 5))
            names.insert(0, "device")  # a copy of /dev/zero
        with open(os.path.join(special, "regular"), "wb") as f:
            f.write(b"regular")
        self.check(["-b", "special"], BANNER + b"\n" + b"".join(
            field(n) + UNABLE_TO_OPEN if n != "regular" else col(n, b"regular")
            for n in sorted(names + ["regular"])))
        self.check(["-u", "special/*"], BANNER + b"\n" + b"".join(
            b"hashtally: Unable to open %s\n" % n.encode() if n != "regular" else unix(n, b"regular")
            for n in sorted(names + ["regular"])))


@cli.needs(root=True)  # to run as another user under a process limit
class NoThreadToBeHad(Scratch):
    """A system that gives the program no thread: it must hash every file
    itself, the large ones too, and list them exactly as one stream does."""

    def test_listing_without_worker_threads(self):
        if cli.SANITIZED:
            self.skipTest("the sanitizers' runtimes need threads of their own")
        folder = os.path.join(self.root, "many")
        os.mkdir(folder)
        for i in range(40):
            with open(os.path.join(folder, "f%02d" % i), "wb") as f:
                f.write(bytes([i]) * (MIB16 + 1 if i == 3 else i * 1000))
        binary = os.path.join(self.root, "hashtally")  # where the other user can run it
        shutil.copy(cli.BINARY, binary)
        for path, dirs, files in os.walk(self.root):
            for name in dirs + files:
                os.chmod(os.path.join(path, name), 0o755)
        os.chmod(self.root, 0o755)

        def as_nobody_without_threads():
            import resource
            os.setgroups([])
            os.setresgid(65534, 65534, 65534)
            os.setresuid(65534, 65534, 65534)
            resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))

        for args in (["-b", "many"], ["-u", "many"], ["-s", "-n", "many"]):
            with self.subTest(args=args):
                env = cli.base_environment()
                expected = subprocess.run([binary] + args, cwd=self.root, stdin=subprocess.DEVNULL,
                                          capture_output=True, timeout=HANG_LIMIT,
                                          env=dict(env, HASHTALLY_THREADS="1", HASHTALLY_SIMD="scalar"))
                result = subprocess.run([binary] + args, cwd=self.root, stdin=subprocess.DEVNULL,
                                        capture_output=True, env=env, timeout=HANG_LIMIT,
                                        preexec_fn=as_nobody_without_threads)
                clock = re.compile(rb"\d+ ms = \d+\.\d\d MB/sec")  # all but the byte count
                self.assertEqual((clock.sub(b"", result.stdout), result.stderr, result.returncode),
                                 (clock.sub(b"", expected.stdout), b"", 0))
                self.assertIn(b"f39", result.stdout)


class ResourceLimits(Scratch):
    """Descriptor and memory limits change no byte: the listing equals one
    stream's at the usual limits, whatever the number of threads."""

    THREADS = ("2", "8", "64")

    def setUp(self):
        super().setUp()
        rng = random.Random(16)
        for folder, count, size in (("many", 300, 5000), ("mid", 60, 300000)):
            os.mkdir(os.path.join(self.root, folder))
            for i in range(count):
                with open(os.path.join(self.root, folder, "f%03d" % i), "wb") as f:
                    f.write(rng.randbytes(rng.randrange(size)))
        with open(os.path.join(self.root, "mid", "big"), "wb") as f:
            f.truncate(MIB16 + 1)
        os.mkdir(os.path.join(self.root, "next"))
        with open(os.path.join(self.root, "next", "one"), "wb") as f:
            f.write(b"one")
        # Deeper than the directory handles the walk keeps under a low
        # descriptor limit: given back, they are opened again on the way up.
        for leaf in itertools.product("ab", repeat=6):
            path = os.path.join(self.root, "deep", *leaf)
            os.makedirs(path)
            with open(os.path.join(path, "f"), "wb") as f:
                f.write("".join(leaf).encode())
        with open(os.path.join(self.root, "list.md5"), "wb") as f:
            for folder in ("many", "mid"):
                for name in sorted(os.listdir(os.path.join(self.root, folder))):
                    with open(os.path.join(self.root, folder, name), "rb") as data:
                        f.write(b"%s  %s/%s\n" % (md5(data.read()), folder.encode(), name.encode()))
        self.runs = [["-b", "-s", "-n", "many", "mid", "next"], ["-u", "mid", "next", "a.txt"],
                     ["-r", "-u", "."], ["-c", "list.md5"]]
        env = {"HASHTALLY_THREADS": "1", "HASHTALLY_SIMD": "scalar"}
        self.expected = [self.masked(launch(args, self.root, env=env)) for args in self.runs]

    @staticmethod
    def masked(result):
        out, err, code = result
        return re.sub(rb"\d+ ms = \d+\.\d\d MB/sec", b"", out), err, code

    def check_under(self, limit, amount, threads_tried=THREADS):
        import resource

        def limited():
            resource.setrlimit(limit, (amount, amount))

        for threads in threads_tried:
            for args, expected in zip(self.runs, self.expected):
                with self.subTest(limit=amount, threads=threads, args=args):
                    self.assertEqual(self.masked(launch(args, self.root, before=limited,
                                                        env={"HASHTALLY_THREADS": threads})),
                                     expected)

    def test_descriptor_limits(self):
        import resource
        # Five leaves a directory and a file beside the standard streams; the
        # sanitizers' runtime needs descriptors of its own beyond that.
        lowest = (8,) if cli.SANITIZED else (5, 6, 8)
        for amount in lowest + (16, 40, 100, resource.RLIM_INFINITY):
            if amount == resource.RLIM_INFINITY:
                amount = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
            self.check_under(resource.RLIMIT_NOFILE, amount)

    def test_address_space_limits(self):
        import resource
        if cli.SANITIZED:
            self.skipTest("the sanitizers reserve more address space than any of these limits")
        for mib in (10, 16, 32, 64, 1024):
            self.check_under(resource.RLIMIT_AS, mib << 20)

    def test_small_stack(self):
        # The stack of the thread that walks, as `ulimit -s 16` leaves it;
        # one stream hashes there too. A directory of 300 names is sorted.
        import resource
        if cli.SANITIZED:
            self.skipTest("the sanitizers' frames need a larger stack")
        self.check_under(resource.RLIMIT_STACK, 16 << 10, ("1",) + self.THREADS)

    def test_reads_found_waiting_midway_leave_no_file_unhashed(self):
        # Where the kernel cannot tell whether pages are in memory (no
        # cachestat before Linux 6.5), reads that wait tell that the data is
        # on the disk, and the owner leaves the hashing to the workers from
        # then on. The reads of "big", the first file, wait here; under this
        # limit one file at a time is in flight, and each after "big" must
        # still reach a worker.
        if not SHIM:
            self.skipTest("no fault shim")
        import resource
        no_cachestat = refusing(CACHESTAT, errno.ENOSYS)

        def limited():
            resource.setrlimit(resource.RLIMIT_NOFILE, (16, 16))
            no_cachestat()

        waiting_reads = {"HASHTALLY_FAILREAD_NAME": "big", "HASHTALLY_FAILREAD_AT": "1000000",
                         "HASHTALLY_FAILREAD_SLEEP_MS": "1"}
        expected = self.masked(launch(["-u", "mid"], self.root))
        for threads in self.THREADS:
            with self.subTest(threads=threads):
                self.assertEqual(self.masked(launch(["-u", "mid"], self.root, before=limited,
                                                    faults=waiting_reads,
                                                    env={"HASHTALLY_THREADS": threads})),
                                 expected)

    def test_open_that_finds_no_descriptor_left_is_tried_again(self):
        # One stream has no file to give a descriptor or memory back: the
        # file is unopenable there. With files in flight they give theirs back
        # first: f000 comes right after the 16 MiB "big", still being hashed
        # when f000 is opened. The walk's own search of a directory is tried
        # again in both.
        if not SHIM:
            self.skipTest("no fault shim")
        one_stream = cli.HASHING.get("HASHTALLY_THREADS") == "1"
        for (target, args), error in itertools.product(
                (("f000", ["-u", "mid"]), ("next", ["-u", "many", "next"])), ("emfile", "enomem")):
            with self.subTest(target=target, error=error):
                out, err, code = launch(args, self.root, faults={
                    "HASHTALLY_FAULT_PATH": target, "HASHTALLY_FAULTS": "open=" + error})
                listing = self.masked(launch(args, self.root))
                if one_stream and target == "f000":
                    listing = (re.sub(rb"[0-9a-f]{32,64}  f000\n", b"hashtally: Unable to open f000\n",
                                      listing[0]),) + listing[1:]
                self.assertEqual((out, err, code), listing)


# A seccomp filter that makes io_uring_setup fail, as a container's profile or
# a kernel without io_uring does, and leaves every other system call alone.
AUDIT_ARCH = {"x86_64": 0xC000003E, "aarch64": 0xC00000B7}
IO_URING_SETUP = 425  # the same numbers on both
CACHESTAT = 451
PR_SET_SECCOMP, PR_SET_NO_NEW_PRIVS, SECCOMP_MODE_FILTER = 22, 38, 2
BPF_LD_W_ABS, BPF_JEQ_K, BPF_RET_K = 0x20, 0x15, 0x06
SECCOMP_RET_ALLOW, SECCOMP_RET_ERRNO = 0x7FFF0000, 0x00050000
# Serialises the changes of kernel.io_uring_disabled with the tests that count
# on io_uring, across the suites that ctest runs side by side.
RING_LOCK = os.path.join(tempfile.gettempdir(), "hashtally-io_uring.lock")


@contextlib.contextmanager
def ring_lock(kind):
    """Holds RING_LOCK, shared or exclusive (fcntl.LOCK_SH, LOCK_EX). Opened
    for reading, as root or not, whoever made it."""
    try:
        fd = os.open(RING_LOCK, os.O_RDONLY)
    except FileNotFoundError:
        fd = os.open(RING_LOCK, os.O_RDONLY | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, kind)
        yield
    finally:
        os.close(fd)


class SockFilter(ctypes.Structure):
    _fields_ = [("code", ctypes.c_uint16), ("jt", ctypes.c_uint8), ("jf", ctypes.c_uint8),
                ("k", ctypes.c_uint32)]


class SockFprog(ctypes.Structure):
    _fields_ = [("len", ctypes.c_uint16), ("filter", ctypes.POINTER(SockFilter))]


def refusing(call, error):
    """A preexec function: the child, and all it runs, gets `error` from the
    system call numbered `call`. Built here, before the fork, so that the
    child only calls prctl."""
    program = [
        (BPF_LD_W_ABS, 0, 0, 4),                                 # seccomp_data.arch
        (BPF_JEQ_K, 1, 0, AUDIT_ARCH[platform.machine()]),
        (BPF_RET_K, 0, 0, SECCOMP_RET_ALLOW),                    # another ABI: its own numbers
        (BPF_LD_W_ABS, 0, 0, 0),                                 # seccomp_data.nr
        (BPF_JEQ_K, 0, 1, call),
        (BPF_RET_K, 0, 0, SECCOMP_RET_ERRNO | error),
        (BPF_RET_K, 0, 0, SECCOMP_RET_ALLOW),
    ]
    filters = (SockFilter * len(program))(*(SockFilter(*line) for line in program))
    fprog = SockFprog(len(program), filters)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl.argtypes = [ctypes.c_int] + [ctypes.c_ulong] * 4

    def install():
        if (libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 or
                libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.addressof(fprog), 0, 0) != 0):
            raise OSError(ctypes.get_errno(), "prctl")
    install.keep = (filters, fprog)
    return install


def io_uring_setup_error(before=None):
    """The errno of io_uring_setup in a child started like the program (0: it
    gave a ring)."""
    probe = ("import ctypes\n"
             "libc = ctypes.CDLL(None, use_errno=True)\n"
             "params = ctypes.create_string_buffer(120)\n"  # struct io_uring_params
             "print(0 if libc.syscall(%d, 1, params) >= 0 else ctypes.get_errno())\n"
             % IO_URING_SETUP)
    result = subprocess.run([sys.executable, "-c", probe], stdin=subprocess.DEVNULL,
                            capture_output=True, preexec_fn=before, timeout=HANG_LIMIT, check=True)
    return int(result.stdout)


class IoUringRefused(Scratch):
    """Where the system refuses io_uring (a seccomp filter, a kernel without
    it, kernel.io_uring_disabled=2) each worker reads one call at a time, and
    the listing is the same, byte for byte, as it is with HASHTALLY_IO=read.
    The workers are forced: one stream reads one call at a time anyway."""

    def setUp(self):
        super().setUp()
        if platform.machine() not in AUDIT_ARCH:
            self.skipTest("no seccomp filter written for " + platform.machine())
        rng = random.Random(425)
        files = {"tree/s0": 0, "tree/s1": 1, "tree/s64": 64, "tree/sub/s4096": 4096,
                 "tree/sub/s300000": 300000}
        cli.make_tree(self.root, {name: rng.randbytes(size) for name, size in files.items()})
        os.mkfifo(os.path.join(self.root, "tree", "fifo"))
        self.data = {}
        with open(os.path.join(self.root, "list.md5"), "wb") as f:
            for name in files:
                with open(os.path.join(self.root, name), "rb") as data:
                    self.data[name] = data.read()
                f.write(b"%s  %s\n" % (md5(self.data[name]), name.encode()))
            f.write(b"%s  tree/s1\n" % md5(b"not it"))
            f.write(b"%s  tree/gone\n" % md5(b""))
        self.runs = [["-r", "-u", "tree"], ["-r", "-b", "tree"], ["-c", "list.md5"]]

    def listings(self, io=None, before=None, trace=None, faults=None):
        """Every run's (stdout, stderr, status) with HASHTALLY_IO set to `io`
        or unset, with `trace`, under strace writing there, and with `faults`,
        the shim's variables, under the shim."""
        env = cli.base_environment()
        env.pop("HASHTALLY_IO", None)
        env["HASHTALLY_THREADS"] = "2"
        if io is not None:
            env["HASHTALLY_IO"] = io
        if faults is not None:
            env["LD_PRELOAD"] = SHIM
            env.update(faults)
        results = []
        if trace and cli.SANITIZED:
            # LeakSanitizer cannot stop the threads of a traced process.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        for args in self.runs:
            argv, executable = ["hashtally"] + args, cli.BINARY
            if trace:
                # Started as "hashtally" through an exec of Python's, as without strace.
                start = "import os, sys; os.execv(sys.argv[1], ['hashtally'] + sys.argv[2:])"
                argv = ["strace", "-f", "-qq", "-o", trace, "-e", "trace=io_uring_setup,io_uring_enter",
                        sys.executable, "-c", start, cli.BINARY] + args
                executable = None
            result = subprocess.run(argv, executable=executable, cwd=self.root, env=env,
                                    stdin=subprocess.DEVNULL, capture_output=True,
                                    preexec_fn=before, timeout=HANG_LIMIT)
            results.append((result.stdout, result.stderr, result.returncode))
            if trace:
                with open(trace) as f:
                    results[-1] += (f.read(),)
        return results

    def expected(self):
        """The listings read one call at a time, checked against the files."""
        listings = self.listings(io="read")
        out, err, code = listings[0]
        self.assertEqual((err, code), (b"", 0))
        for name, data in self.data.items():
            self.assertIn(unix(os.path.relpath(name, "tree"), data), out)
        self.assertEqual(listings[2][2], 1)  # a digest that does not match, a file gone
        return listings

    def test_listing_is_the_same_when_io_uring_is_refused_or_not_asked_for(self):
        expected = self.expected()
        cases = [
            # HASHTALLY_IO, the error io_uring_setup gives (None: no filter)
            (None, None),
            ("ring", None),          # any value but "read"
            (None, errno.EPERM),     # a container's seccomp profile
            (None, errno.ENOSYS),    # a kernel without io_uring
            ("read", errno.EPERM),
        ]
        for io, error in cases:
            with self.subTest(io=io, error=error and errno.errorcode[error]):
                before = error and refusing(IO_URING_SETUP, error)
                if error:
                    self.assertEqual(io_uring_setup_error(before), error)
                self.assertEqual(self.listings(io, before), expected)

    def test_listing_is_the_same_when_a_ring_fails_midway(self):
        # A ring whose submission fails is given up by its thread, which
        # makes the lost opens and reads again one by one: no abort, and
        # every byte as read one call at a time.
        with ring_lock(fcntl.LOCK_SH):
            if io_uring_setup_error() != 0:
                self.skipTest("the system refuses io_uring")
        expected = self.expected()
        cases = [
            ("tree/sub/s300000", "open=ringfail"),
            ("tree/sub/s300000", "read:1=ringfail"),
            ("tree/sub/s300000", "read:2=ringfail"),
            ("tree/s64", "read:1=ringfail"),
        ]
        for target, fault in cases:
            with self.subTest(target=target, fault=fault):
                faults = {"HASHTALLY_FAULT_PATH": target, "HASHTALLY_FAULTS": fault}
                self.assertEqual(self.listings(faults=faults), expected)

    def test_listing_is_the_same_with_io_uring_disabled_system_wide(self):
        setting = "/proc/sys/kernel/io_uring_disabled"
        if os.geteuid() != 0 or not os.access(setting, os.W_OK):
            self.skipTest("needs root and a writable " + setting)
        expected = self.expected()
        with ring_lock(fcntl.LOCK_EX):
            with open(setting) as f:
                saved = f.read().strip()
            try:
                with open(setting, "w") as f:
                    f.write("2")
            except OSError as error:
                self.skipTest("%s cannot be set here: %s" % (setting, error))
            try:
                self.assertEqual(io_uring_setup_error(), errno.EPERM)
                self.assertEqual(self.listings(), expected)
            finally:
                with open(setting, "w") as f:
                    f.write(saved)

    @cli.needs("strace")
    def test_workers_read_through_io_uring_unless_refused_or_told_otherwise(self):
        with open(cli.BINARY, "rb") as f:
            if b"liburing" not in f.read():
                self.skipTest("built without liburing")
        expected = self.expected()
        trace = os.path.join(self.root, "trace")
        with ring_lock(fcntl.LOCK_SH):
            if io_uring_setup_error() != 0:
                self.skipTest("the system refuses io_uring")
            cases = [
                # HASHTALLY_IO, the error io_uring_setup gives, whether the rings are used
                (None, None, True),
                ("read", None, False),
                (None, errno.EPERM, False),
            ]
            for io, error, used in cases:
                with self.subTest(io=io, error=error and errno.errorcode[error]):
                    listings = self.listings(io, error and refusing(IO_URING_SETUP, error), trace)
                    self.assertEqual([listing[:3] for listing in listings], expected)
                    for *_, calls in listings:
                        self.assertEqual("io_uring_enter(" in calls, used, calls)
                        if error:
                            self.assertIn("= -1 %s" % errno.errorcode[error], calls)
                        if io == "read":
                            self.assertNotIn("io_uring_setup(", calls)


class StandardStreams(Scratch):
    def big_listing(self):
        """A directory whose listing is far larger than any output buffer."""
        many = os.path.join(self.root, "many")
        os.mkdir(many)
        for i in range(3000):
            with open(os.path.join(many, "file-with-a-longer-name-%05d" % i), "wb") as f:
                f.write(b"%d" % i)
        return "many"

    def closed(self, *fds):
        return lambda: [os.close(fd) for fd in fds]

    def test_full_standard_output(self):
        big = self.big_listing()
        unreadable = b"\nError: Unable to read file/directory nomatch\n"
        cases = [
            # args, prompt, standard error
            (["-s", "."], True, WRITE_ERROR),
            (["-u", big], True, WRITE_ERROR),
            (["a.txt"], False, WRITE_ERROR),                  # with the pause
            (["a.txt", "nomatch"], True, unreadable + WRITE_ERROR),
            (["-h"], True, cli.USAGE),                        # already a failure
        ]
        with open("/dev/full", "wb") as full:
            for args, prompt, err in cases:
                with self.subTest(args=args, prompt=prompt):
                    self.assertEqual(launch(args, self.root, prompt=prompt, stdout=full, stdin=b"\n"),
                                     (None, err, FAILED))

    def test_closed_standard_output_and_error(self):
        # With descriptor 1 closed, the files the program opens take its number:
        # the listing must still fail, and no file may be written to.
        big = self.big_listing()
        before = tree_digest(self.root)
        cases = [
            (["-s", "."], (1,), WRITE_ERROR),
            (["-b", big, "sub"], (1,), WRITE_ERROR),
            (["-u", big], (1, 2), b""),
        ]
        for args, fds, err in cases:
            with self.subTest(args=args, closed=fds):
                out, stderr, code = launch(args, self.root, before=self.closed(*fds),
                                           stdout=subprocess.DEVNULL)
                self.assertEqual((stderr, code), (err, FAILED))
                self.assertEqual(tree_digest(self.root), before)

    def test_pause_with_standard_input_closed_or_at_its_end(self):
        expected = BANNER + HINT + HEADER + dirline(self.root) + fixture_line("a.txt") + PAUSE
        for stdin, before in ((b"", None), (None, self.closed(0))):
            with self.subTest(stdin_closed=before is not None):
                self.assertEqual(launch(["-p", "a.txt"], self.root, stdin=stdin, before=before),
                                 (expected, b"", 0))


class OnTerminal(Scratch):
    """Runs the program on a terminal, in tmux, and reads its screen."""

    def setUp(self):
        super().setUp()
        self.socket = os.path.join(self.root, "tmux.sock")

    def tearDown(self):
        self.tmux("kill-server")
        super().tearDown()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30).stdout

    def start(self, command, env):
        script = " ".join(["env", "-i"] + ["%s='%s'" % item for item in env.items()] +
                          command + ["; echo status=$?; sleep 600"])
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "40", "-c", self.root,
                  "sh", "-c", script)

    def screen(self):
        return self.tmux("capture-pane", "-p").decode("utf-8", "replace")

    def wait_for(self, text, seconds=HANG_LIMIT):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            shown = self.screen()
            if text in shown:
                return shown
            time.sleep(0.05)
        self.fail("%r never appeared on the terminal:\n%s" % (text, self.screen()))

    def wait_for_line(self, pattern, seconds=HANG_LIMIT):
        """The first line of the screen that matches `pattern`, once one does."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for line in self.screen().splitlines():
                if re.search(pattern, line):
                    return line
            time.sleep(0.05)
        self.fail("no line matched %r on the terminal:\n%s" % (pattern, self.screen()))


@cli.needs("tmux")
class Terminal(OnTerminal):
    """The program on a terminal: every write shows at once, and the pause
    waits for ENTER."""

    def test_pause_prompt_shows_and_enter_ends_it(self):
        env = cli.base_environment(prompt=False)
        self.start([cli.BINARY, "a.txt"], env)
        shown = self.wait_for("Press ENTER to exit")
        self.assertIn("a.txt" + " " * 42 + md5(b"hello\n").decode(), shown)
        time.sleep(0.3)
        self.assertNotIn("status=", self.screen())  # still waiting
        self.tmux("send-keys", "Enter")
        self.wait_for("status=0")

    def test_pause_only_for_a_console_window_without_prompt(self):
        # PROMPT in any letter case, even empty, or either stream redirected:
        # the run ends at once and writes no prompt.
        listing = "a.txt" + " " * 42 + md5(b"hello\n").decode()
        cases = [
            ({"prompt": ""}, ""),
            ({"Prompt": "x"}, ""),
            ({}, " < /dev/null"),
            ({}, " > out.txt"),
        ]
        for number, (extra, redirect) in enumerate(cases):
            with self.subTest(env=extra, redirect=redirect):
                self.tmux("kill-server")
                self.socket = os.path.join(self.root, "tmux%d.sock" % number)  # a server each
                env = dict(cli.base_environment(prompt=False), **extra)
                self.start([cli.BINARY, "a.txt" + redirect], env)
                self.wait_for("status=0")
                self.assertNotIn("Press ENTER", self.screen())
        with open(os.path.join(self.root, "out.txt"), "rb") as f:
            written = f.read()
        self.assertIn(listing.encode(), written)
        self.assertNotIn(b"Press ENTER", written)

    def start_on_a_slow_big_file(self, args):
        """Starts the program on "big", 16 MiB + 1 byte, read slowly: the
        indicator is due after the pause before the third read, and the
        fourth read then holds the program while the screen is read."""
        if not SHIM:
            self.skipTest("no fault shim")
        with open(os.path.join(self.root, "big"), "wb") as f:
            f.truncate(MIB16 + 1)
        env = cli.base_environment()
        env.update({"LD_PRELOAD": SHIM, "HASHTALLY_FAULT_PATH": "big",
                    "HASHTALLY_FAULTS": "read:3=sleep:1100;read:4=sleep:4000"})
        self.start([cli.BINARY] + args, env)

    def test_indicator_reaches_the_terminal_while_the_file_is_read(self):
        self.start_on_a_slow_big_file(["-b", "big"])
        shown = self.wait_for("%")
        line = [text for text in shown.splitlines() if text.startswith("big")]
        self.assertRegex(line[0], r"^big {39}  \d%$")  # the percentage, and no digest yet
        self.wait_for("status=0")
        self.assertIn("big" + " " * 39 + "100% " + md5(bytes(MIB16 + 1)).decode(), self.screen())

    def test_check_shows_the_percent_after_the_name_then_its_result(self):
        with open(os.path.join(self.root, "check.md5"), "wb") as f:
            f.write(md5(bytes(MIB16 + 1)) + b"  big\n")
        self.start_on_a_slow_big_file(["-c", "check.md5"])
        self.wait_for_line(r"^big: +\d+%$")
        shown = self.wait_for("status=0")
        line = [text for text in shown.splitlines() if text.startswith("big")]
        self.assertEqual(line[0].rstrip(), "big: OK")


@cli.needs("tmux")
class ProgressLine(OnTerminal):
    """The progress line of -r, -c and -a on a terminal. Every byte written
    to the terminal is recorded (tmux pipe-pane) besides the screen it
    leaves. One file of each run, "slow", is read slowly by the shim: its
    third read waits 1.1 s, longer than the line waits before it is drawn."""

    PROGRESS = re.compile(rb"\d+ files?, \d[\d.]* (?:[KMGTPE]i)?B\b")
    SLOW = bytes(range(256)) * 4096  # 1 MiB: three reads and more, however it is read

    def setUp(self):
        super().setUp()
        if not SHIM:
            self.skipTest("no fault shim")
        os.mkdir(os.path.join(self.root, "held"))
        self.write("held/a", b"hello\n")
        self.write("held/slow", self.SLOW)
        self.write("big/big", b"")
        os.truncate(os.path.join(self.root, "big/big"), MIB16 + 1)
        self.write("check.md5", md5(b"hello\n") + b"  a.txt\n" + md5(self.SLOW) + b"  held/slow\n" +
                   md5(cli.FIXTURE["sub/x.bin"]) + b"  sub/x.bin\n")
        self.runs = 0

    def write(self, name, data):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def run_recorded(self, args, redirect="", slow="slow"):
        """Runs the program on a terminal of its own, once every byte written
        to it is recorded; returns those bytes and the screen at the end."""
        self.runs += 1
        self.tmux("kill-server")
        self.socket = os.path.join(self.root, "tmux%d.sock" % self.runs)
        record = os.path.join(self.root, "written%d" % self.runs)
        go = os.path.join(self.root, "go%d" % self.runs)
        env = cli.base_environment()
        env.update({"LD_PRELOAD": SHIM, "HASHTALLY_FAULT_PATH": slow,
                    "HASHTALLY_FAULTS": "read:3=sleep:1100"})
        command = ["while [ ! -e %s ]; do sleep 0.05; done;" % go, "env", "-i"]
        command += ["%s='%s'" % item for item in env.items()] + [cli.BINARY] + args
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "40", "-c", self.root,
                  "sh", "-c", " ".join(command) + redirect + "; echo status=$?; sleep 600")
        self.tmux("pipe-pane", "-o", "cat >> " + record)
        open(go, "wb").close()
        screen = self.wait_for("status=")
        deadline = time.monotonic() + HANG_LIMIT
        while time.monotonic() < deadline:
            written = b""
            if os.path.exists(record):
                with open(record, "rb") as f:
                    written = f.read()
            if b"status=" in written:
                return written, screen
            time.sleep(0.05)
        self.fail("the terminal's bytes never reached the record")

    def assert_lines_whole(self, screen, lines):
        shown = [text.rstrip() for text in screen.splitlines()]
        for line in lines:
            self.assertIn(line.decode().rstrip(), shown)

    def test_drawn_while_a_file_is_read_and_erased_before_each_line(self):
        checked = [b"a.txt: OK", b"held/slow: OK", b"sub/x.bin: OK"]
        listed = [col("a", b"hello\n"), col("slow", self.SLOW)]
        cases = [
            # args, what follows the command, lines the screen must show whole
            (["-c", "check.md5"], "", checked),
            (["-r", "-b", "held"], "", listed),
            (["-c", "check.md5"], " > out.txt", []),
            (["--quiet", "-c", "check.md5"], "", []),  # lines only for what fails
            (["-c", "-"], " < check.md5", checked),  # a list of no known size
            # The percent figure of a large file takes the line's place.
            (["-r", "-b", "big"], "", [col("big", bytes(MIB16 + 1), b"100%")]),
        ]
        for args, redirect, lines in cases:
            with self.subTest(args=args, redirect=redirect):
                slow = "big" if "big" in args else "slow"
                written, screen = self.run_recorded(args, redirect, slow)
                self.assertIn("status=0", screen)
                self.assertRegex(written, self.PROGRESS)
                self.assertIsNone(self.PROGRESS.search(screen.encode()), screen)
                self.assert_lines_whole(screen, lines)
                if redirect:
                    # Standard output holds the listing alone.
                    with open(os.path.join(self.root, "out.txt"), "rb") as f:
                        out = f.read()
                    self.assertTrue(out.endswith(b"\n\n" + b"\n".join(checked) + b"\n"), out)
                    self.assertNotIn(b"\r", out)

    def test_none_without_a_console_for_it_or_when_asked_not_to(self):
        checked = [b"a.txt: OK", b"held/slow: OK", b"sub/x.bin: OK"]
        cases = [
            (["-n", "-c", "check.md5"], "", checked),
            (["-u", "-r", "held"], "", [unix("slow", self.SLOW)]),
            (["--status", "-c", "check.md5"], "", []),
            (["-b", "held/a", "held/slow"], "", [col("slow", self.SLOW)]),  # no -r
            (["-c", "check.md5"], " 2> err.txt", checked),
        ]
        for args, redirect, lines in cases:
            with self.subTest(args=args, redirect=redirect):
                written, screen = self.run_recorded(args, redirect)
                self.assertIn("status=0", screen)
                self.assertIsNone(self.PROGRESS.search(written), written)
                self.assertNotIn(b"\r ", written)
                self.assert_lines_whole(screen, lines)
        with open(os.path.join(self.root, "err.txt"), "rb") as f:
            self.assertEqual(f.read(), b"")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--shim")
    parser.add_argument("--sanitized", default="OFF")
    parser.add_argument("--sha256", action="store_true", help="every run lists SHA-256 digests")
    cli.add_hashing_arguments(parser)
    options, rest = parser.parse_known_args()
    cli.set_hashing(options)
    if options.sha256:
        cli.use_sha256()
        BANNER, HEADER, md5 = cli.BANNER, cli.HEADER, cli.digest
    cli.BINARY = os.path.realpath(options.binary)
    cli.SANITIZED = options.sanitized.upper() in ("ON", "1", "TRUE", "YES")
    SHIM = options.shim and os.path.realpath(options.shim)
    if options.sha256 and not rest:
        # The faults of reading and hashing, once more with SHA-256.
        groups = [BigDirectoriesAndLongNames, ChangingFiles, SpecialFiles, NoThreadToBeHad,
                  ResourceLimits, StandardStreams]
        suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(group)
                                   for group in groups)
        sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
