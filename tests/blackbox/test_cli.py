#!/usr/bin/env python3
"""Black-box tests: run the built hashtally with a controlled environment,
working directory and standard input, and compare standard output, standard
error and the exit status byte for byte.

Usage: test_cli.py --binary PATH [--failread-shim PATH] [--sanitized ON|OFF]
"""
import argparse
import hashlib
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

BINARY = None
FAILREAD_SHIM = None
SANITIZED = False

BANNER = (b"hashtally 1.0.0 - MD5 digests of files\n"
          b"One line per file: its name and its 128-bit RFC 1321 digest\n")
HINT = b"Type hashtally -h for help\n\n"
HEADER = b"[Path] / filename" + b" " * 30 + b"MD5 sum\n" + b"-" * 79
PAUSE = b"\nPress ENTER to exit"
USAGE = (b"\nUsage: hashtally [OPTION] filespec1 [filespec2 ...]\n\n"
         b"OPTION switches:\n"
         b"-b  Bare output, no path headers\n"
         b"-e  Exit immediately; don't pause before returning\n"
         b"-n  No percent done indicator\n"
         b"-p  Pause before returning (incompatible with -e)\n"
         b"-s  Display statistics at end (hashing speed)\n"
         b"-u  Mimic output of UNIX md5 command (implies -b, -n)\n"
         b"\nExamples:\n"
         b"hashtally c:\\temp\n"
         b"hashtally original.doc copy*.doc backup*.doc\n"
         b"hashtally -n -e d:\\incoming > log\n")
FAILED = 255
MIB16 = 16 * 1024 * 1024
# Zero or more running updates, then the final one.
INDICATOR = re.compile(rb"(\x08\x08\x08\x08[ \d]{2}\d%)*\x08\x08\x08\x08100%")

# The fixture every table case runs in: name -> content (None: a directory).
FIXTURE = {
    "a.txt": b"hello\n",
    "empty": b"",
    ".hidden": b"secret",
    "-dash": b"dash",
    "Upper": b"U",
    "original.doc": b"original",
    "copy1.doc": b"copy one",
    "copy2.doc": b"copy two",
    "backup1.doc": b"backup",
    "sub": None,
    "sub/x.bin": bytes(range(256)) * 300,
    "onlydirs": None,
    "onlydirs/d1": None,
    "onlydirs/d2": None,
}


def md5(data):
    return hashlib.md5(data).hexdigest().encode()


def field(name):
    """The 41-byte name field of an ASCII name."""
    name = name.encode() if isinstance(name, str) else name
    return (name if len(name) <= 41 else name[:38] + b"...").ljust(41)


def col(name, data, indicator=b"    "):
    return field(name) + b" " + indicator + b" " + md5(data) + b"\n"


def unix(name, data):
    name = name.encode() if isinstance(name, str) else name
    return md5(data) + b"  " + name + b"\n"


def fixture_line(name):
    return col(name.split("/")[-1], FIXTURE[name])


def dirline(path):
    return b"\n[" + path.encode() + b"/]\n"


def make_tree(root, tree):
    for name, content in tree.items():
        path = os.path.join(root, name)
        if content is None:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)


def base_environment(prompt=True):
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    if prompt:
        environment["PROMPT"] = "$P$G"
    if SANITIZED:
        environment["ASAN_OPTIONS"] = "detect_leaks=1:verify_asan_link_order=0"
        environment["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1"
    return environment


def run(args, cwd, stdin=b"", env=None, prompt=True, preload=None):
    """Runs hashtally as a user would, named 'hashtally' in argv[0]."""
    environment = base_environment(prompt)
    if preload:
        environment["LD_PRELOAD"] = preload
    environment.update(env or {})
    result = subprocess.run(["hashtally"] + args, executable=BINARY, cwd=cwd, input=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=environment, timeout=600)
    return result.stdout, result.stderr, result.returncode


class Scratch(unittest.TestCase):
    """A fresh copy of the fixture for each test."""

    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="hashtally-cli-"))
        make_tree(self.root, FIXTURE)

    def tearDown(self):
        for path, dirs, _ in os.walk(self.root):
            for d in dirs:
                os.chmod(os.path.join(path, d), 0o755)
        shutil.rmtree(self.root)

    def check(self, args, stdout, stderr=b"", status=0, cwd=None, **kw):
        out, err, code = run(args, cwd or self.root, **kw)
        self.assertEqual(out, stdout)
        self.assertEqual(err, stderr)
        self.assertEqual(code, status)


class EntryAndSwitches(Scratch):
    def test_usage_table(self):
        both = BANNER + PAUSE
        cases = [
            # args, prompt present, stdin, stdout
            ([], False, b"\n", both),
            ([], False, b"", both),           # end of input ends the pause
            ([], True, b"", BANNER),
            (["-h"], True, b"", BANNER),
            (["-x"], True, b"", BANNER),
            (["-"], True, b"", BANNER),
            (["a.txt", "-h"], True, b"", BANNER),   # nothing is hashed
            (["-e", "-h"], False, b"", BANNER),     # -e was met first: no pause
            (["-h", "-e"], False, b"x", both),      # the pass stopped at -h
            (["-p", "-h"], True, b"", both),
            (["-p", "-e", "-h"], True, b"", BANNER),
        ]
        for args, prompt, stdin, stdout in cases:
            with self.subTest(args=args, prompt=prompt):
                self.check(args, stdout, USAGE, FAILED, prompt=prompt, stdin=stdin)

    def test_prompt_variable_counts_with_any_case_and_empty_value(self):
        for env in ({"prompt": ""}, {"Prompt": "x"}):
            with self.subTest(env=env):
                self.check([], BANNER, USAGE, FAILED, prompt=False, env=env)
        self.check([], BANNER + PAUSE, USAGE, FAILED, prompt=False, env={"PROMPTX": "1"})

    def test_switches_only(self):
        stats = b"\n0 bytes, 0 ms = 0.00 MB/sec\n"
        cases = [
            (["-s"], True, BANNER + HINT + HEADER + stats),
            (["-S", "-b"], True, BANNER + b"\n" + stats),
            (["-bogus", "-s"], True, BANNER + b"\n" + stats),   # -bogus acts as -b
            (["-u", "-s"], True, BANNER + b"\n" + stats),
            (["-n"], True, BANNER + HINT + HEADER),
            (["-n"], False, BANNER + HINT + HEADER + PAUSE),
            (["-p"], True, BANNER + HINT + HEADER + PAUSE),
            (["-p", "-E"], True, BANNER + HINT + HEADER),
            (["-e"], False, BANNER + HINT + HEADER),
        ]
        for args, prompt, stdout in cases:
            with self.subTest(args=args, prompt=prompt):
                self.check(args, stdout, prompt=prompt)

    def test_literal_listing(self):
        # One run spelled out in full, to pin every column.
        expected = (BANNER + b"Type hashtally -h for help\n\n"
                    b"[Path] / filename                              MD5 sum\n" + b"-" * 79 +
                    b"\n[" + self.root.encode() + b"/]\n"
                    b"a.txt                                          b1946ac92492d2347c6235b4d2611184\n"
                    b"empty                                          d41d8cd98f00b204e9800998ecf8427e\n")
        self.check(["a.txt", "empty"], expected)

    def test_unix_and_bare_forms(self):
        cases = [
            (["-u", "a.txt"], b"\n" + unix("a.txt", FIXTURE["a.txt"])),
            (["a.txt", "-U"], b"\n" + unix("a.txt", FIXTURE["a.txt"])),
            (["-b", "a.txt"], b"\n" + fixture_line("a.txt")),
            (["-bn", "a.txt", "sub/x.bin"], b"\n" + fixture_line("a.txt") + fixture_line("sub/x.bin")),
        ]
        for args, stdout in cases:
            with self.subTest(args=args):
                self.check(args, BANNER + stdout)


class Walk(Scratch):
    def listing(self, *parts):
        return BANNER + HINT + HEADER + b"".join(parts)

    def test_specifications(self):
        root = self.root
        every = [".hidden", "-dash", "Upper", "a.txt", "backup1.doc", "copy1.doc", "copy2.doc",
                 "empty", "original.doc"]
        every.sort(key=lambda n: n.encode())
        all_lines = b"".join(fixture_line(n) for n in every)
        cases = [
            (["."], dirline(root) + all_lines),
            ([root], dirline(root) + all_lines),
            ([root + "/"], dirline(root) + all_lines),
            (["*"], dirline(root) + all_lines),
            (["*.*"], dirline(root) + all_lines),
            (["*.doc"], dirline(root) + b"".join(
                fixture_line(n) for n in ["backup1.doc", "copy1.doc", "copy2.doc", "original.doc"])),
            (["original.doc", "copy*.doc", "backup*.doc"], dirline(root) + b"".join(
                fixture_line(n) for n in ["original.doc", "copy1.doc", "copy2.doc", "backup1.doc"])),
            (["sub"], dirline(root + "/sub") + fixture_line("sub/x.bin")),
            (["sub/*"], dirline(root + "/sub") + fixture_line("sub/x.bin")),
            (["sub/../sub//x.bin"], dirline(root + "/sub") + fixture_line("sub/x.bin")),
            (["a.txt", "sub/x.bin", "./a.txt"], dirline(root) + fixture_line("a.txt") +
             dirline(root + "/sub") + fixture_line("sub/x.bin") + dirline(root) + fixture_line("a.txt")),
            (["a.txt", "./a.txt", root + "/a.txt"], dirline(root) + fixture_line("a.txt") * 3),
            (["onlydirs/*"], dirline(root + "/onlydirs")),
            (["onlydirs"], dirline(root + "/onlydirs")),
            (["?pper"], dirline(root) + fixture_line("Upper")),
        ]
        for args, body in cases:
            with self.subTest(args=args):
                self.check(args, self.listing(body))

    def test_walk_from_a_subdirectory_returns_to_the_start_each_time(self):
        sub = os.path.join(self.root, "sub")
        self.check(["..", "x.bin", "../a.txt"], self.listing(
            dirline(self.root) + b"".join(fixture_line(n) for n in sorted(
                [".hidden", "-dash", "Upper", "a.txt", "backup1.doc", "copy1.doc", "copy2.doc",
                 "empty", "original.doc"], key=str.encode)) +
            dirline(sub) + fixture_line("sub/x.bin") +
            dirline(self.root) + fixture_line("a.txt")), cwd=sub)

    def test_errors_end_the_run_at_once(self):
        unreadable = b"\nError: Unable to read file/directory %s\n"
        a_line = dirline(self.root) + fixture_line("a.txt")
        cases = [
            (["a.txt", "nomatch*", "empty"], a_line, unreadable % b"nomatch*"),
            (["-s", "a.txt", "missing"], a_line, unreadable % b"missing"),
            (["nodir/*"], b"", unreadable % b"nodir/*"),
            (["a.txt/"], b"", unreadable % b"a.txt/"),
        ]
        for args, body, err in cases:
            with self.subTest(args=args):
                self.check(args, self.listing(body), err, FAILED)
        self.check(["-e", "missing"], self.listing(), unreadable % b"missing", FAILED, prompt=False)
        self.check(["missing"], self.listing() + PAUSE, unreadable % b"missing", FAILED, prompt=False)

    def test_specification_length_boundary(self):
        for length, err in ((502, b"\nError: Unable to read file/directory %s\n"),
                            (503, b"\nError: File specification too long\n")):
            spec = "x" * 200 + "/" + "y" * (length - 201)
            self.assertEqual(len(spec), length)
            with self.subTest(length=length):
                self.check([spec], self.listing(),
                           err % spec.encode() if b"%s" in err else err, FAILED)

    def deep_directory(self, length):
        """A directory below the fixture whose absolute path has `length` bytes."""
        path = self.root
        while len(path) < length:
            step = min(200, length - len(path) - 1)
            if step < 1:
                step = 1
            path = os.path.join(path, "d" * step)
        self.assertEqual(len(path), length)
        os.makedirs(path)
        with open(os.path.join(path, "f"), "wb") as f:
            f.write(b"deep")
        return path

    def test_directory_paths_at_the_buffer_limit(self):
        # A directory argument needs its path, "/*" and "dummy" to fit in 511 bytes.
        # Given relative to their parent, so that the argument itself is short.
        fits = self.deep_directory(504)
        self.check([os.path.basename(fits)], self.listing(dirline(fits) + col("f", b"deep")),
                   cwd=os.path.dirname(fits))
        too_long = self.deep_directory(505)
        self.check([os.path.basename(too_long)], self.listing(),
                   b"\nError: File specification too long\n", FAILED, cwd=os.path.dirname(too_long))

    def test_resolved_path_that_does_not_fit(self):
        deep = self.deep_directory(505)
        self.check(["f*"], self.listing(), b"\nError: Unable to parse path name.\n", FAILED, cwd=deep)

    def test_start_directory_that_cannot_be_read(self):
        err = b"\nError: Unable to determine current directory.\n"
        deep = self.deep_directory(512)
        self.check(["f"], BANNER + HINT, err, FAILED, cwd=deep)
        gone = os.path.join(self.root, "gone")
        os.mkdir(gone)
        out, stderr, code = run_in_removed_directory(gone, ["-b", "f"])
        self.assertEqual((out, stderr, code), (BANNER + b"\n", err, FAILED))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_directory_that_can_be_listed_but_not_entered(self):
        os.chmod(self.root, 0o755)
        os.chmod(os.path.join(self.root, "sub"), 0o744)  # others may read, not enter
        binary = os.path.join(self.root, "hashtally")  # where the other user can run it
        shutil.copy(BINARY, binary)
        result = subprocess.run(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", binary, "-b", "sub/*"],
            cwd=self.root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=base_environment(), timeout=60)
        self.assertEqual((result.stdout, result.stderr, result.returncode),
                         (BANNER + b"\n", b"\nError: Unable to set current directory.\n", FAILED))


def run_in_removed_directory(directory, args):
    """Starts hashtally in a working directory that no longer exists."""
    script = 'cd "$1" && rmdir "$1" && shift && exec "$@"'
    result = subprocess.run(["sh", "-c", script, "sh", directory, BINARY] + args,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=base_environment(), timeout=60)
    out = result.stdout.replace(b"Type " + BINARY.encode(), b"Type hashtally")
    return out, result.stderr, result.returncode


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--failread-shim")
    parser.add_argument("--sanitized", default="OFF")
    options, rest = parser.parse_known_args()
    BINARY = os.path.realpath(options.binary)
    FAILREAD_SHIM = options.failread_shim and os.path.realpath(options.failread_shim)
    SANITIZED = options.sanitized.upper() in ("ON", "1", "TRUE", "YES")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
