#!/usr/bin/env python3
"""Golden outputs: a table of command lines run against one fixed fixture
tree, each compared byte for byte (standard output, standard error, exit
status) with the run recorded under golden/. The walk, the listings, the
errors and the statuses of today's program are all pinned there, so that a
rebuilt one can be checked against them.

Usage: test_golden.py --binary PATH [--failread-shim PATH] [--sanitized ON|OFF]
                      [--threads N] [--simd ENGINE] [--io read] [--record]

With --record the golden files are written from the given binary instead of
checked. The fixture's top directory has the same length wherever the
temporary folder is, so that the path-length limits fall at the same places;
in the outputs it reads <TOP>. The timing numbers of -s read <MS> and <RATE>.
"""
import argparse
import difflib
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import test_cli
from test_cli import add_hashing_arguments, base_environment, make_tree, md5, set_hashing, sha256

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
FAILREAD_SHIM = None
RECORD = False

# The absolute path of the fixture's top, padded to this many bytes.
TOP_LENGTH = 120
TOP_MARK = b"<TOP>"

BIG = bytes(range(256)) * 4096 + b"tail"          # 1 MiB and 4 bytes, many blocks
MEDIUM = bytes((i * 7 + i // 251) & 255 for i in range(100_003))
LONG_DIR = "a-directory-whose-name-is-longer-than-the-41-byte-field"
LONG_FILE = "and-a-file-whose-name-is-longer-than-the-name-field.txt"
# Below LONG_DIR, levels of 100-byte names: their absolute paths have 277,
# 378, 479, 580 and 681 bytes, past the 512-byte path buffers: -r lists them all.
LEVELS = ["level%d-" % n + "d" * 93 for n in range(1, 6)]
DEEP = [LONG_DIR + "/" + "/".join(LEVELS[:n]) for n in range(1, 6)]
UNREADABLE = "unreadable.dat"  # every read of it fails under the shim

FIXTURE = {
    "a.txt": b"hello\n",
    "empty": b"",
    ".hidden": b"secret",
    "-dash": b"dash",
    "Upper.TXT": b"UPPER",
    "with space.txt": b"a name with a space",
    "caf\u00e9-\u00fcn\u00efc\u00f8d\u00e9.txt": b"non-ASCII",
    "new\nline": b"odd newline",
    "back\\slash": b"odd backslash",
    "medium.bin": MEDIUM,
    "big.bin": BIG,
    UNREADABLE: b"cannot be read",
    "empty-dir": None,
    "onlydirs/d1/d11": None,
    "onlydirs/d2": None,
    "sub/x.bin": bytes(range(256)) * 300,
    "sub/b.txt": b"sub b",
    "sub/.hid/h.txt": b"hidden h",
    "sub/inner/c.txt": b"inner c",
    "sub/inner/deeper/d.txt": b"deeper d",
    "sub/inner/deeper/deepest/e.txt": b"deepest e",
    "sub/inner/deeper/deepest/e.dat": b"deepest e dat",
    LONG_DIR + "/" + LONG_FILE: b"long",
}
FIXTURE.update({path + "/f": b"f at level %d" % level for level, path in enumerate(DEEP, 1)})
LINKS = {"link-file": "a.txt", "link-dir": "sub", "dangling": "nowhere", "sub/inner/up": ".."}
FIFOS = ["fifo"]


A, EMPTY, X = FIXTURE["a.txt"], FIXTURE["empty"], FIXTURE["sub/x.bin"]
LISTS = {
    "lists/good.md5": md5(A) + b"  a.txt\n" + md5(X) + b" *sub/x.bin\n" +
    b"MD5 (empty) = " + md5(EMPTY) + b"\n" + md5(FIXTURE["-dash"]) + b"  -dash\n",
    "lists/mixed.md5": md5(A) + b"  a.txt\n" + md5(b"other") + b"  empty\n" +
    md5(A) + b"  missing.txt\n" + b"not a digest line\n" + md5(A)[1:] + b"  a.txt\n" +
    md5(A) + b"  sub\n" + md5(A) + b"  fifo\n" + md5(A) + b"  dangling\n" +
    md5(A) + b"  link-file\n",
    "lists/crlf.md5": b"\xef\xbb\xbf" + md5(A).upper() + b"  a.txt\r\n" +
    md5(FIXTURE["with space.txt"]) + b"  with space.txt\r\n" + b"\r\n" +
    b"MD5 (sub/b.txt) = " + md5(b"sub b") + b"\r\n" + md5(b"x") + b"  sub/b.txt\r\n",
    "lists/names.md5": b"\\" + md5(FIXTURE["new\nline"]) + b"  new\\nline\n" +
    b"\\" + md5(FIXTURE["back\\slash"]) + b"  back\\\\slash\n" +
    md5(FIXTURE["caf\u00e9-\u00fcn\u00efc\u00f8d\u00e9.txt"]) + b"  " +
    "caf\u00e9-\u00fcn\u00efc\u00f8d\u00e9.txt".encode() + b"\n" +
    md5(b"long") + b"  " + (LONG_DIR + "/" + LONG_FILE).encode() + b"\n" +
    md5(FIXTURE[UNREADABLE]) + b"  " + UNREADABLE.encode() + b"\n",
    "lists/garbage.md5": b"garbage\nmore garbage\n",
    "lists/from-sub.md5": md5(X) + b"  x.bin\n" + md5(A) + b"  ../a.txt\n" +
    md5(b"inner c") + b"  inner/c.txt\n",
    "lists/sha256.txt": sha256(A) + b"  a.txt\n" + b"SHA256 (empty) = " + sha256(EMPTY) + b"\n" +
    sha256(b"other") + b"  sub/b.txt\n" + md5(A) + b"  a.txt\n",
    # An audit list of sub/ as `-r -u` writes it there, then edited: one digest
    # changed, one entry gone from the tree, one file renamed, one not listed.
    "lists/audit-sub.md5": md5(X) + b"  x.bin\n" + md5(b"changed") + b"  b.txt\n" +
    md5(b"hidden h") + b"  .hid/h.txt\n" + md5(b"inner c") + b"  inner/old-c.txt\n" +
    md5(b"gone") + b"  inner/gone.txt\n" + md5(b"deepest e") + b"  inner/deeper/deepest/e.txt\n" +
    b"an improper line\n",
}
FIXTURE.update(LISTS)

ARGUMENT_502 = "x" * 200 + "/" + "y" * 301
ARGUMENT_503 = "x" * 200 + "/" + "y" * 302
ODD_NAMES = ["with space.txt", "caf\u00e9-\u00fcn\u00efc\u00f8d\u00e9.txt", "new\nline",
             "back\\slash", "./-dash", ".hidden", LONG_DIR + "/" + LONG_FILE]
UNUSUAL_FILES = ["link-file", "link-dir", "dangling", "fifo", "a.txt"]

# name, arguments, working directory below the top, whether reads of
# UNREADABLE fail (through the shim)
CASES = [
    # usage and switches
    ("no_arguments", [], ".", False),
    ("unknown_switch", ["-x", "a.txt"], ".", False),
    ("help_after_a_file", ["a.txt", "-h"], ".", False),
    ("switches_only", ["-b"], ".", False),
    ("dash_name_read_as_switches", ["-dash"], ".", False),
    ("pause_at_the_end", ["-p", "a.txt"], ".", False),
    # listings of directories, patterns and several arguments
    ("directory_dot", ["."], ".", False),
    ("directory_star", ["*"], ".", False),
    ("directory_absolute", ["<TOP>/"], ".", False),
    ("pattern_txt", ["*.txt"], ".", False),
    ("pattern_question_mark", ["?.txt", "sub/?.*"], ".", False),
    ("pattern_in_subdirectory", ["sub/inner/deeper/deepest/e.*"], ".", False),
    ("several_arguments", ["a.txt", "sub/x.bin", "./a.txt", "sub/../empty", "big.bin"], ".", False),
    ("odd_names", ODD_NAMES, ".", False),
    ("odd_names_bare", ["-b"] + ODD_NAMES, ".", False),
    ("odd_names_unix", ["-u"] + ODD_NAMES, ".", False),
    ("unusual_files", UNUSUAL_FILES, ".", False),
    ("unusual_files_bare", ["-b"] + UNUSUAL_FILES, ".", False),
    ("unusual_files_unix", ["-u"] + UNUSUAL_FILES, ".", False),
    ("empty_directory", ["empty-dir"], ".", False),
    ("empty_directory_pattern", ["empty-dir/*"], ".", False),
    ("only_subdirectories", ["onlydirs"], ".", False),
    ("long_names", [LONG_DIR], ".", False),
    ("through_a_directory_link", ["link-dir/*.txt"], ".", False),
    ("bare_all", ["-b", "*"], ".", False),
    ("unix_all", ["-u", "*"], ".", False),
    ("statistics", ["-s", "-b", "a.txt", "empty", "big.bin", "medium.bin"], ".", False),
    # errors that end the run
    ("missing_file", ["a.txt", "missing", "empty"], ".", False),
    ("nothing_matched", ["nomatch*"], ".", False),
    ("missing_directory", ["nodir/*"], ".", False),
    ("file_with_a_slash", ["a.txt/"], ".", False),
    ("argument_of_502_bytes", [ARGUMENT_502], ".", False),
    ("argument_too_long", ["a.txt", ARGUMENT_503], ".", False),
    ("directory_argument_too_long", [LEVELS[3]], DEEP[2], False),
    ("start_directory_too_long", ["-b", "f"], DEEP[4], False),
    # -r
    ("recursive_top", ["-r", "."], ".", False),
    ("recursive_top_bare", ["-r", "-b", "."], ".", False),
    ("recursive_top_unix", ["-r", "-u", "."], ".", False),
    ("recursive_pattern", ["-r", "*.txt"], ".", False),
    ("recursive_pattern_unix", ["-r", "-u", "sub/*.txt"], ".", False),
    ("recursive_only_subdirectories", ["-r", "onlydirs"], ".", False),
    ("recursive_empty_directory", ["-r", "-u", "empty-dir"], ".", False),
    ("recursive_below_a_long_path", ["-r", LONG_DIR], ".", False),
    ("recursive_nothing_matched", ["-r", "*.none"], ".", False),
    ("recursive_statistics", ["-r", "-s", "-u", "sub"], ".", False),
    ("recursive_from_deep", ["-r", "-u", "."], DEEP[2], False),
    # from a subdirectory, with ..
    ("up_from_subdirectory", ["..", "x.bin", "../a.txt"], "sub", False),
    ("up_patterns_from_subdirectory", ["../*.txt", "inner/../x.bin", "../sub/inner/*"], "sub", False),
    ("recursive_up_from_subdirectory", ["-r", "-u", ".."], "sub/inner", False),
    ("recursive_up_pattern", ["-r", "-b", "../*.txt"], "sub/inner", False),
    ("check_from_subdirectory", ["-c", "../lists/from-sub.md5"], "sub", False),
    # -c
    ("check_good", ["-c", "lists/good.md5"], ".", False),
    ("check_mixed", ["-c", "lists/mixed.md5"], ".", False),
    ("check_crlf", ["-c", "lists/crlf.md5"], ".", False),
    ("check_names", ["-c", "lists/names.md5"], ".", False),
    ("check_garbage", ["-c", "lists/garbage.md5", "lists/good.md5"], ".", False),
    ("check_pattern", ["-c", "lists/*.md5"], ".", False),
    ("check_missing_list", ["-c", "lists/good.md5", "lists/missing.md5"], ".", False),
    ("check_list_is_a_fifo", ["-c", "fifo"], ".", False),
    ("check_statistics", ["-c", "-s", "lists/good.md5"], ".", False),
    ("check_quiet", ["-c", "--quiet", "lists/mixed.md5"], ".", False),
    ("check_status", ["-c", "--status", "lists/mixed.md5"], ".", False),
    ("check_strict_warn", ["-c", "--strict", "-w", "lists/mixed.md5", "lists/good.md5"], ".", False),
    ("check_ignore_missing", ["-c", "--ignore-missing", "lists/mixed.md5"], ".", False),
    ("check_sha256_mixed", ["-c", "lists/sha256.txt"], ".", False),
    ("check_sha256_only", ["-c", "--sha256", "lists/sha256.txt"], ".", False),
    ("check_md5_only", ["-c", "--md5", "lists/sha256.txt"], ".", False),
    # SHA-256 listings
    ("sha256_listing", ["--sha256", "a.txt", "empty", "sub/*"], ".", False),
    ("sha256_recursive_unix", ["--sha256", "-r", "-u", "sub"], ".", False),
    # -a
    ("audit_sub", ["-a", "../lists/audit-sub.md5"], "sub", False),
    ("audit_sub_from_top", ["-a", "lists/audit-sub.md5", "sub"], ".", False),
    ("audit_quiet_warn", ["-a", "--quiet", "-w", "../lists/audit-sub.md5"], "sub", False),
    ("audit_status", ["-a", "--status", "../lists/audit-sub.md5"], "sub", False),
    ("audit_ignore_missing", ["-a", "--ignore-missing", "../lists/audit-sub.md5"], "sub", False),
    ("audit_own_list", ["-a", "../lists/good.md5", "inner"], "sub", False),
    ("audit_without_list", ["-a"], ".", False),
    ("audit_missing_list", ["-a", "lists/none.md5", "sub"], ".", False),
    ("audit_missing_directory", ["-a", "lists/audit-sub.md5", "nodir"], ".", False),
    # reads that fail
    ("unreadable", [UNREADABLE, "a.txt"], ".", True),
    ("unreadable_bare", ["-b", UNREADABLE, "a.txt"], ".", True),
    ("unreadable_unix", ["-u", UNREADABLE, "a.txt"], ".", True),
    ("unreadable_in_the_walk", ["-r", "-u", "*.dat"], ".", True),
    ("check_unreadable", ["-c", "lists/names.md5"], ".", True),
]

STATISTICS = re.compile(rb"(\d+ bytes), \d+ ms = \d+\.\d\d MB/sec")


def build_fixture(top):
    make_tree(top, FIXTURE)
    for name, target in LINKS.items():
        os.symlink(target, os.path.join(top, name))
    for name in FIFOS:
        os.mkfifo(os.path.join(top, name))


def run(top, args, cwd, unreadable):
    environment = base_environment()
    if unreadable:
        environment.update(test_cli.PLATFORM.preload(FAILREAD_SHIM))
        environment.update({"HASHTALLY_FAILREAD_NAME": UNREADABLE, "HASHTALLY_FAILREAD_AT": "1"})
    args = [arg.replace(TOP_MARK.decode(), top) for arg in args]
    argv, executable = test_cli.PLATFORM.command(args)
    result = subprocess.run(argv, executable=executable, cwd=os.path.join(top, cwd),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=environment, timeout=120)
    return normalise(result.stdout, top), normalise(result.stderr, top), result.returncode


def normalise(data, top):
    data = data.replace(top.encode(), TOP_MARK)
    return STATISTICS.sub(rb"\1, <MS> ms = <RATE> MB/sec", data)


# ---- the golden file of a case: a header, then each stream a line of the
# file per line of output, after "|". A backslash, a byte that is not UTF-8
# and a character that does not print are escaped (\\, \xNN), so that every
# byte can be read back.

def escape(line):
    text = []
    for char in line.decode("utf-8", "surrogateescape"):
        if char == "\\":
            text.append("\\\\")
        elif "\udc80" <= char <= "\udcff":
            text.append("\\x%02x" % (ord(char) - 0xdc00))
        elif char.isprintable():
            text.append(char)
        else:
            text.append("".join("\\x%02x" % byte for byte in char.encode()))
    return "".join(text)


ESCAPED = re.compile(r"\\\\|\\x([0-9a-f]{2})|[^\\]")


def unescape(text):
    if not re.fullmatch(r"(?:%s)*" % ESCAPED.pattern, text):
        raise ValueError("a bad escape in %r" % text)
    data = bytearray()
    for match in ESCAPED.finditer(text):
        if match.group(0) == "\\\\":
            data += b"\\"
        elif match.group(1):
            data.append(int(match.group(1), 16))
        else:
            data += match.group(0).encode()
    return bytes(data)


NO_NEWLINE = "\\ no newline at end"


def render(args, cwd, unreadable, stdout, stderr, status):
    lines = ["args: " + json.dumps(args, ensure_ascii=False),
             "cwd: " + cwd,
             "reads of %s fail: %s" % (UNREADABLE, "yes" if unreadable else "no"),
             "status: %d" % status]
    for name, data in (("stdout", stdout), ("stderr", stderr)):
        lines.append(name + ":")
        parts = data.split(b"\n")
        last = parts.pop()
        lines += ["|" + escape(part) for part in parts]
        if last:
            lines += ["|" + escape(last), NO_NEWLINE]
    return "\n".join(lines) + "\n"


def parse(text):
    """The header lines and the two streams of a golden file."""
    header, streams, current = [], {}, None
    for line in text.split("\n")[:-1]:
        if line in ("stdout:", "stderr:"):
            current = streams[line[:-1]] = []
        elif current is None:
            header.append(line)
        elif line == NO_NEWLINE:
            current.append(None)
        elif line.startswith("|"):
            current.append(unescape(line[1:]))
        else:
            raise ValueError("not a golden file line: %r" % line)
    decoded = {}
    for name, parts in streams.items():
        if parts and parts[-1] is None:
            decoded[name] = b"\n".join(parts[:-1])
        else:
            decoded[name] = b"".join(part + b"\n" for part in parts)
    return header, decoded["stdout"], decoded["stderr"]


def golden_path(name):
    return os.path.join(GOLDEN, name + ".txt")


class Golden(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = os.path.realpath(tempfile.mkdtemp(prefix="hashtally-golden-"))
        padding = TOP_LENGTH - len(cls.scratch) - 1
        if padding < 1:
            shutil.rmtree(cls.scratch)
            raise unittest.SkipTest("the temporary folder %s is longer than %d bytes: set TMPDIR"
                                    % (cls.scratch, TOP_LENGTH - 2))
        cls.top = os.path.join(cls.scratch, "t" * padding)
        assert len(cls.top) == TOP_LENGTH
        build_fixture(cls.top)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def check_case(self, name, args, cwd, unreadable):
        if unreadable and not FAILREAD_SHIM:
            if RECORD:
                self.fail("--record needs --failread-shim")
            self.skipTest("no read-failure shim")
        actual = render(args, cwd, unreadable, *run(self.top, args, cwd, unreadable))
        if RECORD:
            with open(golden_path(name), "w", encoding="utf-8", newline="\n") as f:
                f.write(actual)
            return
        try:
            with open(golden_path(name), encoding="utf-8", newline="\n") as f:
                expected = f.read()
        except FileNotFoundError:
            self.fail("no golden file %s: record it with --record" % golden_path(name))
        if parse(expected) != parse(actual):
            diff = difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                        golden_path(name), "this run")
            self.fail("output differs from the golden file:\n" + "".join(diff))


def add_cases():
    names = [case[0] for case in CASES]
    assert len(names) == len(set(names)), "case names repeat"
    for name, args, cwd, unreadable in CASES:
        def test(self, name=name, args=args, cwd=cwd, unreadable=unreadable):
            self.check_case(name, args, cwd, unreadable)
        setattr(Golden, "test_" + name, test)


add_cases()


def remove_stale_golden_files():
    wanted = {golden_path(case[0]) for case in CASES}
    for path in glob.glob(os.path.join(GOLDEN, "*.txt")):
        if path not in wanted:
            os.unlink(path)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--failread-shim")
    parser.add_argument("--sanitized", default="OFF")
    parser.add_argument("--record", action="store_true",
                        help="write the golden files from this binary instead of checking them")
    add_hashing_arguments(parser)
    options, rest = parser.parse_known_args()
    set_hashing(options)
    test_cli.BINARY = os.path.realpath(options.binary)
    test_cli.SANITIZED = options.sanitized.upper() in ("ON", "1", "TRUE", "YES")
    FAILREAD_SHIM = options.failread_shim and os.path.realpath(options.failread_shim)
    RECORD = options.record
    if RECORD:
        os.makedirs(GOLDEN, exist_ok=True)
        remove_stale_golden_files()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
