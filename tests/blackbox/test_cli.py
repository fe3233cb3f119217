#!/usr/bin/env python3
"""Black-box tests: run the built hashtally with a controlled environment,
working directory and standard input, and compare standard output, standard
error and the exit status byte for byte.

Usage: test_cli.py --binary PATH [--failread-shim PATH] [--sanitized ON|OFF] [--slow]
                   [--wine | --emulator COMMAND] [--threads N] [--simd ENGINE] [--io read]

With --wine the binary is the Windows build, run under Wine (set up as
scripts/test-windows.sh does); the cases are the same, and every way the
expected output differs on Windows is an attribute of the Wine platform below.
With --emulator the binary is a Linux build for another CPU, run by COMMAND
(qemu-user with the target's library root); its output must be the native one.
"""
import argparse
import functools
import hashlib
import os
import random
import re
import shlex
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
# A run with no argument names no digest: MD5's banner, whatever the runs ask for.
MD5_BANNER = BANNER
HINT = b"Type hashtally -h for help\n\n"
HEADER = b"[Path] / filename" + b" " * 30 + b"MD5 sum\n" + b"-" * 79
PAUSE = b"\nPress ENTER to exit"
USAGE = (b"\nUsage: hashtally [OPTION] filespec1 [filespec2 ...]\n\n"
         b"OPTION switches:\n"
         b"-a  Audit: check a digest list, then name what is missing, new or moved\n"
         b"-b  Bare output, no path headers\n"
         b"-c  Check the files named in digest lists\n"
         b"-e  Exit immediately; don't pause before returning\n"
         b"-n  No percent done indicator\n"
         b"-p  Pause before returning (incompatible with -e)\n"
         b"-r  Recurse into subdirectories (links not followed)\n"
         b"-s  Display statistics at end (hashing speed)\n"
         b"-u  Mimic output of UNIX md5 command (implies -b, -n)\n"
         b"-w  With -c or -a: name each improperly formatted line\n"
         b"--blake2b         BLAKE2b-512 digests\n"
         b"--blake3          BLAKE3 digests\n"
         b"--ignore-missing  With -c or -a: pass over listed files that do not exist\n"
         b"--md5             MD5 digests (the default)\n"
         b"--quiet           With -c or -a: write only what is not OK\n"
         b"--sha1            SHA-1 digests\n"
         b"--sha256          SHA-256 digests\n"
         b"--sha384          SHA-384 digests\n"
         b"--sha512          SHA-512 digests\n"
         b"--status          With -c or -a: write nothing; the exit status tells\n"
         b"--strict          With -c or -a: an improperly formatted line fails the run\n"
         b"--update LIST     Keep LIST, the digests of the DIRECTORY trees, up to date\n"
         b"--warn            The same as -w\n"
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


class Posix:
    """The build for the system the tests run on: the reference behaviour."""
    separator = "/"            # in the paths the program resolves
    newline = b"\n"            # ends the lines of standard output and error
    encoding = "utf-8"         # of the names the program reads from a directory
    short_names_match = False  # "*.txt" matches "a.txtx" too
    deep_paths = (300, 4000)   # lengths of relative paths that -r lists and -c checks
    device_names = False       # "nul", "con.txt", "aux.doc" name devices, not files
    unsupported = {}           # test name -> why it cannot run on this platform
    emulator = []              # the command line that runs a Linux program, before its path
    # Why a listed file could not be read, in the C library's words, by kind.
    reasons = {"missing": b"No such file or directory", "directory": b"Is a directory",
               "special": b"Operation not permitted", "too long": b"File name too long",
               "invalid": b"No such file or directory", "device": b"No such file or directory"}

    def command(self, args):
        """argv and the executable that runs the program as 'hashtally'."""
        return ["hashtally"] + args, BINARY

    def environment(self):
        return {}

    def host_path(self, path):
        """An absolute path as the program spells it."""
        return path

    def sort_key(self, name):
        """The order in which a directory's entries are listed."""
        return name.encode() if isinstance(name, str) else name

    def can_name(self, name):
        """Whether a file of this name (str) can exist."""
        return True

    def output(self, data):
        return data

    def preload(self, library):
        """The environment that preloads `library` into the program."""
        return {"LD_PRELOAD": library}


class Wine(Posix):
    """The Windows build (hashtally.exe) under Wine."""
    separator = "\\"
    # Standard output and error are in text mode, as a Windows console program
    # writes them: "\n" goes out as CR LF.
    newline = b"\r\n"
    # The A functions hand names over in the ANSI code page (1252 under the
    # locale set in environment() below), not in UTF-8.
    encoding = "cp1252"
    # A name longer than 8.3 also has a short name ("A~1.TXT" for "a.txtx"),
    # and a pattern matches either.
    short_names_match = True
    # Reserved device names stay devices in any directory and with any extension.
    device_names = True
    # Wine maps each path to a Unix one, which caps it near 4,096 bytes.
    deep_paths = (300, 1000)
    _max_path = "the API's A functions stop at MAX_PATH (260 bytes) before the 512-byte path buffers fill"
    unsupported = {
        "test_names_that_could_forge_lines":
            "newline, carriage return and backslash cannot be in a Windows file name",
        "test_files_that_cannot_be_opened":
            "dangling symbolic links, FIFOs and sockets are Unix files (Wine leaves dangling links "
            "out of listings); test_device_names covers the Windows counterpart",
        "test_failed_reads_give_no_digest":
            "the read-failure shim is an LD_PRELOAD library for Linux programs",
        "test_directory_that_can_be_listed_but_not_entered":
            "needs Unix permissions and setpriv; Wine runs as the user who starts it",
        "test_unreadable_directories_in_the_middle":
            "needs Unix permissions and setpriv; Wine runs as the user who starts it",
        "test_directory_paths_at_the_buffer_limit": _max_path,
        "test_resolved_path_that_does_not_fit": _max_path,
        "test_check_names_that_need_escapes":
            "newline, carriage return and backslash cannot be in a Windows file name",
        "test_check_special_files_and_failing_lists":
            "dangling symbolic links and FIFOs are Unix files; the read-failure shim is for Linux",
        "test_start_directory_that_cannot_be_read":
            "Wine starts a program whose Unix working directory it cannot use in C:\\windows instead",
    }
    # Wine hands the program the full Windows path of the executable as argv[0],
    # where a user at a command prompt would have typed "hashtally".
    ARGV0_ECHOES = (b"\nUsage: %s [OPTION]", b"Type %s -h for help")
    # Characters no Windows file name holds, besides control characters.
    FORBIDDEN = set('<>:"/\\|?*')

    # A directory or device is refused as the C library refuses it; a name too
    # long for the program fails as one too long for the system, which the C
    # library calls missing.
    reasons = dict(Posix.reasons, directory=b"Permission denied", device=b"Permission denied",
                   invalid=b"Invalid argument", **{"too long": b"No such file or directory"})

    def command(self, args):
        return ["wine", BINARY] + args, None

    def environment(self):
        # The prefix, settings and server folder (under TMPDIR) of the
        # caller's Wine, and a UTF-8 locale so that Wine reads the Unix file
        # names as UTF-8.
        environment = {name: value for name, value in os.environ.items()
                       if name.startswith("WINE") or name in ("HOME", "TMPDIR")}
        environment["LANG"] = "C.UTF-8"
        return environment

    def host_path(self, path):
        # Wine's drive Z: is the Unix root.
        return "Z:" + path.replace("/", "\\")

    def sort_key(self, name):
        # Entries come sorted by their upper-case form, as NTFS keeps them.
        name = name.encode(self.encoding) if isinstance(name, str) else name
        return name.upper()

    def can_name(self, name):
        try:
            name.encode(self.encoding)
        except UnicodeEncodeError:
            return False
        return not any(ord(c) < 0x20 or c in self.FORBIDDEN for c in name)

    def output(self, data):
        if data.count(b"\n") != data.count(self.newline):
            raise AssertionError("a line that does not end in CR LF: %r" % data)
        data = data.replace(self.newline, b"\n")
        argv0 = self.host_path(BINARY).encode()
        for echo in self.ARGV0_ECHOES:
            data = data.replace(echo % argv0, echo % b"hashtally")
        return data


class Qemu(Posix):
    """A Linux build for another CPU (ARM64, big-endian s390x) under qemu-user:
    the output is the native one, byte for byte, and every case runs. With -L,
    qemu tries some absolute paths below the target's library root first (that
    is how the loader and libraries are found), so cases keep to their scratch
    folders, which that root does not hold."""
    unsupported = {}

    def __init__(self, emulator):
        self.emulator = emulator

    def command(self, args):
        # -0 sets the program's argv[0].
        return self.emulator + ["-0", "hashtally", BINARY] + args, None

    def preload(self, library):
        # LD_PRELOAD itself would reach qemu's own loader, which refuses a
        # library for another CPU and says so on standard error.
        return {"QEMU_SET_ENV": "LD_PRELOAD=" + library}


PLATFORM = Posix()


def md5(data):
    return hashlib.md5(data).hexdigest().encode()


# The digest the runs ask for: MD5 with no option, or, with --sha256 given to
# this script, SHA-256, by the option put first on every command line.
DIGEST = {"option": [], "hash": hashlib.md5, "sum": "md5sum"}


def digest(data):
    return DIGEST["hash"](data).hexdigest().encode()


def use_sha256():
    global BANNER, HEADER
    DIGEST.update(option=["--sha256"], hash=hashlib.sha256, sum="sha256sum")
    BANNER = (b"hashtally 1.0.0 - SHA-256 digests of files\n"
              b"One line per file: its name and its 256-bit FIPS 180-4 digest\n")
    HEADER = b"[Path] / filename" + b" " * 30 + b"SHA-256 sum\n" + b"-" * 111


def field(name):
    """The 41-byte name field of an ASCII name."""
    name = name.encode() if isinstance(name, str) else name
    return (name if len(name) <= 41 else name[:38] + b"...").ljust(41)


def col(name, data, indicator=b"    "):
    return field(name) + b" " + indicator + b" " + digest(data) + b"\n"


def unix(name, data):
    name = name.encode() if isinstance(name, str) else name
    return digest(data) + b"  " + name + b"\n"


def fixture_line(name):
    return col(name.split("/")[-1], FIXTURE[name])


def host_dir(path):
    """A directory as its directory line shows it: resolved, with a trailing separator."""
    return (PLATFORM.host_path(path) + PLATFORM.separator).encode()


def dirline(path):
    return b"\n[" + host_dir(path) + b"]\n"


def make_tree(root, tree):
    for name, content in tree.items():
        path = os.path.join(root, name)
        if content is None:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)


# How the program hashes and reads (HASHTALLY_THREADS, HASHTALLY_SIMD,
# HASHTALLY_IO): the output must be the same whichever way, so every suite runs
# in each.
HASHING = {}


def add_hashing_arguments(parser):
    parser.add_argument("--threads", help="HASHTALLY_THREADS for every run (default: unset)")
    parser.add_argument("--simd", help="HASHTALLY_SIMD for every run (default: unset)")
    parser.add_argument("--io", help="HASHTALLY_IO for every run (default: unset)")


def set_hashing(options):
    HASHING.clear()
    if options.threads:
        HASHING["HASHTALLY_THREADS"] = options.threads
    if options.simd:
        HASHING["HASHTALLY_SIMD"] = options.simd
    if options.io:
        HASHING["HASHTALLY_IO"] = options.io


def base_environment(prompt=True):
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    environment.update(PLATFORM.environment())
    if prompt:
        environment["PROMPT"] = "$P$G"
    environment.update(HASHING)
    if SANITIZED:
        environment["ASAN_OPTIONS"] = "detect_leaks=1:verify_asan_link_order=0"
        environment["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1"
        environment["TSAN_OPTIONS"] = "halt_on_error=1:second_deadlock_stack=1"
    return environment


def run(args, cwd, stdin=b"", env=None, prompt=True, preload=None, raw=False):
    """Runs hashtally as a user would, named 'hashtally' in argv[0]. With
    `raw`, standard output comes back as the program wrote it (CR LF on
    Windows), to be stored as a list."""
    environment = base_environment(prompt)
    if preload:
        environment.update(PLATFORM.preload(preload))
    environment.update(env or {})
    argv, executable = PLATFORM.command(DIGEST["option"] + args if args else args)
    result = subprocess.run(argv, executable=executable, cwd=cwd, input=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=environment, timeout=600)
    out = result.stdout if raw else PLATFORM.output(result.stdout)
    return out, PLATFORM.output(result.stderr), result.returncode


# The list of the Debian packages the tests need, and the commands each brings.
PACKAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                        "scripts", "packages.txt")


def debian_package(command):
    """The package of scripts/packages.txt that brings `command`."""
    with open(PACKAGES, encoding="utf-8") as packages:
        for line in packages:
            fields = line.split()
            if fields and not fields[0].startswith("#") and command in fields[2:]:
                return fields[0]
    raise LookupError("no package in %s brings %s" % (PACKAGES, command))


def needs(*commands, root=False):
    """Runs the decorated test, or class of tests, where `commands` are on PATH
    and, with `root`, as root. Elsewhere it is skipped, naming the packages to
    install, or, under CI=true, where nothing may be skipped, it fails."""
    missing = sorted({debian_package(c) for c in commands if not shutil.which(c)})
    reasons = ["apt-get install " + " ".join(missing)] if missing else []
    if root and os.geteuid() != 0:
        reasons.append("needs root")
    if not reasons:
        return lambda item: item
    reason = "; ".join(reasons)
    if os.environ.get("CI") != "true":
        return unittest.skip(reason)

    def fail(test, *_):
        test.fail(reason + ", and nothing may be skipped under CI=true")

    def fail_instead(item):
        if isinstance(item, type):
            item.setUp = fail
            return item
        return functools.wraps(item)(fail)
    return fail_instead


class Scratch(unittest.TestCase):
    """A fresh copy of the fixture for each test."""

    def setUp(self):
        reason = PLATFORM.unsupported.get(self._testMethodName)
        if reason:
            self.skipTest(reason)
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
        # Standard input and output are pipes here: without PROMPT no pause is
        # due either (the Terminal class of test_faults.py has the console).
        both = BANNER + PAUSE
        cases = [
            # args, prompt present, stdin, stdout
            ([], False, b"\n", MD5_BANNER),
            ([], True, b"", MD5_BANNER),
            (["-h"], True, b"", BANNER),
            (["-x"], True, b"", BANNER),
            (["-"], True, b"", BANNER),
            (["a.txt", "-h"], True, b"", BANNER),   # nothing is hashed
            (["-p", "-h"], False, b"\n", both),
            (["-p", "-h"], True, b"", both),        # end of input ends the pause
            (["-e", "-p", "-h"], True, b"", BANNER),  # -e was met first: no pause
            (["-p", "-h", "-e"], True, b"x", both),   # the pass stopped at -h
            (["-p", "-e", "-h"], True, b"", BANNER),
        ]
        for args, prompt, stdin, stdout in cases:
            with self.subTest(args=args, prompt=prompt):
                self.check(args, stdout, USAGE, FAILED, prompt=prompt, stdin=stdin)

    def test_switches_only(self):
        stats = b"\n0 bytes, 0 ms = 0.00 MB/sec\n"
        cases = [
            (["-s"], True, BANNER + HINT + HEADER + stats),
            (["-S", "-b"], True, BANNER + b"\n" + stats),
            (["-bogus", "-s"], True, BANNER + b"\n" + stats),   # -bogus acts as -b
            (["-u", "-s"], True, BANNER + b"\n" + stats),
            (["-n"], True, BANNER + HINT + HEADER),
            (["-n"], False, BANNER + HINT + HEADER),     # redirected: no pause
            (["-p"], True, BANNER + HINT + HEADER + PAUSE),
            (["-p", "-E"], True, BANNER + HINT + HEADER),
            (["-e"], False, BANNER + HINT + HEADER),
        ]
        for args, prompt, stdout in cases:
            with self.subTest(args=args, prompt=prompt):
                self.check(args, stdout, prompt=prompt)

    def test_literal_listing(self):
        # One run spelled out in full, to pin every column.
        if DIGEST["option"]:
            expected = (BANNER + b"Type hashtally -h for help\n\n"
                        b"[Path] / filename                              SHA-256 sum\n" + b"-" * 111 +
                        b"\n[" + host_dir(self.root) + b"]\n"
                        b"a.txt                                          5891b5b522d5df086d0ff0b110fbd9d2"
                        b"1bb4fc7163af34d08286a2e846f6be03\n"
                        b"empty                                          e3b0c44298fc1c149afbf4c8996fb924"
                        b"27ae41e4649b934ca495991b7852b855\n")
            return self.check(["a.txt", "empty"], expected)
        expected = (BANNER + b"Type hashtally -h for help\n\n"
                    b"[Path] / filename                              MD5 sum\n" + b"-" * 79 +
                    b"\n[" + host_dir(self.root) + b"]\n"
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
        spec_root = PLATFORM.host_path(root)
        every = [".hidden", "-dash", "Upper", "a.txt", "backup1.doc", "copy1.doc", "copy2.doc",
                 "empty", "original.doc"]
        every.sort(key=PLATFORM.sort_key)
        all_lines = b"".join(fixture_line(n) for n in every)
        make_tree(root, {"ext/a.txt": b"txt", "ext/a.txtx": b"txtx"})
        cases = [
            (["."], dirline(root) + all_lines),
            ([spec_root], dirline(root) + all_lines),
            ([spec_root + PLATFORM.separator], dirline(root) + all_lines),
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
            (["a.txt", "./a.txt", spec_root + PLATFORM.separator + "a.txt"],
             dirline(root) + fixture_line("a.txt") * 3),
            (["onlydirs/*"], dirline(root + "/onlydirs")),
            (["onlydirs"], dirline(root + "/onlydirs")),
            (["?pper"], dirline(root) + fixture_line("Upper")),
            (["ext/*.txt"], dirline(root + "/ext") + col("a.txt", b"txt") +
             (col("a.txtx", b"txtx") if PLATFORM.short_names_match else b"")),
        ]
        for args, body in cases:
            with self.subTest(args=args):
                self.check(args, self.listing(body))

    def test_walk_from_a_subdirectory_returns_to_the_start_each_time(self):
        sub = os.path.join(self.root, "sub")
        self.check(["..", "x.bin", "../a.txt"], self.listing(
            dirline(self.root) + b"".join(fixture_line(n) for n in sorted(
                [".hidden", "-dash", "Upper", "a.txt", "backup1.doc", "copy1.doc", "copy2.doc",
                 "empty", "original.doc"], key=PLATFORM.sort_key)) +
            dirline(sub) + fixture_line("sub/x.bin") +
            dirline(self.root) + fixture_line("a.txt")), cwd=sub)

    def test_search_through_a_link_steps_up_from_the_link(self):
        # From start/ with tosub -> ../other/sub, "tosub/.." is start/, as its
        # directory line says, and not other/, where the link leads.
        make_tree(self.root, {"start/a": b"start a", "start/c": b"start c",
                              "other/a": b"other a", "other/b": b"other b", "other/sub": None})
        start = os.path.join(self.root, "start")
        os.symlink("../other/sub", os.path.join(start, "tosub"))
        cases = [
            (["tosub/../*"], dirline(start) + col("a", b"start a") + col("c", b"start c"), b"", 0),
            (["tosub/../c"], dirline(start) + col("c", b"start c"), b"", 0),
            (["tosub/../b"], b"", b"\nError: Unable to read file/directory tosub/../b\n", FAILED),
        ]
        for args, body, err, status in cases:
            with self.subTest(args=args):
                self.check(args, self.listing(body), err, status, cwd=start)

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
        self.check(["-p", "missing"], self.listing() + PAUSE, unreadable % b"missing", FAILED)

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

    @needs("setpriv", root=True)
    def test_directory_that_can_be_listed_but_not_entered(self):
        os.chmod(os.path.join(self.root, "sub"), 0o744)  # others may read, not enter
        self.assertEqual(run_as_nobody(self.root, ["-b", "sub/*"]),
                         (BANNER + b"\n", b"\nError: Unable to set current directory.\n", FAILED))


class Recursive(Scratch):
    """-r: the directories below a directory or a pattern."""
    TREE = {"tree/a.txt": b"top a", "tree/z.dat": b"top z", "tree/.hid/h.txt": b"hidden h",
            "tree/B/b.txt": b"upper B", "tree/a/f.txt": b"lower a", "tree/c/c.dat": b"c dat",
            "tree/c/d/d.txt": b"deep d", "tree/c/d/e": None}

    def setUp(self):
        super().setUp()
        make_tree(self.root, self.TREE)

    def walk_order(self):
        """The directories below tree/ in the order -r lists them."""
        return ["", ".hid"] + sorted(["B", "a"], key=PLATFORM.sort_key) + ["c", "c/d", "c/d/e"]

    def files_in(self, directory, suffix):
        prefix = "tree/" + directory + "/" if directory else "tree/"
        names = [name[len(prefix):] for name, data in self.TREE.items()
                 if data is not None and name.startswith(prefix) and "/" not in name[len(prefix):]
                 and name.endswith(suffix)]
        return sorted(names, key=PLATFORM.sort_key)

    def expected(self, form, suffix="", every_directory=True, top=""):
        """The listing below tree/`top` of the files whose names end in `suffix`;
        in column form, `every_directory` gives a line to those without one."""
        body = b""
        for directory in self.walk_order():
            if not (directory + "/").startswith(top):
                continue
            names = self.files_in(directory, suffix)
            if form == "column" and (names or every_directory):
                body += dirline(os.path.join(self.root, "tree", directory).rstrip("/"))
            for name in names:
                data = self.TREE["/".join(filter(None, ["tree", directory, name]))]
                relative = "/".join(filter(None, [directory[len(top):], name]))
                relative = relative.replace("/", PLATFORM.separator)
                body += {"column": col(name, data), "bare": col(relative, data),
                         "unix": unix(relative, data)}[form]
        return body

    def test_order_directory_lines_and_names(self):
        listing = BANNER + HINT + HEADER
        unreadable = b"\nError: Unable to read file/directory %s\n"
        cases = [
            # args, cwd below the fixture, stdout, stderr
            (["-r", "tree"], "", listing + self.expected("column"), b""),
            (["-r", "-u", "tree"], "", BANNER + b"\n" + self.expected("unix"), b""),
            (["-r", "-b", "tree"], "", BANNER + b"\n" + self.expected("bare"), b""),
            (["-r", "tree/*.txt"], "", listing + self.expected("column", ".txt", False), b""),
            (["-r", "-u", "*.txt"], "tree", BANNER + b"\n" + self.expected("unix", ".txt"), b""),
            # matches only below its own directory: no line for that one
            (["-r", "tree/d.*"], "", listing + dirline(self.root + "/tree/c/d") +
             col("d.txt", b"deep d"), b""),
            (["-r", "-u", "."], "tree/c", BANNER + b"\n" + self.expected("unix", top="c/"), b""),
            # a plain name is not searched for below
            (["-r", "-u", "tree/a.txt"], "", BANNER + b"\n" + unix("a.txt", b"top a"), b""),
            (["-r", "tree/*.none"], "", listing, unreadable % b"tree/*.none"),
            (["-r", "none/*"], "", listing, unreadable % b"none/*"),
        ]
        for args, cwd, stdout, stderr in cases:
            with self.subTest(args=args, cwd=cwd):
                self.check(args, stdout, stderr, FAILED if stderr else 0,
                           cwd=os.path.join(self.root, cwd))

    def test_links_are_not_followed(self):
        links = {"tree/c/up": "..", "tree/todeep": "c/d", "tree/zlink.txt": "a.txt"}
        for name, target in links.items():
            os.symlink(target, os.path.join(self.root, name))
        expected = self.expected("unix").replace(
            unix("z.dat", b"top z"), unix("z.dat", b"top z") + unix("zlink.txt", b"top a"))
        self.check(["-r", "-u", "tree"], BANNER + b"\n" + expected)

    @needs("setpriv", root=True)
    def test_unreadable_directories_in_the_middle(self):
        make_tree(self.root, {"t/a/f": b"f", "t/b/g": b"g", "t/c/h": b"h", "t/c/sub/j": b"j",
                              "t/d/i": b"i"})
        os.chmod(os.path.join(self.root, "t", "b"), 0o711)  # may be entered, not read
        os.chmod(os.path.join(self.root, "t", "c"), 0o744)  # may be read, not entered
        message = b"\nError: Unable to read directory %s\n"
        errors = b"".join(message % host_dir(self.root + "/t/" + d) for d in "bc")
        stdout, stderr, status = run_as_nobody(self.root, ["-r", "-u", "-s", "t"])
        self.assertEqual((stderr, status), (errors, FAILED))
        self.assertRegex(stdout, re.escape(BANNER + b"\n" + unix("a/f", b"f") + unix("d/i", b"i")) +
                         statistics_line(2))
        # With both streams in one file, each message stands where the walk met it.
        merged, _, _ = run_as_nobody(self.root, ["-r", "-u", "t"], merged=True)
        self.assertEqual(merged, BANNER + b"\n" + unix("a/f", b"f") + errors + unix("d/i", b"i"))

    def test_deep_trees_past_every_path_limit(self):
        # Directories of 50 bytes, a file in each, down to a path longer than
        # any the platform's path calls take: -r lists them all, and -c and
        # -a check the tree's own -r -u list, as the program wrote it, from
        # its top.
        component = "d" * 50
        for length in PLATFORM.deep_paths:
            with self.subTest(length=length):
                top = os.path.join(self.root, "deep%d" % length)
                path, relative, lines = top, "", b""
                while len(relative) <= length:
                    os.makedirs(path, exist_ok=True)
                    with open(os.path.join(path, "f"), "wb") as f:
                        f.write(relative.encode())
                    lines += unix((relative + "f").replace("/", PLATFORM.separator), relative.encode())
                    path, relative = path + "/" + component, relative + component + "/"
                self.check(["-r", "-u", "."], BANNER + b"\n" + lines, cwd=top)
                made, _, _ = run(["-r", "-u", "."], top, raw=True)
                listing = os.path.join(self.root, "deep%d.md5" % length)
                with open(listing, "wb") as f:
                    f.write(made.split(PLATFORM.newline * 2, 1)[1])
                checked = b"".join(line.split(b"  ", 1)[1].rstrip(b"\n") + b": OK\n"
                                   for line in lines.splitlines(True))
                self.check(["-c", PLATFORM.host_path(listing)], BANNER + HINT + checked, cwd=top)
                audited = b"Audit: %d OK, 0 FAILED, 0 unreadable, 0 MISSING, 0 NEW, 0 MOVED\n" % (
                    len(lines.splitlines()))
                self.check(["-a", PLATFORM.host_path(listing)], BANNER + HINT + checked + audited,
                           cwd=top)

    @needs("md5sum")
    def test_round_trip_through_md5sum(self):
        import random
        generator = random.Random(14)
        files = {}
        for index in range(60):
            depth = generator.randrange(4)
            directory = "/".join("d%d %d" % (level, generator.randrange(3)) for level in range(depth))
            name = (directory + "/" if directory else "") + "file %02d" % index
            files[name] = generator.randbytes(generator.randrange(70000))
        make_tree(os.path.join(self.root, "round"), files)
        top = os.path.join(self.root, "round")
        out, err, code = run(["-r", "-u", "-e", "."], top)
        self.assertEqual((err, code), (b"", 0))
        # A Windows list names directories with backslashes, which no Windows
        # name holds: a copy to a Unix system turns them into slashes.
        listing = os.path.join(self.root, "round.md5")
        with open(listing, "wb") as f:
            f.write(out.replace(b"\\", b"/") if PLATFORM.separator == "\\" else out)

        def check():
            result = subprocess.run([DIGEST["sum"], "-c", listing], cwd=top,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            verdicts = dict(line.rsplit(b": ", 1) for line in result.stdout.splitlines())
            return result.returncode, verdicts

        code, verdicts = check()
        self.assertEqual((code, verdicts), (0, {name.encode(): b"OK" for name in files}))
        changed = sorted(files)[17]
        with open(os.path.join(top, changed), "r+b") as f:
            f.seek(len(files[changed]) // 2)
            f.write(bytes([files[changed][len(files[changed]) // 2] ^ 1]))
        code, verdicts = check()
        self.assertEqual(code, 1)
        self.assertEqual({name for name, verdict in verdicts.items() if verdict != b"OK"},
                         {changed.encode()})


class ReportLines(Scratch):
    def write(self, name, data=b""):
        path = os.path.join(self.root.encode(), name if isinstance(name, bytes) else name.encode())
        with open(path, "wb") as f:
            f.write(data)
        return path

    def bare(self, args, **kw):
        """Output after the banner and the empty line of bare mode."""
        out, err, code = run(["-b"] + args, self.root, **kw)
        self.assertEqual(err, b"")
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith(BANNER + b"\n"))
        return out[len(BANNER) + 1:]

    def test_name_field_and_unix_names(self):
        cases = [
            # name, its field in the column form (the -u line shows it whole), and
            # the encoding of names the row is for (None: any)
            ("n" * 37 + ".txt", "n" * 37 + ".txt", None),
            ("n" * 38 + ".txt", "n" * 38 + "...", None),
            ("L" * 60, "L" * 38 + "...", None),
            # A cut never splits a UTF-8 character; a code page has a byte a character.
            ("a" * 37 + "\u00e9bbbbb", "a" * 37 + "... ", "utf-8"),
            ("a" * 36 + "\u00e9bbbbb", "a" * 36 + "\u00e9...", "utf-8"),
            ("a" * 37 + "\u00e9bbbbb", "a" * 37 + "\u00e9...", "cp1252"),
            # Byte 39 is a UTF-8 continuation byte in 1252 (the degree sign 0xB0).
            ("a" * 38 + "\u00b0C-reading.txt", "a" * 38 + "...", None),
            ("tab\there", "tab?here", None),
            ("esc\x1b[2J\x7f", "esc?[2J?", None),
        ]
        for name, shown, encoding in cases:
            if encoding not in (None, PLATFORM.encoding):
                continue
            with self.subTest(name=name):
                if not PLATFORM.can_name(name):
                    self.skipTest("not a possible file name here")
                data = b"content of " + name.encode()
                path = self.write(name, data)
                self.assertEqual(self.bare([name]), shown.encode(PLATFORM.encoding).ljust(41) +
                                 b"      " + digest(data) + b"\n")
                out, _, _ = run(["-u", name], self.root)
                self.assertEqual(out, BANNER + b"\n" + unix(name.encode(PLATFORM.encoding), data))
                os.unlink(path)

    def test_names_that_could_forge_lines(self):
        cases = [
            # name, column field, -u line (md5sum's escaping)
            (b"new\nline", b"new?line", b"\\%s  new\\nline\n"),
            (b"back\\slash", b"back\\slash", b"\\%s  back\\\\slash\n"),
            (b"car\rriage", b"car?riage", b"\\%s  car\\rriage\n"),
        ]
        for name, shown, unix_line in cases:
            with self.subTest(name=name):
                data = b"odd " + name
                self.write(name, data)
                spec = name.decode()
                self.assertEqual(self.bare([spec]), shown.ljust(41) + b"      " + digest(data) + b"\n")
                out, _, _ = run(["-u", spec], self.root)
                self.assertEqual(out, BANNER + b"\n" + unix_line % digest(data))
                os.unlink(os.path.join(self.root.encode(), name))

    def test_files_that_cannot_be_opened(self):
        os.symlink("nowhere", os.path.join(self.root, "dangling"))
        os.mkfifo(os.path.join(self.root, "fifo"))
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(os.path.join(self.root, "sock"))
        self.addCleanup(listener.close)
        names = ["dangling", "fifo", "sock"]
        self.assertEqual(self.bare(names + ["a.txt"]),
                         b"".join(field(n) + b"     Unable to open!\n" for n in names) +
                         fixture_line("a.txt"))
        out, err, code = run(["-u"] + names + ["a.txt"], self.root)
        self.assertEqual((out, err, code), (
            BANNER + b"\n" + b"".join(b"hashtally: Unable to open %s\n" % n.encode() for n in names) +
            unix("a.txt", FIXTURE["a.txt"]), b"", 0))

    def test_device_names(self):
        names = ["aux.doc", "con.txt", "nul"]
        tree = {"devices/" + name: name.encode() for name in names}
        tree["devices/a.txt"] = b"a"
        make_tree(self.root, tree)
        lines = [b"hashtally: Unable to open %s\n" % name.encode() if PLATFORM.device_names
                 else unix(name, name.encode()) for name in names]
        self.check(["-u", "devices/*"], BANNER + b"\n" + unix("a.txt", b"a") + b"".join(lines))

    def test_percent_indicator_threshold(self):
        for size in (MIB16, MIB16 + 1):
            with open(os.path.join(self.root, "big%d" % size), "wb") as f:
                f.truncate(size)
        exact, over = "big%d" % MIB16, "big%d" % (MIB16 + 1)
        zeros_exact, zeros_over = bytes(MIB16), bytes(MIB16 + 1)
        self.assertEqual(self.bare([exact]), col(exact, zeros_exact))
        for switches in ([], ["-s"]):
            with self.subTest(switches=switches):
                out = self.bare(switches + [over])
                line = re.fullmatch(re.escape(field(over) + b"     ") + b"(.*?) " + digest(zeros_over) +
                                    b"\n(\n.*\n)?", out, re.S)
                self.assertIsNotNone(line, out)
                self.assertRegex(line.group(1), b"^" + INDICATOR.pattern + b"$")
        self.assertEqual(self.bare(["-n", over]), col(over, zeros_over))
        out, _, _ = run(["-u", over], self.root)
        self.assertEqual(out, BANNER + b"\n" + unix(over, zeros_over))

    def test_statistics_count_the_bytes_read(self):
        out, err, code = run(["-s", "-u", "a.txt", "empty", "sub/x.bin"], self.root)
        self.assertRegex(out, rb"\n\n76806 bytes, \d+ ms = \d+\.\d\d MB/sec\n$")

    def test_digests_agree_with_an_independent_oracle(self):
        import random
        generator = random.Random(1321)
        sizes = [0, 1, 55, 56, 57, 63, 64, 65, 127, 128, 129, 16383, 16384, 16385,
                 131071, 131072, 131073, 3 * 16384 + 7, 1_000_003, 2 * 1024 * 1024 + 5]
        sizes += [generator.randrange(0, 3_000_000) for _ in range(6)]
        files = {}
        for index, size in enumerate(sizes):
            name = "r%02d_%d" % (index, size)
            files[name] = generator.randbytes(size)
            self.write(name, files[name])
        out, err, code = run(["-u", "r*"], self.root)
        self.assertEqual((err, code), (b"", 0))
        expected = b"".join(unix(n, files[n]) for n in sorted(files))
        self.assertEqual(out, BANNER + b"\n" + expected)

    def test_failed_reads_give_no_digest(self):
        if not FAILREAD_SHIM:
            self.skipTest("no read-failure shim")
        big = "failing_big.bin"
        with open(os.path.join(self.root, big), "wb") as f:
            f.truncate(20 * 1024 * 1024)
        self.write("failing_small", b"small")
        # Reads of "failing*" files fail from the third read(2) on; the second
        # one waits so that the indicator is due before the failure.
        env = {"HASHTALLY_FAILREAD_NAME": "failing", "HASHTALLY_FAILREAD_AT": "3",
               "HASHTALLY_FAILREAD_SLEEP_MS": "1100"}
        out, err, code = run(["-b", "-s", big, "a.txt"], self.root, env=env, preload=FAILREAD_SHIM)
        self.assertEqual((err, code), (b"", 0))
        self.assertRegex(out, re.escape(BANNER + b"\n" + field(big) + b"     ") +
                         rb"(\x08\x08\x08\x08[ \d]{2}\d%)+\x08\x08\x08\x08    Unable to read!\n" +
                         re.escape(fixture_line("a.txt")) + rb"\n6 bytes, ")
        env["HASHTALLY_FAILREAD_AT"] = "1"
        self.check(["-b", "failing_small", "a.txt"],
                   BANNER + b"\n" + field("failing_small") + b"     Unable to read!\n" +
                   fixture_line("a.txt"), env=env, preload=FAILREAD_SHIM)
        self.check(["-u", "failing_small", "a.txt"],
                   BANNER + b"\nhashtally: Unable to read failing_small\n" +
                   unix("a.txt", FIXTURE["a.txt"]), env=env, preload=FAILREAD_SHIM)

    @needs("md5sum")
    def test_unix_listing_verifies_with_md5sum(self):
        # On Windows run() has checked that every line ends in CR LF and turned
        # each into LF, as a copy to a Unix system would.
        for name in (b"plain", b"with space", b"new\nline", b"back\\slash", b"-dash2", b"\xff\xfe"):
            if PLATFORM.can_name(name.decode("utf-8", "surrogateescape")):
                self.write(name, b"data of " + name)
        out, err, code = run(["-u", "-e", "*"], self.root)
        self.assertEqual((err, code), (b"", 0))
        with tempfile.NamedTemporaryFile(suffix=".md5") as listing:
            listing.write(out)
            listing.flush()
            check = subprocess.run([DIGEST["sum"], "-c", listing.name], cwd=self.root,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        verified = [line for line in check.stdout.splitlines() if line.endswith(b": OK")]
        files = [n for n in os.listdir(self.root.encode())
                 if os.path.isfile(os.path.join(self.root.encode(), n))]
        self.assertEqual(len(verified), len(files))


def result(name, word=b"OK"):
    """A result line of -c: the name escaped as -u escapes it."""
    name = name.encode() if isinstance(name, str) else name
    # Where the backslash separates directories, no name holds one: it stays.
    escapes = [(b"\n", b"\\n"), (b"\r", b"\\r")]
    if PLATFORM.separator != "\\":
        escapes.insert(0, (b"\\", b"\\\\"))
    if any(plain in name for plain, _ in escapes):
        for plain, escaped in escapes:
            name = name.replace(plain, escaped)
        name = b"\\" + name
    return name + b": " + word + b"\n"


def warning(count, one, many):
    return b"hashtally: WARNING: %d %s\n" % (count, one if count == 1 else many)


def warnings(improper=0, unreadable=0, mismatched=0):
    """The summary of -c on standard error, in its order."""
    return b"".join(warning(count, one, many) for count, one, many in (
        (improper, b"line is improperly formatted", b"lines are improperly formatted"),
        (unreadable, b"listed file could not be read", b"listed files could not be read"),
        (mismatched, b"computed checksum did NOT match", b"computed checksums did NOT match"))
        if count)


def no_entries(list_name):
    return b"hashtally: %s: no properly formatted checksum lines found\n" % list_name.encode()


def reason(name, kind):
    """Why a listed file or a list could not be read, on standard error."""
    name = name.encode() if isinstance(name, str) else name
    return b"hashtally: %s: %s\n" % (name, PLATFORM.reasons.get(kind, kind.encode()))


class CheckLists(Scratch):
    """-c: lists of every form, each kind of failure, lists made by hashtally
    itself and by md5sum, and the exit status."""

    def write(self, name, data):
        path = os.path.join(self.root.encode(), name if isinstance(name, bytes) else name.encode())
        with open(path, "wb") as f:
            f.write(data)
        return path

    def checked(self, args, results, err=b"", status=0, **kw):
        self.check(["-c"] + args, BANNER + HINT + results, err, status, **kw)

    def test_every_line_form(self):
        a, x, dash = FIXTURE["a.txt"], FIXTURE["sub/x.bin"], FIXTURE["-dash"]
        own = BANNER + b"\nhashtally: Unable to open dangling\nhashtally: Unable to read new\\nline\n"
        rows = [
            # line, its result line (None: passed over)
            (b"\xef\xbb\xbf" + md5(a) + b"  a.txt\n", result("a.txt")),
            (md5(a).upper() + b" *a.txt\r\n", result("a.txt")),
            (b"MD5 (sub/x.bin) = " + md5(x) + b"\n", result("sub/x.bin")),
            (b"\\MD5 (empty) = " + md5(b"").upper() + b"\r\n", result("empty")),
            (own, None),
            # A Windows name: the backslash separates directories on either system.
            (b"\\" + md5(x) + b"  sub\\\\x.bin\n", result(b"sub\\x.bin")),
            (b"\n76806 bytes, 3 ms = 24.41 MB/sec\n", None),
            (md5(dash) + b"  -dash", result("-dash")),  # no end of line
        ]
        self.write("forms.md5", b"".join(line for line, _ in rows))
        self.checked(["forms.md5"], b"".join(r for _, r in rows if r))
        # The same from a subdirectory: the list is found there, the names
        # resolve from where the run started.
        self.write("sub/forms.md5", b"".join(line for line, _ in rows))
        self.checked(["sub/*.md5"], b"".join(r for _, r in rows if r))

    def test_check_names_that_need_escapes(self):
        names = [b"new\nline", b"back\\slash", b"car\rriage"]
        for name in names:
            self.write(name, b"odd " + name)
        lines = [b"\\" + md5(b"odd new\nline") + b"  new\\nline\n",
                 md5(b"odd back\\slash") + b"  back\\slash\n",  # unescaped form, taken as written
                 b"\\MD5 (car\\rriage) = " + md5(b"odd car\rriage") + b"\n"]
        self.write("odd.md5", b"".join(lines))
        self.checked(["odd.md5"], b"".join(result(n) for n in names))

    def test_a_windows_name_is_read_so_only_when_nothing_has_the_name(self):
        # The entry "bs\\y" is the file bs/y only while nothing is named
        # "bs\\y"; a directory of that name is the entry's, and fails.
        if PLATFORM.separator == "\\":
            self.skipTest("the backslash separates directories on Windows")
        os.mkdir(os.path.join(self.root, "bs"))
        self.write("bs/y", b"hi\n")
        self.write("bs.md5", b"\\" + md5(b"hi\n") + b"  bs\\\\y\n")
        self.checked(["bs.md5"], result(b"bs\\y"))
        os.mkdir(os.path.join(self.root, "bs\\y"))
        self.checked(["bs.md5"], result(b"bs\\y", b"FAILED open or read"),
                     reason(b"\\bs\\\\y", "directory") + warnings(unreadable=1), 1)

    def test_a_rejected_line_decides_nothing_of_the_form(self):
        # Under --md5 a SHA-256 line is improper, and the MD5 line after it
        # still has the list's form to decide.
        a = FIXTURE["a.txt"]
        self.write("mixed.md5", b"%064d x\n" % 0 + md5(a) + b"  a.txt\n")
        self.checked(["--md5", "mixed.md5"], result("a.txt"), warnings(improper=1))

    def test_failures_and_their_warnings(self):
        a = FIXTURE["a.txt"]
        long_name = b"n" * 5000
        cases = [
            # list lines, result lines, stderr, status
            ([md5(b"other") + b"  a.txt", md5(a) + b"  empty"],
             result("a.txt", b"FAILED") + result("empty", b"FAILED"), warnings(mismatched=2), 1),
            # Each file that cannot be read is named with the reason.
            ([md5(a) + b"  missing", md5(a) + b"  sub", md5(a) + b"  onlydirs", md5(a) + b"  nul",
              md5(a) + b"  a.txt"],
             result("missing", b"FAILED open or read") + result("sub", b"FAILED open or read") +
             result("onlydirs", b"FAILED open or read") + result("nul", b"FAILED open or read") +
             result("a.txt"),
             reason("missing", "missing") + reason("sub", "directory") +
             reason("onlydirs", "directory") + reason("nul", "device") + warnings(unreadable=4), 1),
            # Too long for any host, and a name Windows cannot take.
            ([md5(a) + b"  " + long_name, md5(a) + b"  in<va|id:"],
             result(long_name, b"FAILED open or read") + result("in<va|id:", b"FAILED open or read"),
             reason(long_name, "too long") + reason("in<va|id:", "invalid") +
             warnings(unreadable=2), 1),
            # Improper lines alone leave the status at 0.
            ([b"garbage", md5(a) + b"a.txt", md5(a)[1:] + b"  a.txt", b"x" * 70000 + b"  a.txt",
              md5(a) + b"  a.txt"], result("a.txt"), warnings(improper=4), 0),
            ([md5(a) + b"  a.txt", b"MD5 (a.txt) = " + md5(a)[:31] + b"g", md5(b"") + b"  a.txt",
              md5(a) + b"  nothere"],
             result("a.txt") + result("a.txt", b"FAILED") + result("nothere", b"FAILED open or read"),
             reason("nothere", "missing") + warnings(improper=1, unreadable=1, mismatched=1), 1),
        ]
        for lines, results, err, status in cases:
            with self.subTest(lines=[line[:60] for line in lines]):
                self.write("list.md5", b"\n".join(lines) + b"\n")
                self.checked(["list.md5"], results, err, status)

    def test_lists_without_entries(self):
        a_list = md5(FIXTURE["a.txt"]) + b"  a.txt\n"
        cases = [
            b"",
            b"\n\n",
            BANNER + b"\n",                          # a listing of nothing
            bytes(range(256)) * 64,                  # binary
            b"garbage\r\nmore garbage\r\n",
            b"y" * 200000,                           # one line, over the bound
            b"\xef\xbb\xbf",
        ]
        self.write("good.md5", a_list)
        for content in cases:
            with self.subTest(content=content[:40]):
                self.write("bad.md5", content)
                self.checked(["bad.md5"], b"", no_entries("bad.md5"), 1)
                self.checked(["good.md5", "bad.md5", "good.md5"], result("a.txt") * 2,
                             no_entries("bad.md5"), 1)

    def test_exit_statuses_that_end_the_run(self):
        self.write("good.md5", md5(FIXTURE["a.txt"]) + b"  a.txt\n")
        unreadable = b"\nError: Unable to read file/directory %s\n"
        self.checked(["nolist*"], b"", unreadable % b"nolist*", FAILED)
        self.checked(["good.md5", "nolist*", "good.md5"], result("a.txt"),
                     unreadable % b"nolist*", FAILED)
        # A list named without wildcards that is not there does not end the run.
        self.checked(["good.md5", "missing.md5", "good.md5"], result("a.txt") * 2,
                     reason("missing.md5", "missing"), 1)
        self.check(["-c", "-h", "good.md5"], BANNER, USAGE, FAILED)
        # No list at all: nothing to fail.
        self.checked([], b"")

    def test_check_special_files_and_failing_lists(self):
        os.symlink("nowhere", os.path.join(self.root, "dangling"))
        os.mkfifo(os.path.join(self.root, "fifo"))
        a = FIXTURE["a.txt"]
        self.write("special.md5", md5(a) + b"  dangling\n" + md5(a) + b"  fifo\n" +
                   md5(a) + b"  /dev/zero\n" + md5(a) + b"  a.txt\n")
        self.checked(["special.md5"], result("dangling", b"FAILED open or read") +
                     result("fifo", b"FAILED open or read") +
                     result("/dev/zero", b"FAILED open or read") + result("a.txt"),
                     reason("dangling", "missing") + reason("fifo", "special") +
                     reason("/dev/zero", "special") + warnings(unreadable=3), 1)
        # A list that cannot be opened or read is named, and the others checked.
        self.write("good.md5", md5(a) + b"  a.txt\n")
        self.checked(["good.md5", "fifo", "good.md5"], result("a.txt") * 2,
                     reason("fifo", "special"), 1)
        if FAILREAD_SHIM:
            env = {"HASHTALLY_FAILREAD_NAME": "failing", "HASHTALLY_FAILREAD_AT": "1"}
            self.write("failing.md5", md5(a) + b"  a.txt\n")
            self.checked(["good.md5", "failing.md5", "good.md5"], result("a.txt") * 2,
                         reason("failing.md5", "read error"), 1, env=env, preload=FAILREAD_SHIM)
        # Results that cannot be written are no success.
        with open("/dev/full", "wb") as full:
            status = subprocess.run(PLATFORM.command(DIGEST["option"] + ["-c", "good.md5"])[0],
                                    executable=PLATFORM.command([])[1], cwd=self.root,
                                    stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE,
                                    env=base_environment(), timeout=60)
        self.assertEqual((status.stderr, status.returncode),
                         (b"\nError: Unable to write to standard output.\n", FAILED))

    @needs("md5sum")
    def test_lists_made_by_md5sum(self):
        names = [n for n in ["a.txt", "empty", "-dash", "sub/x.bin", "with space", "new\nline",
                             "back\\slash"] if PLATFORM.can_name(n.split("/")[-1])]
        for name in names:
            if name not in FIXTURE:
                self.write(name, b"data of " + name.encode())
        for tag in ([], ["--tag"]):
            with self.subTest(tag=tag):
                made = subprocess.run(["md5sum"] + tag + ["--"] + names, cwd=self.root,
                                      stdout=subprocess.PIPE, check=True).stdout
                self.write("md5sum.md5", made)
                self.checked(["md5sum.md5"], b"".join(result(n) for n in names))
                # md5sum's own words, for the names both escape alike.
                plain = [n for n in names if "\\" not in n]
                self.write("plain.md5", subprocess.run(
                    ["md5sum"] + tag + ["--"] + plain, cwd=self.root, stdout=subprocess.PIPE,
                    check=True).stdout)
                verdict = subprocess.run(["md5sum", "-c", "plain.md5"], cwd=self.root,
                                         stdout=subprocess.PIPE, check=True).stdout
                out, _, _ = run(["-c", "plain.md5"], self.root)
                self.assertEqual(out, BANNER + HINT + verdict)

    def test_round_trip_of_its_own_lists(self):
        import random
        generator = random.Random(14)
        # A tree with -r: the names below the top are paths from there.
        folders = ["", "sub/", "sub/deeper/", "zz/"]
        tree = {"tree/%sf%02d.bin" % (folders[i % 4], i):
                generator.randbytes(generator.randrange(1, 300000)) for i in range(40)}
        make_tree(self.root, tree)
        tree_dir = os.path.join(self.root, "tree")
        listing, err, code = run(["-r", "-u", "."], tree_dir, raw=True)
        self.assertEqual((err, code), (b"", 0))
        newline = listing[len(listing.rstrip(b"\r\n")):]
        self.assertIn(newline, (b"\n", b"\r\n"))
        # Listed as the walk goes: each directory's files, then its subdirectories.
        order = sorted(tree, key=lambda path: (os.path.dirname(path).split("/"), path))
        names = [path.split("/", 1)[1].replace("/", PLATFORM.separator) for path in order]
        every_ok = b"".join(result(n) for n in names)
        # As written on this system, and as the other system writes it.
        other = listing.replace(b"\r\n", b"\n") if newline == b"\r\n" else listing.replace(b"\n", b"\r\n")
        for form in (listing, other):
            self.write("tree.md5", form)
            self.check(["-c", "../tree.md5"], BANNER + HINT + every_ok, cwd=tree_dir)
        changed = names[17]
        path = os.path.join(tree_dir, *changed.split(PLATFORM.separator))
        with open(path, "r+b") as f:
            f.seek(os.path.getsize(path) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 1]))
        out, err, code = run(["-c", "../tree.md5"], tree_dir)
        self.assertEqual((out, err, code), (
            BANNER + HINT + every_ok.replace(result(changed), result(changed, b"FAILED")),
            warnings(mismatched=1), 1))

    def test_statistics_and_no_indicator_in_a_pipe(self):
        big = "big.bin"
        with open(os.path.join(self.root, big), "wb") as f:
            f.truncate(MIB16 + 1)
        self.write("big.md5", md5(bytes(MIB16 + 1)) + b"  big.bin\n" +
                   md5(FIXTURE["a.txt"]) + b"  a.txt\n")
        out, err, code = run(["-c", "-s", "big.md5"], self.root)
        self.assertEqual((err, code), (b"", 0))
        self.assertRegex(out, re.escape(BANNER + HINT + result(big) + result("a.txt")) +
                         rb"\n%d bytes, \d+ ms = \d+\.\d\d MB/sec\n$" % (MIB16 + 7))
        self.check(["-c", "-b", "big.md5"], BANNER + b"\n" + result(big) + result("a.txt"))


def sha256(data):
    return hashlib.sha256(data).hexdigest().encode()


class Sha256Checks(Scratch):
    """-c of SHA-256 lists: sha256sum's forms and its own, lists that mix
    both digests, and --md5 or --sha256 keeping to one."""

    write = CheckLists.write

    def test_lists_of_every_maker(self):
        names = ["a.txt", "empty", "sub/x.bin", "with space"]
        self.write("with space", b"spaced")
        sha_banner = BANNER.replace(b"MD5 digests", b"SHA-256 digests").replace(
            b"128-bit RFC 1321", b"256-bit FIPS 180-4")
        own, err, code = run(["--sha256", "-u", "-e", "-r", "*.txt", "sub", "with space"], self.root)
        self.assertEqual((err, code), (b"", 0))
        self.assertTrue(own.startswith(sha_banner))
        self.write("own.sha256", own.replace(b"  x.bin", b"  sub/x.bin"))
        lists = {"own.sha256": ["a.txt", "sub/x.bin", "with space"]}
        if shutil.which("sha256sum"):
            for tag in ([], ["--tag"]):
                made = subprocess.run(["sha256sum"] + tag + ["--"] + names, cwd=self.root,
                                      stdout=subprocess.PIPE, check=True).stdout
                self.write("sum%s.sha256" % "".join(tag), made)
                lists["sum%s.sha256" % "".join(tag)] = names
        elif os.environ.get("CI") == "true":
            self.fail("sha256sum missing (apt-get install coreutils)")
        for listing, listed in lists.items():
            with self.subTest(listing=listing):
                self.checked([listing], b"".join(result(n) for n in listed))
                self.checked(["--sha256", listing], b"".join(result(n) for n in listed),
                             stdout_banner=sha_banner)

    def checked(self, args, results, err=b"", status=0, stdout_banner=None, **kw):
        self.check(["-c"] + args, (stdout_banner or BANNER) + HINT + results, err, status, **kw)

    @needs("sha256sum")
    def test_sha256sum_checks_its_lists(self):
        out, err, code = run(["--sha256", "-r", "-u", "-e", "."], self.root)
        self.assertEqual((err, code), (b"", 0))
        listing = self.write("tree.sha256", out)
        verdict = subprocess.run(["sha256sum", "-c", listing], cwd=self.root,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(verdict.returncode, 0, verdict.stdout + verdict.stderr)
        self.assertEqual(verdict.stdout.count(b": OK\n"), out.count(b"\n") - 3)

    def test_one_list_of_both_digests(self):
        a, x = FIXTURE["a.txt"], FIXTURE["sub/x.bin"]
        lines = [md5(a) + b"  a.txt\n", sha256(a) + b"  a.txt\n",
                 b"SHA256 (sub/x.bin) = " + sha256(x) + b"\n", b"MD5 (sub/x.bin) = " + md5(x) + b"\n",
                 sha256(b"other") + b"  empty\n", md5(a) + b"  a.txt\n"]
        self.write("mixed.sums", b"".join(lines))
        every = [result("a.txt"), result("a.txt"), result("sub/x.bin"), result("sub/x.bin"),
                 result("empty", b"FAILED"), result("a.txt")]
        self.checked(["mixed.sums"], b"".join(every), warnings(mismatched=1), 1)
        # One digest asked for: the other's lines are improper, and -w names them.
        md5_only = [every[0], every[3], every[5]]
        self.checked(["--md5", "-w", "mixed.sums"], b"".join(md5_only),
                     b"".join(b"hashtally: mixed.sums: %d: improperly formatted MD5 checksum line\n" % n
                              for n in (2, 3, 5)) + warnings(improper=3), 0)
        sha_banner = BANNER.replace(b"MD5 digests", b"SHA-256 digests").replace(
            b"128-bit RFC 1321", b"256-bit FIPS 180-4")
        self.checked(["--sha256", "mixed.sums"], every[1] + every[2] + every[4],
                     warnings(improper=3, mismatched=1), 1, stdout_banner=sha_banner)
        # A tag that disagrees with its digest's length is improper.
        self.write("wrong.sums", b"SHA256 (a.txt) = " + md5(a) + b"\nMD5 (a.txt) = " + sha256(a) +
                   b"\n" + sha256(a) + b"  a.txt\n")
        self.checked(["wrong.sums"], result("a.txt"), warnings(improper=2), 0)


# The digests beside MD5 and SHA-256: option, banner texts, digest bytes, the
# tool whose lines -u writes, the tags of its --tag lists and of
# `openssl dgst` (None: it has none), whether its -c refuses the lines of
# our banner (b3sum's does) rather than passing over them, and the names it
# writes otherwise than the coreutils tools: b3sum writes a CR as it is where
# they escape it as "\\r", and a byte that is not UTF-8 as U+FFFD.
MORE_DIGESTS = [
    dict(option="--sha1", title=b"SHA-1", standard=b"160-bit FIPS 180-4", size=20,
         tool="sha1sum", tag=b"SHA1", openssl=("-sha1", b"SHA1"), strict=False, quirks=[]),
    dict(option="--sha384", title=b"SHA-384", standard=b"384-bit FIPS 180-4", size=48,
         tool="sha384sum", tag=b"SHA384", openssl=("-sha384", b"SHA2-384"), strict=False, quirks=[]),
    dict(option="--sha512", title=b"SHA-512", standard=b"512-bit FIPS 180-4", size=64,
         tool="sha512sum", tag=b"SHA512", openssl=("-sha512", b"SHA2-512"), strict=False, quirks=[]),
    dict(option="--blake2b", title=b"BLAKE2b", standard=b"512-bit RFC 7693", size=64,
         tool="b2sum", tag=b"BLAKE2b", openssl=("-blake2b512", b"BLAKE2B-512"), strict=False, quirks=[]),
    dict(option="--blake3", title=b"BLAKE3", standard=b"256-bit BLAKE3", size=32,
         tool="b3sum", tag=None, openssl=None, strict=True,
         quirks=[(b"  cr\\rname", b"  cr\rname"), (b"  \xff", b"  \xef\xbf\xbd")]),
]


def banner_of(row):
    return (b"hashtally 1.0.0 - %s digests of files\n"
            b"One line per file: its name and its %s digest\n" % (row["title"], row["standard"]))


def tool_output(args, cwd):
    made = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if made.returncode != 0:
        raise AssertionError(b" ".join(a.encode() if isinstance(a, str) else a for a in args) +
                             b": " + made.stderr)
    return made.stdout


@needs("b3sum", "openssl")
class MoreDigests(Scratch):
    """SHA-1, SHA-384, SHA-512, BLAKE2b and BLAKE3: the listing, -u against
    the tool of each digest on every length to 1024 and odd names, and -c of
    the lists of the tools and of OpenSSL, and the tools' -c of ours."""

    write = CheckLists.write

    def test_listing_names_the_digest_and_widens_the_column(self):
        for row in MORE_DIGESTS:
            with self.subTest(option=row["option"]):
                hex_digest = tool_output([row["tool"], "a.txt"], self.root)[:2 * row["size"]]
                expected = (banner_of(row) + HINT + b"[Path] / filename" + b" " * 30 +
                            row["title"] + b" sum\n" + b"-" * (47 + 2 * row["size"]) +
                            dirline(self.root) + field("a.txt") + b"      " + hex_digest + b"\n")
                self.check([row["option"], "a.txt"], expected)

    def test_unix_lines_are_the_tools_lines_on_every_length_and_odd_names(self):
        top = os.path.join(self.root, "lengths")
        generator = random.Random(33)
        files = {"len%04d" % n: generator.randbytes(n) for n in range(1025)}
        for size in (65536 * 2 + 129, (1 << 20) + 1023, 3 * (1 << 20) + 64):
            files["big%d" % size] = generator.randbytes(size)
        for name in ("with space", "back\\slash", "new\nline", "cr\rname", "-dash", "*star", "\udcff"):
            if PLATFORM.can_name(name) and PLATFORM.separator not in name:
                files[name] = name.encode("utf-8", "surrogateescape") * 3
        make_tree(top, files)
        names = sorted((n.encode("utf-8", "surrogateescape") for n in files), key=bytes)
        for row in MORE_DIGESTS:
            with self.subTest(option=row["option"]):
                out, err, code = run([row["option"], "-u", "-e", "*"], top)
                self.assertEqual((err, code), (b"", 0))
                self.assertTrue(out.startswith(banner_of(row) + b"\n"))
                ours = out[len(banner_of(row)) + 1:].split(b"\n")
                theirs = tool_output([row["tool"], "--"] + names, top).split(b"\n")
                # Where the tool writes a name otherwise (its quirks), the
                # line is left out on both sides; every other line is the same.
                for mine, its in row["quirks"]:
                    ours = [line for line in ours if not line.endswith(mine)]
                    theirs = [line for line in theirs if not line.endswith(its)]
                self.assertGreater(len(ours), 1025)
                self.assertEqual(len(ours), len(theirs))
                self.assertEqual(ours, theirs)

    def test_checks_the_lists_of_the_tools_and_of_openssl(self):
        names = ["a.txt", "empty", "sub/x.bin", ".hidden"]
        every = b"".join(result(n) for n in names)
        for row in MORE_DIGESTS:
            makers = {"plain": [row["tool"], "--"] + names}
            if row["tag"]:
                makers["tag"] = [row["tool"], "--tag", "--"] + names
            if row["openssl"]:
                makers["openssl"] = ["openssl", "dgst", row["openssl"][0]] + names
            for maker, args in makers.items():
                with self.subTest(option=row["option"], maker=maker):
                    made = tool_output(args, self.root)
                    if maker == "openssl":
                        self.assertTrue(made.startswith(row["openssl"][1] + b"(a.txt)= "), made)
                    listing = self.write("made.sums", made)
                    self.check(["-c", row["option"], listing],
                               banner_of(row) + HINT + every)
                    # Without the option only a length that fits no other
                    # digest tells it: 64 and 128 digits untagged mean
                    # SHA-256 and SHA-512.
                    ambiguous = maker == "plain" and row["tool"] in ("b2sum", "b3sum")
                    verdict = b"FAILED" if ambiguous else b"OK"
                    self.check(["-c", listing],
                               BANNER + HINT + b"".join(result(n, verdict) for n in names),
                               warnings(mismatched=len(names)) if ambiguous else b"",
                               1 if ambiguous else 0)

    def test_the_tools_check_our_lists(self):
        for row in MORE_DIGESTS:
            with self.subTest(option=row["option"]):
                out, err, code = run([row["option"], "-r", "-u", "-e", "."], self.root)
                self.assertEqual((err, code), (b"", 0))
                if row["strict"]:
                    out = out[len(banner_of(row)) + 1:]
                listing = self.write("ours.sums", out)
                verdict = subprocess.run([row["tool"], "-c", listing], cwd=self.root,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(verdict.returncode, 0, verdict.stdout + verdict.stderr)
                files = sum(len(f) for _, _, f in os.walk(self.root)) - 1
                self.assertEqual(verdict.stdout.count(b": OK\n"), files)
                os.remove(listing)


class HugeFiles(Scratch):
    """Files over 4 GiB: sizes and totals must not wrap."""

    def test_file_over_4_gib(self):
        size = 4 * 1024 ** 3 + 1
        with open(os.path.join(self.root, "huge"), "wb") as f:
            f.truncate(size)
        digest = hashlib.md5()
        chunk = bytes(1 << 20)
        for _ in range(size >> 20):
            digest.update(chunk)
        digest.update(bytes(size & ((1 << 20) - 1)))
        expected = digest.hexdigest().encode()
        out, err, code = run(["-b", "-s", "huge"], self.root)
        self.assertEqual((err, code), (b"", 0))
        self.assertRegex(out, re.escape(BANNER + b"\n" + field("huge") + b"     ") + INDICATOR.pattern +
                         re.escape(b" " + expected + b"\n\n%d bytes, " % size) +
                         rb"\d+ ms = \d+\.\d\d MB/sec\n$")


def run_as_nobody(root, args, merged=False):
    """Runs hashtally in `root` as user and group 65534, for whom permissions
    count; with `merged`, standard error goes where standard output goes."""
    os.chmod(root, 0o755)
    binary = os.path.join(root, "hashtally")  # where the other user can run it
    shutil.copy(BINARY, binary)
    result = subprocess.run(
        ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + PLATFORM.emulator +
        [binary] + DIGEST["option"] + args, cwd=root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT if merged else subprocess.PIPE, env=base_environment(), timeout=60)
    os.unlink(binary)
    return result.stdout, result.stderr, result.returncode


def statistics_line(count):
    return rb"\n%d bytes, \d+ ms = \d+\.\d\d MB/sec\n$" % count


def run_in_removed_directory(directory, args):
    """Starts hashtally in a working directory that no longer exists."""
    script = 'cd "$1" && rmdir "$1" && shift && exec "$@"'
    result = subprocess.run(["sh", "-c", script, "sh", directory] + PLATFORM.emulator + [BINARY] +
                            DIGEST["option"] + args,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=base_environment(), timeout=60)
    out = result.stdout.replace(b"Type " + BINARY.encode(), b"Type hashtally")
    return out, result.stderr, result.returncode


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--failread-shim")
    parser.add_argument("--sanitized", default="OFF")
    parser.add_argument("--slow", action="store_true", help="run only the multi-gigabyte tests")
    parser.add_argument("--wine", action="store_true", help="the binary is the Windows build: run it under Wine")
    parser.add_argument("--emulator", help="the command that runs the binary, built for another CPU")
    parser.add_argument("--sha256", action="store_true", help="every run lists SHA-256 digests")
    add_hashing_arguments(parser)
    options, rest = parser.parse_known_args()
    set_hashing(options)
    if options.sha256:
        use_sha256()
    if options.wine:
        PLATFORM = Wine()
    elif options.emulator:
        PLATFORM = Qemu(shlex.split(options.emulator))
    BINARY = os.path.realpath(options.binary)
    FAILREAD_SHIM = options.failread_shim and os.path.realpath(options.failread_shim)
    SANITIZED = options.sanitized.upper() in ("ON", "1", "TRUE", "YES")
    if rest:
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
    loader = unittest.defaultTestLoader
    # With --sha256 the listings run again; the checks of MD5 lists do not.
    checks = [] if options.sha256 else [CheckLists, Sha256Checks, MoreDigests]
    groups = [HugeFiles] if options.slow else [EntryAndSwitches, Walk, Recursive, ReportLines] + checks
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(group) for group in groups)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
