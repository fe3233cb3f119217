#!/usr/bin/env python3
"""Black-box tests of --update LIST [DIRECTORY...]: a list kept up with its
tree, files whose stamps did not change kept without being read, and the list
replaced only once the new one is whole.

Usage: test_update.py --binary PATH [--shim PATH] [--sanitized ON|OFF] [--wine | --emulator COMMAND] [--threads N] [--simd ENGINE] [--io read]
"""
import argparse
import hashlib
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import test_cli as cli
from test_cli import BANNER, FAILED, HINT, make_tree, md5, result

SHIM = None

TREE = {
    "a.txt": b"alpha\n",
    "b.txt": b"bravo\n",
    "d1/c.txt": b"charlie\n",
    "d1/d2/e.txt": b"echo\n",
}
OLD = 1577836800  # 2020-01-01: far from racy


def host(name):
    """A path below the tree as the walk names it."""
    return name.replace("/", cli.PLATFORM.separator)


def named(name, word=b"OK"):
    return result(host(name), word)


def bound(body):
    """A list's lines with the line that binds its stamps to them."""
    check = 14695981039346656037
    for byte in body:
        check = ((check ^ byte) * 1099511628211) % (1 << 64)
    return body + b"#= %016x\n" % check


def summary(unchanged=0, read=0, new=0, changed=0, deleted=0, moves=0):
    return b"Update: %d unchanged, %d read, %d NEW, %d CHANGED, %d DELETED, %d MOVED\n" % (
        unchanged, read, new, changed, deleted, moves)


def entries(data):
    """The list's entries, its "#" lines left out, as md5sum -c reads it."""
    return b"".join(line + b"\n" for line in data.splitlines() if not line.startswith(b"#"))


class Update(unittest.TestCase):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="hashtally-update-"))
        self.tree = os.path.join(self.root, "tree")
        self.list = os.path.join(self.root, "list")
        make_tree(self.tree, TREE)
        for name in TREE:
            self.age(name)

    def tearDown(self):
        for top, directories, _ in os.walk(self.root):
            for directory in directories:
                os.chmod(os.path.join(top, directory), 0o755)
        shutil.rmtree(self.root)

    def path(self, name):
        return os.path.join(self.tree, name)

    def age(self, name, when=OLD):
        os.utime(self.path(name), (when, when))

    def write(self, name, data, when=OLD):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)
        self.age(name, when)

    def replace_list(self, data):
        with open(self.list, "wb") as f:
            f.write(data)

    def listed(self):
        with open(self.list, "rb") as f:
            return f.read()

    def update(self, lines, err=b"", status=0, args=(), env=None, preload=None):
        out, got_err, code = cli.run(["--update", "../list"] + list(args), self.tree, env=env,
                                     preload=preload)
        self.assertEqual((out, got_err, code), (BANNER + HINT + lines, err, status))

    def test_a_tree_kept_up(self):
        names = list(TREE)
        self.update(b"".join(named(n, b"NEW") for n in names) + summary(read=4, new=4))
        first = self.listed()
        self.assertEqual(entries(first), b"".join(md5(TREE[n]) + b"  " + host(n).encode() + b"\n" for n in names))
        # Nothing changed: nothing read, and the list is left as it was.
        inode = os.stat(self.list).st_ino
        self.update(summary(unchanged=4))
        self.assertEqual(self.listed(), first)
        self.assertEqual(os.stat(self.list).st_ino, inode)
        # One file edited, one deleted, one added, one renamed.
        self.write("a.txt", b"ALPHA\n", when=OLD + 60)
        os.remove(self.path("b.txt"))
        self.write("d1/new.txt", b"new\n")
        os.rename(self.path("d1/d2/e.txt"), self.path("d1/d2/renamed.txt"))
        self.update(named("a.txt", b"CHANGED") + named("d1/new.txt", b"NEW") +
                    named("b.txt", b"DELETED") +
                    host("d1/d2/e.txt: MOVED to d1/d2/renamed.txt\n").encode() +
                    summary(unchanged=1, read=3, new=1, changed=1, deleted=1, moves=1))
        self.update(summary(unchanged=4))
        # With --ignore-missing an entry whose file went stays.
        os.rename(self.path("a.txt"), os.path.join(self.root, "away"))
        self.update(summary(unchanged=3), args=["--ignore-missing"])
        self.assertIn(b"  a.txt\n", self.listed())
        os.rename(os.path.join(self.root, "away"), self.path("a.txt"))
        # The list is a plain list to every checker.
        if shutil.which("md5sum") and not cli.DIGEST["option"]:
            checked = subprocess.run(["md5sum", "-c", "--strict", self.list], cwd=self.tree,
                                     capture_output=True)
            self.assertEqual((checked.returncode, checked.stderr), (0, b""))
        out, err, code = cli.run(["-c", "../list"], self.tree)
        self.assertEqual((err, code), (b"", 0))

    def test_stamps_are_trusted_only_when_they_can_be(self):
        self.update(b"".join(named(n, b"NEW") for n in TREE) + summary(read=4, new=4))
        cases = [
            # what is done to the tree or the list, lines, stderr
            ("a file written within the stamps' granularity is read again",
             lambda: self.write("a.txt", b"alpha\n", when=time.time()), summary(unchanged=3, read=1), b""),
            # The same bytes, its stamp kept this time: it may now be trusted.
            ("and then trusted", lambda: self.age("a.txt"), summary(unchanged=3, read=1), b""),
            ("a list edited by hand is not trusted",
             lambda: open(self.list, "ab").write(b"# a note\n"), summary(read=4),
             b"hashtally: ../list: its stamps do not match its lines (edited by hand?): every file is read\n"),
            ("a list of -u has no stamps",
             lambda: self.replace_list(entries(self.listed())), summary(read=4),
             b"hashtally: ../list: no stamps of its files: every file is read\n"),
        ]
        for label, change, lines, err in cases:
            with self.subTest(label):
                change()
                self.update(lines, err)

    def test_nothing_is_read_when_nothing_changed(self):
        if not SHIM or cli.PLATFORM.separator == "\\":
            self.skipTest("no fault shim")
        self.update(b"".join(named(n, b"NEW") for n in TREE) + summary(read=4, new=4))
        log = os.path.join(self.root, "reads")
        env = {"HASHTALLY_IO": "read", "HASHTALLY_FAULT_PATH": "c.txt", "HASHTALLY_FAULT_LOG": log,
               "HASHTALLY_FAULTS": "open=unlink"}
        self.update(summary(unchanged=4), env=env, preload=SHIM)
        self.assertFalse(os.path.exists(log))
        self.assertTrue(os.path.exists(self.path("d1/c.txt")))  # never opened

    def test_files_that_cannot_be_read(self):
        if cli.PLATFORM.separator == "\\":
            self.skipTest("permissions of POSIX")
        # As a user without root, for whom a file of mode 000 cannot be read;
        # the tree is named from above it.
        work = os.path.join(self.root, "work")  # where the list is written
        os.mkdir(work)
        self.list = os.path.join(work, "list")

        def update(lines, status=0):
            args = ["--update", "work/list", "tree"]
            if os.geteuid() == 0 and cli.PLATFORM.separator != "\\":
                for top, directories, files in os.walk(self.root):
                    for name in directories + files:
                        path = os.path.join(top, name)
                        wanted = 0o777 if name in directories else 0o666
                        mode = 0 if os.path.islink(path) else os.stat(path).st_mode & 0o777
                        if mode not in (0, wanted):  # a change of mode would change the stamp
                            os.chmod(path, wanted)
                os.chmod(self.root, 0o777)
                out, err, code = cli.run_as_nobody(self.root, args)
            else:
                out, err, code = cli.run(args, self.root)
            self.assertEqual((out.split(b"\n\n", 1)[1], err, code), (lines, b"", status))
        names = ["tree/" + n for n in TREE]
        update(b"".join(named(n, b"NEW") for n in names) +
               summary(read=4, new=4))
        if cli.PLATFORM.separator != "\\":
            os.symlink("nowhere", self.path("dangling"))
        self.write("a.txt", b"changed\n", when=OLD + 60)
        os.chmod(self.path("a.txt"), 0)
        dangling = b"hashtally: Unable to open tree/dangling\n" if cli.PLATFORM.separator != "\\" else b""
        # Its old entry stays, without a stamp, and the status is 1; what the
        # listing could not open either changes nothing.
        update(b"hashtally: Unable to open tree/a.txt\n" + dangling + summary(unchanged=3), status=1)
        self.assertIn(md5(TREE["a.txt"]) + b"  tree/a.txt\n", self.listed())
        self.assertNotIn(b"dangling", self.listed())

    def test_a_list_that_cannot_be_written_stays_as_it_was(self):
        self.update(b"".join(named(n, b"NEW") for n in TREE) + summary(read=4, new=4))
        before = self.listed()
        self.write("a.txt", b"changed\n", when=OLD + 60)
        if cli.PLATFORM.separator != "\\":
            os.symlink("list", os.path.join(self.root, "link"))
            out, err, code = cli.run(["--update", "../link"], self.tree)
            self.assertEqual((out, err, code), (BANNER + HINT, b"\nError: Unable to write ../link: not a regular file\n",
                                                FAILED))
        os.mkdir(os.path.join(self.root, "dir.md5"))
        out, err, code = cli.run(["--update", "../dir.md5"], self.tree)
        self.assertEqual((out, code), (BANNER + HINT, FAILED))
        self.assertTrue(err.startswith(b"\nError: Unable to read ../dir.md5: "), err)
        if cli.PLATFORM.separator != "\\" and os.geteuid() == 0:
            os.chmod(self.root, 0o555)
            out, err, code = cli.run_as_nobody(self.tree, ["--update", "../list"])
            os.chmod(self.root, 0o755)
            self.assertEqual((err, code), (b"\nError: Unable to write ../list: Permission denied\n", FAILED))
        self.assertEqual(self.listed(), before)
        self.assertEqual(sorted(os.listdir(self.root)), sorted(["tree", "list", "dir.md5"] +
                                                              (["link"] if os.path.islink(
                                                                  os.path.join(self.root, "link")) else [])))

    def test_killed_at_any_moment_the_list_is_whole(self):
        # The old list or a complete new one, never a part, whenever the run
        # is killed; what a killed run leaves beside it is its own new file.
        if cli.PLATFORM.separator == "\\":
            self.skipTest("SIGKILL is POSIX's")
        import random
        import signal
        for i in range(3000):
            self.write("many/%02d/f%04d" % (i % 30, i), b"%d\n" % i)
        began = time.monotonic()
        out, err, code = cli.run(["--update", "../list"], self.tree)
        duration = time.monotonic() - began  # of a run that reads every file
        self.assertEqual(code, 0, err)
        old = self.listed()
        for i in range(0, 3000, 7):
            self.write("many/%02d/f%04d" % (i % 30, i), b"changed %d\n" % i, when=OLD + 60)
        argv, executable = cli.PLATFORM.command(cli.DIGEST["option"] + ["--update", "../list"])
        rng = random.Random(31)
        new = None
        killed = 0
        for attempt in range(25):
            self.replace_list(old)
            process = subprocess.Popen(argv, executable=executable, cwd=self.tree, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, env=cli.base_environment())
            time.sleep(rng.uniform(0, duration))
            process.send_signal(signal.SIGKILL)
            killed += process.wait() == -signal.SIGKILL
            now = self.listed()
            if now != old:
                self.assertTrue(now.endswith(b"\n") and now.splitlines()[-1].startswith(b"#= "), attempt)
                self.assertTrue(new is None or now == new, attempt)
                new = now
            if shutil.which("md5sum") and not cli.DIGEST["option"]:
                checked = subprocess.run(["md5sum", "-c", "--strict", "--quiet", self.list], cwd=self.tree,
                                         capture_output=True)
                self.assertNotIn(b"improperly formatted", checked.stderr, attempt)
                self.assertEqual(checked.returncode, 0 if now != old else 1, attempt)
        self.assertGreater(killed, 0)  # some runs were cut short

    def test_an_audit_of_a_kept_list_tells_damage_from_edits(self):
        self.update(b"".join(named(n, b"NEW") for n in TREE) + summary(read=4, new=4))
        # a.txt: one byte flipped, its size and modification time put back.
        before = os.stat(self.path("a.txt"))
        with open(self.path("a.txt"), "r+b") as f:
            f.write(b"A")
        os.utime(self.path("a.txt"), ns=(before.st_atime_ns, before.st_mtime_ns))
        self.write("b.txt", b"BRAVO\n", when=OLD + 60)  # edited: a new time
        with open(os.path.join(self.root, "plain"), "wb") as f:
            f.write(entries(self.listed()))
        rest = named("d1/c.txt") + named("d1/d2/e.txt")
        mismatches = b"hashtally: WARNING: 2 computed checksums did NOT match\n"
        cases = [
            # list, lines, status
            ("../list", result("a.txt", b"DAMAGED") + result("b.txt", b"CHANGED") + rest +
             b"Audit: 2 OK, 1 CHANGED, 1 DAMAGED, 0 unreadable, 0 MISSING, 0 NEW, 0 MOVED\n", 2),
            # Without stamps the audit is as it was.
            ("../plain", result("a.txt", b"FAILED") + result("b.txt", b"FAILED") + rest +
             b"Audit: 2 OK, 2 FAILED, 0 unreadable, 0 MISSING, 0 NEW, 0 MOVED\n", 1),
        ]
        for listed, lines, status in cases:
            with self.subTest(listed):
                out, err, code = cli.run(["-a", listed], self.tree)
                self.assertEqual((out, err, code), (BANNER + HINT + lines, mismatches, status))

    def test_a_list_of_two_digests_keeps_both(self):
        # An entry of SHA-256 in a list of MD5, its stamp kept: it stays as it is.
        self.update(b"".join(named(n, b"NEW") for n in TREE) + summary(read=4, new=4))
        lines = self.listed().splitlines(keepends=True)[:-1]  # without its check line
        at = lines.index(md5(TREE["a.txt"]) + b"  a.txt\n")
        lines[at] = hashlib.sha256(TREE["a.txt"]).hexdigest().encode() + b"  a.txt\n"
        mixed = bound(b"".join(lines))
        self.replace_list(mixed)
        self.update(summary(unchanged=4))
        self.assertEqual(self.listed(), mixed)

    def test_a_name_listed_twice_is_the_first_entry(self):
        self.update(b"".join(named(n, b"NEW") for n in TREE) + summary(read=4, new=4))
        lines = self.listed().splitlines(keepends=True)[:-1]
        at = lines.index(md5(TREE["a.txt"]) + b"  a.txt\n")
        self.replace_list(bound(b"".join(lines + lines[at - 1:at + 1])))  # a.txt again, last
        self.update(summary(unchanged=4))
        self.assertEqual(self.listed().count(b"  a.txt\n"), 1)

    def test_a_list_keeps_its_digest(self):
        # Made with a digest option, updated without one: a file read again
        # is read in the list's digest. BLAKE3 and BLAKE2b lines read as
        # SHA-256 and SHA-512 untagged, and are written tagged.
        def b3sum(data):
            return subprocess.run(["b3sum", "--no-names"], input=data, capture_output=True,
                                  check=True).stdout.strip()
        entry_lines = {
            "--sha256": lambda data: hashlib.sha256(data).hexdigest().encode() + b"  a.txt\n",
            "--blake2b": lambda data: b"BLAKE2b (a.txt) = " + hashlib.blake2b(data).hexdigest().encode() + b"\n",
            "--blake3": lambda data: b"BLAKE3 (a.txt) = " + b3sum(data) + b"\n",
        }
        for option, entry_line in entry_lines.items():
            with self.subTest(option=option):
                self.write("a.txt", TREE["a.txt"])
                if os.path.exists(self.list):
                    os.remove(self.list)
                out, err, code = cli.run([option, "--update", "../list"], self.tree)
                self.assertEqual((err, code), (b"", 0))
                self.assertIn(entry_line(TREE["a.txt"]), self.listed())
                self.write("a.txt", b"ALPHA\n", when=OLD + 60)
                self.update(named("a.txt", b"CHANGED") + summary(unchanged=3, read=1, changed=1))
                self.assertIn(entry_line(b"ALPHA\n"), self.listed())
                self.assertNotIn(md5(b"ALPHA\n"), self.listed())

    def test_an_audit_that_updates_in_one_pass(self):
        self.update(b"".join(named(n, b"NEW") for n in TREE) + summary(read=4, new=4))
        original = os.stat(self.path("a.txt"))

        def flip(data):
            with open(self.path("a.txt"), "r+b") as f:
                f.write(data)
            os.utime(self.path("a.txt"), ns=(original.st_atime_ns, original.st_mtime_ns))

        flip(b"A")  # damaged: its size and time put back
        self.write("b.txt", b"BRAVO\n", when=OLD + 60)
        os.remove(self.path("d1/c.txt"))
        self.write("n.txt", b"november\n")

        def audit(lines, status):
            out, err, code = cli.run(["-a", "--update", "../list"], self.tree)
            self.assertEqual((out, err, code), (BANNER + HINT + lines, b"", status))

        audit(named("a.txt", b"DAMAGED") + named("b.txt", b"CHANGED") + named("d1/d2/e.txt") +
              named("n.txt", b"NEW") + named("d1/c.txt", b"DELETED") +
              b"Audit: 1 OK, 1 CHANGED, 1 DAMAGED, 0 unreadable, 1 DELETED, 1 NEW, 0 MOVED\n", 2)
        # The damaged file keeps its entry: damaged again, until it is restored.
        audit(named("a.txt", b"DAMAGED") + named("b.txt") + named("n.txt") + named("d1/d2/e.txt") +
              b"Audit: 3 OK, 0 CHANGED, 1 DAMAGED, 0 unreadable, 0 DELETED, 0 NEW, 0 MOVED\n", 2)
        flip(b"a")
        audit(named("a.txt") + named("b.txt") + named("n.txt") + named("d1/d2/e.txt") +
              b"Audit: 4 OK, 0 CHANGED, 0 DAMAGED, 0 unreadable, 0 DELETED, 0 NEW, 0 MOVED\n", 0)

    @cli.needs("mount", root=True)
    def test_a_full_disk_leaves_the_list_as_it_was(self):
        if cli.PLATFORM.separator == "\\":
            self.skipTest("a tmpfs is Linux's")
        small = os.path.join(self.root, "small")
        os.mkdir(small)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small]).returncode != 0:
            self.skipTest("no tmpfs may be mounted here")
        try:
            out, err, code = cli.run(["--update", "../small/list"], self.tree)
            self.assertEqual((err, code), (b"", 0))
            with open(os.path.join(small, "list"), "rb") as f:
                before = f.read()
            for i in range(2000):  # a list of these is far more than 64 KiB
                self.write("more/%04d-%s" % (i, "n" * 60), b"%d\n" % i)
            out, err, code = cli.run(["--update", "../small/list"], self.tree)
            self.assertEqual((out, err, code), (BANNER + HINT,
                             b"\nError: Unable to write ../small/list: No space left on device\n", FAILED))
            with open(os.path.join(small, "list"), "rb") as f:
                self.assertEqual(f.read(), before)
            self.assertEqual(os.listdir(small), ["list"])
        finally:
            subprocess.run(["umount", small])

    def test_a_list_inside_its_tree_is_none_of_its_files(self):
        out, err, code = cli.run(["--update", "list.md5"], self.tree)
        self.assertEqual((out, err, code), (BANNER + HINT + b"".join(named(n, b"NEW") for n in TREE) +
                                            summary(read=4, new=4), b"", 0))
        out, err, code = cli.run(["--update", "list.md5"], self.tree)
        self.assertEqual((out, err, code), (BANNER + HINT + summary(unchanged=4), b"", 0))
        self.assertEqual(sorted(os.listdir(self.tree)), ["a.txt", "b.txt", "d1", "list.md5"])

    def test_usage(self):
        for args in (["--update"], ["--update="], ["-c", "--update=../list", "x"]):
            with self.subTest(args=args):
                out, err, code = cli.run(args, self.tree)
                self.assertEqual((out, code), (BANNER, FAILED))
                self.assertTrue(err.startswith(b"\nUsage: "))
        out, err, code = cli.run(["--status", "--update=../list"], self.tree)
        self.assertEqual((out, err, code), (b"", b"", 0))
        self.assertTrue(os.path.exists(self.list))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--shim")
    parser.add_argument("--sanitized", default="OFF")
    parser.add_argument("--wine", action="store_true", help="the binary is the Windows build: run it under Wine")
    parser.add_argument("--emulator", help="the command that runs the binary, built for another CPU")
    cli.add_hashing_arguments(parser)
    options, rest = parser.parse_known_args()
    cli.set_hashing(options)
    if options.wine:
        cli.PLATFORM = cli.Wine()
    elif options.emulator:
        cli.PLATFORM = cli.Qemu(shlex.split(options.emulator))
    cli.BINARY = os.path.realpath(options.binary)
    cli.SANITIZED = options.sanitized.upper() in ("ON", "1", "TRUE", "YES")
    SHIM = options.shim and os.path.realpath(options.shim)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
