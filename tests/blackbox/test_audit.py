#!/usr/bin/env python3
"""Black-box tests of the audit, hashtally -a LIST [DIRECTORY...]: a list made
by -r -u checked against its tree after files changed, went, came and moved,
with the checking options, the forms a list may take and the exit statuses.

Usage: test_audit.py --binary PATH [--sanitized ON|OFF] [--wine | --emulator COMMAND] [--threads N] [--simd ENGINE] [--io read]
"""
import argparse
import hashlib
import os
import shlex
import shutil
import sys
import tempfile
import unittest

import test_cli as cli
from test_cli import BANNER, FAILED, HINT, make_tree, md5, result


def host(path):
    """A path below the tree as the walk names it."""
    return path.replace("/", cli.PLATFORM.separator)


def escaped(name):
    """A name as a result line writes it, and whether it needs the leading backslash."""
    line = result(name, b"")
    return (line[1:-3], True) if line.startswith(b"\\") else (line[:-3], False)


def moved(old, new):
    old, old_escaped = escaped(old)
    new, new_escaped = escaped(new)
    start = b"\\" if old_escaped or new_escaped else b""
    return start + old + b": MOVED to " + new + b"\n"


def summary(ok=0, failed=0, unreadable=0, missing=0, new=0, moves=0):
    return b"Audit: %d OK, %d FAILED, %d unreadable, %d MISSING, %d NEW, %d MOVED\n" % (
        ok, failed, unreadable, missing, new, moves)


def warnings(improper=0, unreadable=0, failed=0):
    """The summary of a list on standard error, as -c writes it."""
    counts = [(improper, b"line is improperly formatted", b"lines are improperly formatted"),
              (unreadable, b"listed file could not be read", b"listed files could not be read"),
              (failed, b"computed checksum did NOT match", b"computed checksums did NOT match")]
    return b"".join(b"hashtally: WARNING: %d %s\n" % (n, one if n == 1 else many)
                    for n, one, many in counts if n)


def unix_list(tree, names=None):
    """A list of `tree` (name -> content) as -r -u writes it, LF and "/"."""
    names = names if names is not None else [n for n, c in tree.items() if c is not None]
    return b"".join(md5(tree[n]) + b"  " + n.encode() + b"\n" for n in names)


def listing(raw):
    """The lines of a -u listing as the program wrote them, after its banner."""
    newline = cli.PLATFORM.newline
    return raw.split(newline + newline, 1)[1]


def windows_list(data):
    """The same list as the Windows build writes it: CR LF and "\\"."""
    lines = data.split(b"\n")
    return b"\r\n".join(line.replace(b"/", b"\\") for line in lines)


# The tree of most cases: three levels, names in one case so that the walk's
# order is the same on every platform.
TREE = {
    "a.txt": b"alpha\n",
    "b.txt": b"bravo\n",
    "d1": None,
    "d1/c.txt": b"charlie\n",
    "d1/d2": None,
    "d1/d2/e.txt": b"echo\n",
    "d1/d2/f.txt": b"echo\n",  # the same content as e.txt
}


class Audit(unittest.TestCase):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="hashtally-audit-"))
        self.tree = os.path.join(self.root, "tree")
        make_tree(self.tree, TREE)

    def tearDown(self):
        shutil.rmtree(self.root)

    def path(self, name):
        return os.path.join(self.tree, name)

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def audit(self, args, lines, err=b"", status=1, cwd=None, stdin=b""):
        out, got_err, code = cli.run(["-a"] + args, cwd or self.tree, stdin=stdin)
        # --status writes no banner either.
        self.assertEqual(out, lines if "--status" in args else BANNER + HINT + lines)
        self.assertEqual(got_err, err)
        self.assertEqual(code, status)

    def test_each_kind_of_line(self):
        a, b, c, e = (TREE[n] for n in ("a.txt", "b.txt", "d1/c.txt", "d1/d2/e.txt"))
        every = ["a.txt", "b.txt", "d1/c.txt", "d1/d2/e.txt", "d1/d2/f.txt"]
        if cli.PLATFORM.separator == "\\":
            # Windows finds no path below a file: the entry is missing.
            below_a_file = (result("a.txt/x", b"MISSING") + summary(ok=5, missing=1), b"")
        else:
            below_a_file = (result("a.txt/x", b"FAILED open or read") + summary(ok=5, unreadable=1),
                            cli.reason("a.txt/x", "Not a directory") + warnings(unreadable=1))
        cases = [
            # what changes (name -> content, None: removed), list, lines, status[, stderr]
            ("nothing", {}, every,
             b"".join(result(n) for n in every) + summary(ok=5), 0),
            ("changed", {"b.txt": b"BRAVO\n"}, every,
             result("a.txt") + result("b.txt", b"FAILED") + b"".join(result(n) for n in every[2:]) +
             summary(ok=4, failed=1), 1, warnings(failed=1)),
            ("missing", {"d1/c.txt": None}, every,
             b"".join(result(n) for n in every if n != "d1/c.txt") + result("d1/c.txt", b"MISSING") +
             summary(ok=4, missing=1), 1),
            ("new, in walk order before what is missing", {"d1/d2/g.txt": b"golf\n", "a.txt": None},
             every,
             b"".join(result(n) for n in every[1:]) + result(host("d1/d2/g.txt"), b"NEW") +
             result("a.txt", b"MISSING") + summary(ok=4, missing=1, new=1), 1),
            ("moved", {"d1/c.txt": None, "d1/d2/c.txt": c}, every,
             b"".join(result(n) for n in every if n != "d1/c.txt") +
             moved("d1/c.txt", host("d1/d2/c.txt")) + summary(ok=4, moves=1), 1),
            # Two missing entries of one digest: the first in list order moved.
            ("one of two alike moved", {"d1/d2/e.txt": None, "d1/d2/f.txt": None, "h.txt": e}, every,
             b"".join(result(n) for n in every[:3]) + moved("d1/d2/e.txt", "h.txt") +
             result("d1/d2/f.txt", b"MISSING") + summary(ok=3, missing=1, moves=1), 1),
            # A file the list does not name is new, though it has a listed digest.
            ("a copy is new", {"copy.txt": a}, every,
             b"".join(result(n) for n in every) + result("copy.txt", b"NEW") + summary(ok=5, new=1), 1),
            # A directory where a file was cannot be read; it is not missing.
            ("unreadable", {"b.txt": None, "b.txt/inner": b}, every,
             result("a.txt") + result("b.txt", b"FAILED open or read") +
             b"".join(result(n) for n in every[2:]) + result(host("b.txt/inner"), b"NEW") +
             summary(ok=4, unreadable=1, new=1), 1,
             cli.reason("b.txt", "directory") + warnings(unreadable=1)),
            # A name below a file: it cannot be opened, and only a name that
            # reaches no file is missing.
            ("below a file", {}, every + ["a.txt/x"],
             b"".join(result(n) for n in every) + below_a_file[0], 1, below_a_file[1]),
        ]
        for label, changes, names, lines, status, *err in cases:
            with self.subTest(label):
                shutil.rmtree(self.tree)
                make_tree(self.tree, TREE)
                for name, content in changes.items():
                    if content is None:
                        os.remove(self.path(name))
                    else:
                        self.write(name, content)
                with open(os.path.join(self.root, "list"), "wb") as f:
                    f.write(unix_list(dict(TREE, **{"a.txt/x": b""}), names))
                self.audit(["../list"], lines, err[0] if err else b"", status=status)

    def test_checking_options(self):
        self.write("d1/c.txt", b"changed")
        os.remove(self.path("a.txt"))
        self.write("n.txt", b"november\n")
        os.rename(self.path("d1/d2/e.txt"), self.path("d1/e.txt"))
        os.remove(self.path("d1/d2/f.txt"))
        listed = unix_list(TREE)
        improper = b"not a line\n"
        with open(os.path.join(self.root, "list"), "wb") as f:
            f.write(listed + improper)
        fails = result("d1/c.txt", b"FAILED")
        improper_warning = warnings(improper=1, failed=1)
        cases = [
            # options, lines, stderr, status
            ([], result("b.txt") + fails + result(host("n.txt"), b"NEW") +
             result("a.txt", b"MISSING") + moved("d1/d2/e.txt", host("d1/e.txt")) +
             result("d1/d2/f.txt", b"MISSING") + summary(ok=1, failed=1, missing=2, new=1, moves=1),
             improper_warning, 1),
            (["--quiet"], fails + result(host("n.txt"), b"NEW") + result("a.txt", b"MISSING") +
             moved("d1/d2/e.txt", host("d1/e.txt")) + result("d1/d2/f.txt", b"MISSING") +
             summary(ok=1, failed=1, missing=2, new=1, moves=1), improper_warning, 1),
            (["--status"], b"", b"", 1),
            # Each improperly formatted line named, before the summary line.
            (["-w"], result("b.txt") + fails + result(host("n.txt"), b"NEW") + result("a.txt", b"MISSING") +
             moved("d1/d2/e.txt", host("d1/e.txt")) + result("d1/d2/f.txt", b"MISSING") +
             summary(ok=1, failed=1, missing=2, new=1, moves=1),
             b"hashtally: ../list: 6: improperly formatted MD5 checksum line\n" + improper_warning, 1),
            # Entries with no file pass over silently, and nothing is taken to
            # have moved: a file the list does not name is new.
            (["--ignore-missing"], result("b.txt") + fails + result("n.txt", b"NEW") +
             result(host("d1/e.txt"), b"NEW") +
             summary(ok=1, failed=1, new=2), improper_warning, 1),
        ]
        for options, lines, err, status in cases:
            with self.subTest(options=options):
                self.audit(options + ["../list"], lines, err, status)

    def test_a_clean_tree_and_improper_lines(self):
        listed = unix_list(TREE)
        ok = b"".join(result(n) for n, content in TREE.items() if content is not None)
        improper_warning = warnings(improper=1)
        cases = [
            # list, options, lines, stderr, status
            (listed, [], ok + summary(ok=5), b"", 0),
            (listed + b"garbage\n", [], ok + summary(ok=5), improper_warning, 0),
            (listed + b"garbage\n", ["--strict"], ok + summary(ok=5), improper_warning, 1),
            (listed, ["--status"], b"", b"", 0),
            # A list of no entry: the tree is all new.
            (b"garbage\n", [], b"".join(result(host(n), b"NEW") for n, content in TREE.items()
                                        if content is not None) + summary(new=5),
             cli.no_entries("../list"), 1),
        ]
        for data, options, lines, err, status in cases:
            with self.subTest(options=options, data=data[-10:]):
                with open(os.path.join(self.root, "list"), "wb") as f:
                    f.write(data)
                self.audit(options + ["../list"], lines, err, status)

    def test_what_a_listing_of_the_tree_says_audits_clean(self):
        """A file given as a DIRECTORY is named by its own path; names compare as
        paths; and what the listing could not hash (a dangling link, a pipe) is
        reported as the listing reports it, not as new."""
        ok = b"".join(result(n) for n, content in TREE.items() if content is not None)
        names = [n for n, content in TREE.items() if content is not None]
        cases = [
            # label, list, directories, lines, status
            ("a file as DIRECTORY", unix_list(TREE), ["a.txt"], ok + summary(ok=5), 0),
            ("files as the shell expands d1/*", unix_list(TREE), [host("d1/c.txt"), host("d1/d2")],
             ok + summary(ok=5), 0),
            ("two files", unix_list(TREE), ["a.txt", host("d1/d2/e.txt")],
             ok + summary(ok=5), 0),
        ]
        spelled = [".//a.txt", "b.txt", "d1//c.txt", "d1/./d2/e.txt", "./d1/d2/./f.txt"]
        spelled_list = b"".join(md5(TREE[n]) + b"  " + s.encode() + b"\n" for n, s in zip(names, spelled))
        cases.append(("names as paths", spelled_list, [], b"".join(result(s) for s in spelled) +
                      summary(ok=5), 0))
        for label, data, directories, lines, status in cases:
            with self.subTest(label):
                with open(os.path.join(self.root, "list"), "wb") as f:
                    f.write(data)
                self.audit(["../list"] + directories, lines, status=status)
        if cli.PLATFORM.separator == "\\":
            return
        # The README's round trip, on a tree the listing cannot hash all of.
        os.symlink("nowhere", self.path("dangling"))
        os.mkfifo(self.path("pipe"))
        made, _, _ = cli.run(["-r", "-u", "."], self.tree, raw=True)
        with open(os.path.join(self.root, "list"), "wb") as f:
            f.write(made)
        unopened = b"hashtally: Unable to open dangling\nhashtally: Unable to open pipe\n"
        self.assertIn(unopened, made)
        self.audit(["../list"], ok + unopened + summary(ok=5), status=0)
        # Read to find what moved, they are reported the same way.
        os.rename(self.path("a.txt"), self.path("d1/a.txt"))
        self.audit(["../list"], b"".join(result(n) for n in names[1:]) + unopened +
                   moved("a.txt", "d1/a.txt") + summary(ok=4, moves=1), status=1)

    @cli.needs("setpriv", root=True)
    def test_a_directory_that_cannot_be_entered_ends_the_run(self):
        if cli.PLATFORM.separator == "\\":
            self.skipTest("permissions of POSIX")
        os.mkdir(self.path("locked"))
        self.write("locked/hidden.txt", b"hidden\n")
        os.chmod(self.path("locked"), 0)
        with open(os.path.join(self.root, "list"), "wb") as f:
            f.write(unix_list(TREE))
        os.chmod(self.root, 0o755)
        out, err, code = cli.run_as_nobody(self.tree, ["-a", "../list", "locked"])
        ok = b"".join(result(n) for n, content in TREE.items() if content is not None)
        # The hint names the program by the path it was run by.
        self.assertEqual((out.split(b"\n\n", 1)[1], err, code),
                         (ok, b"\nError: Unable to read file/directory locked\n", cli.FAILED))

    def test_lists_and_directories_that_fail(self):
        """A list that cannot be opened or read is named as -c names it and the
        run ends with 1, no tree walked; a pattern that matches nothing and a
        directory that is not there end it with the walk's error."""
        with open(os.path.join(self.root, "list"), "wb") as f:
            f.write(unix_list(TREE))
        os.mkdir(os.path.join(self.root, "dir.md5"))
        cases = [
            # args, stdout, stderr, status
            (["nolist"], b"", cli.reason("nolist", "missing"), 1),
            (["../dir.md5"], b"", cli.reason("../dir.md5", "directory"), 1),
            (["../*.none"], b"", b"\nError: Unable to read file/directory ../*.none\n", FAILED),
            (["../list", "nodir"], b"", b"\nError: Unable to read file/directory nodir\n", FAILED),
        ]
        for args, lines, err, status in cases:
            with self.subTest(args=args):
                self.audit(args, lines, err, status)
        # No list: the usage text.
        out, err, code = cli.run(["-a"], self.tree)
        self.assertEqual((out, code), (BANNER, FAILED))
        self.assertTrue(err.startswith(b"\nUsage: "))

    def test_list_on_standard_input_or_by_pattern(self):
        listed = unix_list(TREE)
        ok = b"".join(result(n) for n, content in TREE.items() if content is not None)
        with open(os.path.join(self.root, "tree.md5"), "wb") as f:
            f.write(listed)
        self.audit(["-"], ok + summary(ok=5), stdin=listed, status=0)
        self.audit(["../*.md5"], ok + summary(ok=5), status=0)
        # Standard input cannot name itself; -w names the line as -c does.
        self.audit(["-w", "-"], ok + summary(ok=5),
                   b"hashtally: standard input: 6: improperly formatted MD5 checksum line\n" +
                   warnings(improper=1), stdin=listed + md5(b"") + b"  -\n", status=0)
        self.audit(["-"], b"".join(result(host(n), b"NEW") for n in TREE if TREE[n] is not None) +
                   summary(new=5), cli.no_entries("standard input"), stdin=b"", status=1)

    def test_names_as_lists_write_them(self):
        """A list made at the top of the tree (-r -u .), one of md5sum with "./"
        names, and one of the Windows build (CR LF, "\\") all audit clean at
        the top; from above the tree, files are named by their path from the
        working directory, so the same list finds them moved."""
        made_here, _, _ = cli.run(["-r", "-u", "."], self.tree, raw=True)
        listed = listing(made_here)
        if cli.PLATFORM.separator == "\\":
            listed = listed.replace(b"\r\n", b"\n").replace(b"\\", b"/")
        dotted = b"".join(line.replace(b"  ", b"  ./", 1) + b"\n" for line in listed.splitlines())
        names = [n for n, content in TREE.items() if content is not None]
        clean = summary(ok=5)
        for label, data, entries in [("unix", listed, names),
                                     ("dotted", dotted, ["./" + n for n in names]),
                                     ("windows", windows_list(listed), [n.replace("/", "\\") for n in names])]:
            with open(os.path.join(self.root, "list"), "wb") as f:
                f.write(data)
            with self.subTest(label):
                self.audit(["../list"], b"".join(result(n) for n in entries) + clean, status=0)
                self.audit(["../list", "."], b"".join(result(n) for n in entries) + clean, status=0)
                self.audit(["list", "tree"],
                           b"".join(moved(n, host("tree/" + n.replace("\\", "/").replace("./", "", 1)))
                                    for n in entries) + summary(moves=5), cwd=self.root)

    def test_a_subtree_and_directories_given_twice(self):
        """A list of the whole tree audits one subtree: entries outside it are
        checked as -c checks them, only files below it can be new. A directory
        given twice, or inside another one given, is walked once."""
        self.write("d1/d2/g.txt", b"golf\n")
        self.write("top.txt", b"top\n")
        with open(os.path.join(self.root, "list"), "wb") as f:
            f.write(unix_list(TREE))
        ok = b"".join(result(n) for n, content in TREE.items() if content is not None)
        new_g = result(host("d1/d2/g.txt"), b"NEW")
        cases = [
            # directories, lines
            (["d1"], ok + new_g + summary(ok=5, new=1)),
            (["d1", "d1"], ok + new_g + summary(ok=5, new=1)),
            (["d1/d2", "./d1/"], ok + new_g + summary(ok=5, new=1)),
            (["d1", "d1/d2", "."], ok + result("top.txt", b"NEW") + new_g + summary(ok=5, new=2)),
        ]
        if cli.PLATFORM.separator == "\\":
            # Windows names files regardless of case: D1 is d1, and its files
            # are the listed ones
            cases.append((["d1", "D1", "D1/D2"], ok + new_g + summary(ok=5, new=1)))
            cases.append((["D1"], ok + result(host("D1/d2/g.txt"), b"NEW") + summary(ok=5, new=1)))
        for directories, lines in cases:
            with self.subTest(directories=directories):
                self.audit(["../list"] + directories, lines)

    def test_names_as_the_file_system_compares_them(self):
        """A listed name in other letters names the same file where the file
        system ignores case (Windows: every letter, not only ASCII); where it
        does not, the file is another one, which has the listed file's digest.
        A soft hyphen (U+00AD) is a character of its own everywhere: "ab" with
        one after it, then "c", and "ab", then "c" with one, are two
        directories, each walked."""
        encoding = cli.PLATFORM.encoding

        def list_of(entries):
            return b"".join(md5(data) + b"  " + name.encode(encoding) + b"\n" for name, data in entries)

        # listed name, found name, content
        files = [("CAFÉ.txt", "café.txt", b"cafe\n"), ("ölbild/ÆON.txt", "Ölbild/æon.txt", b"aeon\n"),
                 ("README.TXT", "readme.txt", b"readme\n")]
        make_tree(self.root, {"case/" + found: data for _, found, data in files})
        with open(os.path.join(self.root, "case.md5"), "wb") as f:
            f.write(list_of((listed, data) for listed, _, data in files))
        if cli.PLATFORM.separator == "\\":
            lines, status = b"".join(result(n.encode(encoding)) for n, _, _ in files) + summary(ok=3), 0
        else:
            lines = b"".join(moved(listed.encode(encoding), host(found).encode(encoding))
                             for listed, found, _ in files) + summary(moves=3)
            status = 1
        self.audit(["../case.md5"], lines, status=status, cwd=os.path.join(self.root, "case"))

        hyphen, plain = "ab\xad/c", "ab/c\xad"
        make_tree(self.root, {"soft/" + hyphen + "/x.txt": b"x\n", "soft/" + plain + "/y.txt": b"y\n",
                              "soft/" + plain + "/new.txt": b"new\n"})
        with open(os.path.join(self.root, "soft.md5"), "wb") as f:
            f.write(list_of([(hyphen + "/x.txt", b"x\n"), (plain + "/y.txt", b"y\n")]))
        new = (plain + cli.PLATFORM.separator + "new.txt").encode(encoding)
        self.audit(["../soft.md5", hyphen, plain],
                   result((hyphen + "/x.txt").encode(encoding)) +
                   result((plain + "/y.txt").encode(encoding)) + result(new, b"NEW") +
                   summary(ok=2, new=1), cwd=os.path.join(self.root, "soft"))

    def test_sha256_lists(self):
        """Each entry is checked with the digest its line names; new files are
        hashed with the digest of the list's first entry, so in a list that
        mixes digests only the moves of that digest are found."""
        def sha256_line(name):
            return hashlib.sha256(TREE[name]).hexdigest().encode() + b"  " + name.encode() + b"\n"
        os.rename(self.path("d1/c.txt"), self.path("d1/d2/c.txt"))
        os.rename(self.path("b.txt"), self.path("d1/b.txt"))
        kept = ["a.txt", "d1/d2/e.txt", "d1/d2/f.txt"]
        sha256_list = b"".join(sha256_line(n) for n in kept + ["d1/c.txt", "b.txt"])
        mixed = b"".join(sha256_line(n) for n in kept + ["d1/c.txt"]) + unix_list(TREE, ["b.txt"])
        ok = b"".join(result(n) for n in kept)
        cases = [
            # list, lines
            (sha256_list, ok + moved("d1/c.txt", host("d1/d2/c.txt")) + moved("b.txt", host("d1/b.txt")) +
             summary(ok=3, moves=2)),
            (mixed, ok + result(host("d1/b.txt"), b"NEW") + moved("d1/c.txt", host("d1/d2/c.txt")) +
             result("b.txt", b"MISSING") + summary(ok=3, missing=1, new=1, moves=1)),
        ]
        for data, lines in cases:
            with self.subTest(data=data[-20:]):
                with open(os.path.join(self.root, "list"), "wb") as f:
                    f.write(data)
                self.audit(["../list"], lines)

    def test_names_that_need_escapes(self):
        if cli.PLATFORM.separator == "\\":
            self.skipTest("newline and backslash cannot be in a Windows file name")
        self.write("new\nline", TREE["a.txt"])
        os.remove(self.path("a.txt"))
        self.write("back\\slash", b"new")
        with open(os.path.join(self.root, "list"), "wb") as f:
            f.write(unix_list(TREE))
        names = [n for n, content in TREE.items() if content is not None and n != "a.txt"]
        self.audit(["../list"], b"".join(result(n) for n in names) + b"\\back\\\\slash: NEW\n" +
                   b"\\a.txt: MOVED to new\\nline\n" + summary(ok=4, new=1, moves=1))

    def test_round_trip(self):
        """A tree listed by -r -u, then one file changed, one removed, one added
        and one renamed: the audit names those four, from the list as either
        build writes it."""
        tree = {"top.txt": b"top\n", "l1": None, "l1/one.txt": b"one\n", "l1/l2": None,
                "l1/l2/two.txt": b"two\n", "l1/l2/l3": None, "l1/l2/l3/three.txt": b"three\n",
                "l1/l2/l3/keep.txt": b"keep\n"}
        top = os.path.join(self.root, "rt")
        make_tree(top, tree)
        made, err, code = cli.run(["-r", "-u", "."], top, raw=True)
        self.assertEqual((err, code), (b"", 0))
        listed = listing(made)
        with open(os.path.join(top, "l1/one.txt"), "ab") as f:
            f.write(b"more\n")
        os.remove(os.path.join(top, "top.txt"))
        make_tree(top, {"l1/l2/added.txt": b"added\n"})
        os.rename(os.path.join(top, "l1/l2/l3/three.txt"), os.path.join(top, "l1/three.txt"))
        crlf = cli.PLATFORM.separator == "\\"
        lf_list = listed.replace(b"\r\n", b"\n").replace(b"\\", b"/") if crlf else listed
        for form, data, name in [("LF", lf_list, lambda n: n),
                                 ("CR LF", windows_list(lf_list), lambda n: n.replace("/", "\\"))]:
            with self.subTest(form):
                with open(os.path.join(self.root, "rt.md5"), "wb") as f:
                    f.write(data)
                self.audit(["../rt.md5"],
                           result(name("l1/one.txt"), b"FAILED") + result(name("l1/l2/two.txt")) +
                           result(name("l1/l2/l3/keep.txt")) + result(host("l1/l2/added.txt"), b"NEW") +
                           result(name("top.txt"), b"MISSING") +
                           moved(name("l1/l2/l3/three.txt"), host("l1/three.txt")) +
                           summary(ok=2, failed=1, missing=1, new=1, moves=1), warnings(failed=1), cwd=top)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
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
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
