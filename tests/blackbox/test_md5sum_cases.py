#!/usr/bin/env python3
"""md5sum's own cases for checking MD5 lists (coreutils' tests/cksum/md5sum.pl,
md5sum-bsd.sh and cksum-c.sh, and the -c case of tests/misc/read-errors.sh),
as a table run through -c: the line forms, --quiet, --status, --strict,
--warn, --ignore-missing, lists on standard input and the errors, each with
its standard output, standard error and exit status. Where md5sum is
installed it runs each case too, as an oracle: its words, with "hashtally:"
for "md5sum:", must be hashtally's.

Usage: test_md5sum_cases.py --binary PATH [--failread-shim PATH] [--sanitized ON|OFF]
                            [--wine | --emulator COMMAND] [--threads N] [--simd ENGINE]
                            [--io read]
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

import test_cli
from test_cli import BANNER, HINT, add_hashing_arguments, md5, set_hashing

FAILREAD_SHIM = None

EMPTY = md5(b"")
FOO = b"foo"


def reason(name, kind):
    """Why a file or list could not be read: the platform's words, put in
    once the platform is known."""
    name = name.encode() if isinstance(name, str) else name
    return b"hashtally: %s: <%s>\n" % (name, kind.encode())


def with_reasons(text):
    for kind, words in test_cli.PLATFORM.reasons.items():
        text = text.replace(b"<%s>" % kind.encode(), words)
    return text


def warnings(improper=0, unreadable=0, mismatched=0):
    return test_cli.warnings(improper, unreadable, mismatched)


def no_entries(list_name):
    return b"hashtally: %s: no properly formatted checksum lines found\n" % list_name


def improper(list_name, number):
    return b"hashtally: %s: %d: improperly formatted MD5 checksum line\n" % (list_name, number)


def unverified(list_name):
    return b"hashtally: %s: no file was verified\n" % list_name


def ok(*names):
    return b"".join(b"%s: OK\n" % name for name in names)


def failed(*names):
    return b"".join(b"%s: FAILED\n" % name for name in names)


def unreadable(*names):
    return b"".join(b"%s: FAILED open or read\n" % name for name in names)


# The names md5sum-bsd.sh checks: each file holds its name and a newline.
BSD_NAMES = [b"a", b" b", b"*c", b"dd", b" "]
BSD_FILES = {name: name + b"\n" for name in BSD_NAMES}
TWO_COLUMNS = b"".join(md5(name + b"\n") + b"  " + name + b"\n" for name in BSD_NAMES)
ONE_BLANK = b"".join(md5(name + b"\n") + b" " + name + b"\n" for name in BSD_NAMES)
TAGGED = b"".join(b"MD5 (" + name + b") = " + md5(name + b"\n") + b"\n" for name in BSD_NAMES)

# cksum-c.sh's list: good entries, a comment, then lines it adds.
INPUT = b"1\n2\n3\n"
CHECKSUMS = b"MD5 (input) = " + md5(INPUT) + b"\n" + md5(INPUT) + b"  input\n"
SIGNED = (b"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA384\n\n# ignored comment\n" + CHECKSUMS +
          b"-----BEGIN PGP SIGNATURE-----\n\n# Note base64 doesn't have ambiguous delimiters\n"
          b"SHA384+BCAAdFiEEjFummQvbJuGfKhqAEWGuaUVxmjkFAmCDId0ACgkQEWGuaUVx\n"
          b"=AWU7\n-----END PGP SIGNATURE-----\n")
INVALID = b"invalid line\n"
BAD_SUM = b"MD5 (input) = " + b"a" * 32 + b"\n"
MISSING = b"MD5 (nonexistent) = " + b"a" * 32 + b"\n"

# Each case: its name, the arguments after -c (lists, and "-" for standard
# input), the files of its directory, standard input, then hashtally's
# standard output after the banner and hint, standard error and status.
# `oracle`: md5sum answers the same (it quotes names with spaces or escapes
# in its messages, and allows no list from a failing shim); `posix`: the
# names cannot be Windows names.
CASES = [
    # md5sum.pl
    dict(name="check-1", args=["f.md5"], files={"f": b"", "f.md5": EMPTY + b"  f\n"},
         out=ok(b"f")),
    dict(name="check-windows", args=["f.md5"], files={"f": b"", "f.md5": EMPTY + b"  f\r\n"},
         out=ok(b"f")),
    dict(name="ck-strict-1", args=["--strict", "f.md5"],
         files={"f": b"", "f.md5": EMPTY + b"  f\n\n"}, out=ok(b"f")),
    dict(name="ck-strict-2", args=["--strict", "in.md5"],
         files={"f": b"", "in.md5": b"ERR\n" + EMPTY + b"  f\n"},
         out=ok(b"f"), err=warnings(improper=1), status=1),
    dict(name="check-2", args=["--status", "f.md5"], files={"f": FOO, "f.md5": EMPTY + b"  f\n"},
         status=1),
    dict(name="check-quiet1", args=["--quiet", "f.md5"],
         files={"f": b"", "f.md5": EMPTY + b"  f\n"}),
    dict(name="check-quiet2", args=["--quiet", "f.md5"],
         files={"f": FOO, "f.md5": EMPTY + b"  f\n"},
         out=failed(b"f"), err=warnings(mismatched=1), status=1),
    dict(name="check-multifail", args=["f.md5"],
         files={"f": FOO, "f.md5": (EMPTY + b"  f\n") * 2 + b"invalid\n"},
         out=failed(b"f", b"f"), err=warnings(improper=1, mismatched=2), status=1),
    dict(name="check-multifail-warn", args=["--warn", "f.md5"],
         files={"f": FOO, "f.md5": (EMPTY + b"  f\n") * 2 + b"invalid\n"},
         out=failed(b"f", b"f"), err=improper(b"f.md5", 3) + warnings(improper=1, mismatched=2),
         status=1),
    dict(name="check-multifail-state", args=["-w", "f.md5"],
         files={"f": b"", "g": b"a", "f.md5": EMPTY + b"  f\n" + EMPTY + b"  g\n" + EMPTY + b"  f\n"},
         out=ok(b"f") + failed(b"g") + ok(b"f"), err=warnings(mismatched=1), status=1),
    dict(name="check-bsd", args=["f.sha1"], files={"f": b"", "f.sha1": b"SHA1 (f) = " + EMPTY + b"\n"},
         err=no_entries(b"f.sha1"), status=1),
    dict(name="check-bsd2", args=["f.md5"], files={"f": b"", "f.md5": b"MD5 (f) = " + EMPTY + b"\n"},
         out=ok(b"f")),
    dict(name="check-bsd3", args=["--status", "f.md5"],
         files={"f": b"bar", "f.md5": b"MD5 (f) = " + EMPTY + b"\n"}, status=1),
    dict(name="check-openssl", args=["f.sha1"],
         files={"f": b"", "f.sha1": b"SHA1(f)= " + EMPTY + b"\n"}, err=no_entries(b"f.sha1"), status=1),
    dict(name="check-openssl2", args=["f.md5"], files={"f": b"", "f.md5": b"MD5(f)= " + EMPTY + b"\n"},
         out=ok(b"f")),
    dict(name="check-openssl3", args=["--status", "f.md5"],
         files={"f": b"bar", "f.md5": b"MD5(f)= " + EMPTY + b"\n"}, status=1),
    dict(name="check-ignore-missing-1", args=["--ignore-missing", "f.md5"],
         files={"f": b"", "f.md5": EMPTY + b"  f\n" + EMPTY + b"  f.missing\n"}, out=ok(b"f")),
    dict(name="check-ignore-missing-3", args=["--quiet", "--ignore-missing", "f.md5"],
         files={"f": b"", "f.md5": EMPTY + b"  missing/f\n" + EMPTY + b"  f\n"}),
    dict(name="check-ignore-missing-5", args=["--ignore-missing", "f.md5"],
         files={"f": b"", "f.md5": EMPTY + b"  missing\n"}, err=unverified(b"f.md5"), status=1),
    dict(name="check-ignore-missing-6", args=["--ignore-missing", "f.md5"],
         files={"f": b"9t", "f.md5": b"006999e6df389641adf1fa3a74801d9d  f\n"}, out=ok(b"f")),
    dict(name="bsd-segv", args=["z"], files={"z": b"MD5 ("}, err=no_entries(b"z"), status=1),
    dict(name="nul-in-cksum", args=["h"], files={"h": b"\0" * 32 + b"  h\n"},
         err=no_entries(b"h"), status=1),
    # md5sum-bsd.sh: one form of "digest name" lines per list, set by its first.
    dict(name="bsd-two-columns", args=["--strict", "check.md5sum"],
         files=dict(BSD_FILES, **{"check.md5sum": TWO_COLUMNS}), out=ok(*BSD_NAMES), posix=True),
    dict(name="bsd-one-blank", args=["--strict", "check.md5"],
         files=dict(BSD_FILES, **{"check.md5": ONE_BLANK}), out=ok(*BSD_NAMES), posix=True),
    dict(name="bsd-not-all-hex", args=["check2.md5sum"],
         files=dict(BSD_FILES, **{"check2.md5sum":
                                  b"____not_all_hex_so_no_match_____ blah\n" + TWO_COLUMNS}),
         out=ok(*BSD_NAMES), err=warnings(improper=1), posix=True),
    dict(name="bsd-first-line-left-out", args=["--strict", "-"], files=BSD_FILES,
         stdin=ONE_BLANK.split(b"\n", 1)[1], out=unreadable(b"b", b"c"),
         err=reason("b", "missing") + reason("c", "missing") + warnings(improper=2, unreadable=2),
         status=1, posix=True),
    dict(name="bsd-tagged", args=["--strict", "check.md5"],
         files=dict(BSD_FILES, **{"check.md5": TAGGED}), out=ok(*BSD_NAMES), posix=True),
    dict(name="bsd-tagged-escaped", args=["--strict", "check.md5"],
         files={"a\\b": b"", "a\\": b"", "\\a": b"", "a\nb": b"", "a\tb": b"",
                "check.md5": b"\\MD5 (a\\\\b) = %s\n\\MD5 (a\\\\) = %s\n\\MD5 (\\\\a) = %s\n"
                             b"\\MD5 (a\\nb) = %s\nMD5 (a\tb) = %s\n" % ((EMPTY,) * 5)},
         out=b"\\a\\\\b: OK\n\\a\\\\: OK\n\\\\\\a: OK\n\\a\\nb: OK\na\tb: OK\n", posix=True,
         oracle=False),
    # cksum-c.sh, for MD5.
    dict(name="leading-blank-and-backslash", args=["--strict", "-"], files={"input": INPUT},
         stdin=b"".join(b" \\" + line + b"\n" for line in CHECKSUMS.splitlines()),
         out=ok(b"input", b"input")),
    dict(name="awkward-tagged-name", args=["tag-awkward.sum"],
         files={"abc (f) = abc": b"", "tag-awkward.sum": b"MD5 (abc (f) = abc) = " + EMPTY + b"\n"},
         out=ok(b"abc (f) = abc"), posix=True),
    dict(name="signed-list", args=["signed_CHECKSUMS"],
         files={"input": INPUT, "signed_CHECKSUMS": SIGNED},
         out=ok(b"input", b"input"), err=warnings(improper=6)),
    dict(name="signed-list-strict", args=["--strict", "signed_CHECKSUMS"],
         files={"input": INPUT, "signed_CHECKSUMS": SIGNED},
         out=ok(b"input", b"input"), err=warnings(improper=6), status=1),
    dict(name="status-all-good", args=["--status", "CHECKSUMS"],
         files={"input": INPUT, "CHECKSUMS": CHECKSUMS + b"# Very important comment\n"}),
    dict(name="improper-plural", args=["--strict", "CHECKSUMS"],
         files={"input": INPUT, "CHECKSUMS": CHECKSUMS + INVALID * 2},
         out=ok(b"input", b"input"), err=warnings(improper=2), status=1),
    dict(name="status-with-errors", args=["--status", "CHECKSUMS"],
         files={"input": INPUT, "CHECKSUMS": CHECKSUMS + INVALID + BAD_SUM}, status=1),
    dict(name="missing-file", args=["--strict", "CHECKSUMS2"],
         files={"CHECKSUMS2": MISSING}, out=unreadable(b"nonexistent"),
         err=reason("nonexistent", "missing") + warnings(unreadable=1), status=1),
    dict(name="warn-then-status", args=["--warn", "--status", "CHECKSUMS"],
         files={"input": INPUT, "CHECKSUMS": CHECKSUMS + INVALID + BAD_SUM}, status=1),
    dict(name="status-then-warn", args=["--status", "--warn", "CHECKSUMS"],
         files={"input": INPUT, "CHECKSUMS": CHECKSUMS + INVALID + BAD_SUM},
         out=ok(b"input", b"input") + failed(b"input"),
         err=improper(b"CHECKSUMS", 3) + warnings(improper=1, mismatched=1), status=1),
    dict(name="status-ignore-missing", args=["--status", "--ignore-missing", "CHECKSUMS-missing"],
         files={"CHECKSUMS-missing": MISSING}, status=1),
    dict(name="status-warn-ignore-missing",
         args=["--status", "--warn", "--ignore-missing", "CHECKSUMS-missing"],
         files={"CHECKSUMS-missing": MISSING}, err=unverified(b"CHECKSUMS-missing"), status=1),
    dict(name="lists-that-are-not-there", args=["non-existing-1", "non-existing-2"],
         err=reason("non-existing-1", "missing") + reason("non-existing-2", "missing"), status=1),
    # A list's name in a message is escaped as a result line escapes a file's.
    dict(name="list-names-that-need-escapes", args=["not\nthere", "empty\\1"],
         files={b"empty\\1": b""},
         err=reason(b"\\not\\nthere", "missing") + no_entries(b"\\empty\\\\1"), status=1,
         posix=True, oracle=False),
    dict(name="empty-lists", args=["empty-1", "empty-2"], files={"empty-1": b"", "empty-2": b""},
         err=no_entries(b"empty-1") + no_entries(b"empty-2"), status=1),
    dict(name="truncated-digest", args=["--warn", "trunc-bad.sum"],
         files={"ff1": b"", "ff2": b"", "trunc-bad.sum": b"MD5 (ff1) = %s\nMD5 (ff2) = %s\n"
                b"%s  ff2\n" % (EMPTY, EMPTY[:-1], EMPTY[:-1])},
         out=ok(b"ff1"), err=improper(b"trunc-bad.sum", 2) + improper(b"trunc-bad.sum", 3) +
         warnings(improper=2)),
    # A read that fails (cksum-c.sh makes it fail with EIO).
    dict(name="read-error", args=["check.md5"],
         files={"eio-file": b"", "ok": b"",
                "check.md5": EMPTY + b"  eio-file\n" + EMPTY + b"  ok\n"},
         shim={"HASHTALLY_FAILREAD_NAME": "eio-file", "HASHTALLY_FAILREAD_AT": "1"},
         out=unreadable(b"eio-file") + ok(b"ok"),
         err=b"hashtally: eio-file: Input/output error\n" + warnings(unreadable=1), status=1),
    # read-errors.sh: a directory named in a list read from standard input.
    dict(name="directory-in-a-list", args=["-"], stdin=EMPTY + b"  .\n", out=unreadable(b"."),
         err=reason(".", "directory") + warnings(unreadable=1), status=1),
    # Lists on standard input, beside others, in command-line order.
    dict(name="standard-input-between-lists", args=["f.md5", "-", "f.md5"],
         files={"f": b"", "g": b"a", "f.md5": EMPTY + b"  f\n"}, stdin=EMPTY + b"  g\n",
         out=ok(b"f") + failed(b"g") + ok(b"f"), err=warnings(mismatched=1), status=1),
    # Standard output and error in one stream: each reason stands before its
    # result line, and each list's summary after its last one.
    dict(name="merged-in-order", args=["--warn", "l1", "l2", "l1"], merged=True,
         files={"f": b"", "g": b"a", "l1": EMPTY + b"  f\n" + EMPTY + b"  g\n" + EMPTY +
                b"  missing\njunk\n", "l2": b"junk\n"},
         out=(ok(b"f") + failed(b"g") + reason("missing", "missing") + unreadable(b"missing") +
              improper(b"l1", 4) + warnings(improper=1, unreadable=1, mismatched=1)) +
             improper(b"l2", 1) + no_entries(b"l2") +
             (ok(b"f") + failed(b"g") + reason("missing", "missing") + unreadable(b"missing") +
              improper(b"l1", 4) + warnings(improper=1, unreadable=1, mismatched=1)),
         status=1),
    dict(name="standard-input-names-itself", args=["--warn", "-"], stdin=EMPTY + b"  -\n",
         err=improper(b"standard input", 1) + no_entries(b"standard input"), status=1,
         oracle=False),
]


def head(args):
    """The banner and hint, which --status leaves out where it is the last of
    the options that choose what is written."""
    chosen = [a for a in args if a in ("--quiet", "--status", "--warn", "-w")]
    return b"" if chosen and chosen[-1] == "--status" else BANNER + HINT


class Md5sumCases(unittest.TestCase):
    def run_case(self, case):
        root = os.path.realpath(tempfile.mkdtemp(prefix="hashtally-md5sum-"))
        try:
            for name, content in case.get("files", {}).items():
                name = name.encode() if isinstance(name, str) else name
                with open(os.path.join(root.encode(), name), "wb") as f:
                    f.write(content)
            stdin = case.get("stdin", b"")
            shim = case.get("shim")
            if shim and not FAILREAD_SHIM:
                self.skipTest("no read-failure shim")
            if case.get("merged"):
                out, err, code = run_merged(["-c"] + case["args"], root, stdin)
            else:
                out, err, code = test_cli.run(["-c"] + case["args"], root, stdin=stdin, env=shim,
                                              preload=FAILREAD_SHIM if shim else None)
            self.assertEqual((out, err, code),
                             (head(case["args"]) + with_reasons(case.get("out", b"")),
                              with_reasons(case.get("err", b"")), case.get("status", 0)))
            if case.get("oracle", True) and not shim and ORACLE:
                self.compare_with_md5sum(case, root, stdin, out, err, code)
        finally:
            shutil.rmtree(root)

    def compare_with_md5sum(self, case, root, stdin, out, err, code):
        merged = case.get("merged")
        verdict = subprocess.run(["md5sum", "-c"] + case["args"], cwd=root, input=stdin,
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                                 env={"PATH": os.environ.get("PATH", ""), "LC_ALL": "C"})
        words = (verdict.stderr or b"").replace(b"md5sum:", b"hashtally:")
        stdout = verdict.stdout.replace(b"md5sum:", b"hashtally:") if merged else verdict.stdout
        self.assertEqual((head(case["args"]) + stdout, words, verdict.returncode),
                         (out, err, code), "md5sum answers otherwise")


def run_merged(args, cwd, stdin):
    """Runs hashtally with standard error where standard output goes."""
    argv, executable = test_cli.PLATFORM.command(args)
    result = subprocess.run(argv, executable=executable, cwd=cwd, input=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            env=test_cli.base_environment(), timeout=600)
    return test_cli.PLATFORM.output(result.stdout), b"", result.returncode


def add_cases():
    names = [case["name"] for case in CASES]
    assert len(names) == len(set(names)), "case names repeat"
    for case in CASES:
        def test(self, case=case):
            if case.get("posix") and isinstance(test_cli.PLATFORM, test_cli.Wine):
                self.skipTest("names no Windows file can have")
            self.run_case(case)
        setattr(Md5sumCases, "test_" + case["name"].replace("-", "_"), test)


add_cases()
ORACLE = False

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--failread-shim")
    parser.add_argument("--sanitized", default="OFF")
    parser.add_argument("--wine", action="store_true", help="the binary is the Windows build: run it under Wine")
    parser.add_argument("--emulator", help="the command that runs the binary, built for another CPU")
    add_hashing_arguments(parser)
    options, rest = parser.parse_known_args()
    set_hashing(options)
    test_cli.BINARY = os.path.realpath(options.binary)
    test_cli.SANITIZED = options.sanitized.upper() in ("ON", "1", "TRUE", "YES")
    if options.wine:
        test_cli.PLATFORM = test_cli.Wine()
    elif options.emulator:
        test_cli.PLATFORM = test_cli.Qemu(shlex.split(options.emulator))
    FAILREAD_SHIM = options.failread_shim and os.path.realpath(options.failread_shim)
    # md5sum is the oracle of the system the program runs on.
    ORACLE = shutil.which("md5sum") is not None and not options.wine
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
