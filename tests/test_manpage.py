#!/usr/bin/env python3
"""Checks the man page hashtally(1): it renders without a warning through groff
and man-db, carries the sections a reader looks for, documents every switch of
the program's usage text and every environment variable the program reads, and
names the program's version.

Usage: test_manpage.py --binary PATH --page PATH --source DIR

--binary is the built (or installed) program, --page the man page, --source
the directory of the program's sources, searched for the variables it reads.
"""
import argparse
import os
import re
import subprocess
import sys
import unittest

BINARY = None
PAGE = None
SOURCE = None

# In the order a reader expects them; other sections may stand in between.
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "EXIT STATUS",
            "EXAMPLES", "NOTES", "SEE ALSO"]
# Read by parts of the program that may not be in the sources yet.
VARIABLES = {"PROMPT", "HASHTALLY_THREADS", "HASHTALLY_SIMD"}


def tool_environment():
    """A fixed locale and width; man-db's seccomp sandbox fails in some
    containers and adds nothing to a check of our own page."""
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ.get("HOME", "/"),
            "LC_ALL": "C.UTF-8", "MANWIDTH": "80", "MANPAGER": "cat", "PAGER": "cat",
            "MAN_DISABLE_SECCOMP": "1"}


def run_tool(argv):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=tool_environment(), timeout=120)


def run_program(args):
    """hashtally with PROMPT set and no terminal, so that it never pauses."""
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PROMPT": "$P$G"}
    return subprocess.run([BINARY] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=environment, timeout=60)


def read_page():
    with open(PAGE, encoding="utf-8") as page:
        return page.read()


def sections(text):
    """Section name -> its roff lines, in the order of the page."""
    found = {}
    current = None
    for line in text.splitlines():
        heading = re.match(r'\.SH\s+"?([^"]*)"?\s*$', line)
        if heading:
            current = heading.group(1)
            found[current] = []
        elif current is not None:
            found[current].append(line)
    return found


def tags(lines):
    """The tag lines of a section's .TP paragraphs."""
    return [lines[i + 1] for i, line in enumerate(lines[:-1]) if re.match(r"\.TP\b", line)]


def tag_text(tag):
    """A tag line as text: ".B \\-b" is "-b", ".BI \\-\\-update " list"" is "--update list"."""
    return re.sub(r"^\.[BI][RI]?\s+", "", tag).replace("\\-", "-").replace('"', "").strip()


class Rendering(unittest.TestCase):

    def test_groff_and_man_render_without_a_warning(self):
        for argv in (["groff", "-man", "-ww", "-z", PAGE],
                     ["man", "--warnings=w", "-l", PAGE]):
            with self.subTest(tool=argv[0]):
                result = run_tool(argv)
                self.assertEqual(result.stderr.decode(errors="replace"), "")
                self.assertEqual(result.returncode, 0)

    def test_whatis_reads_the_name_line(self):
        result = run_tool(["lexgrog", PAGE])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(b'"hashtally - list the MD5 or SHA-256 digests of files"', result.stdout)


class Content(unittest.TestCase):

    def setUp(self):
        self.page = read_page()
        self.sections = sections(self.page)

    def test_sections_stand_in_order(self):
        present = [name for name in self.sections if name in SECTIONS]
        self.assertEqual(present, SECTIONS)

    def test_options_are_the_switches_of_the_usage_text(self):
        usage = run_program(["-h"])
        self.assertEqual(usage.returncode, 255)
        switches = set(re.findall(rb"^-([a-z])  ", usage.stderr, re.MULTILINE))
        self.assertGreaterEqual(len(switches), 6, usage.stderr)
        # A long option that takes a value names it: "--update LIST".
        longs = {"--" + name.decode()
                 for name in re.findall(rb"^--([a-z0-9-]+)(?: [A-Z]+)?  ", usage.stderr, re.MULTILINE)}
        # The letters, and the long options of the run as a whole, under OPTIONS;
        # those of checking may stand under CHECKING LISTS, beside -w.
        documented = {tag_text(tag).split()[0] for tag in tags(self.sections["OPTIONS"])}
        checking = {name for tag in tags(self.sections["CHECKING LISTS"])
                    for name in tag_text(tag).replace('", "', " ").split()}
        self.assertEqual({o for o in documented if not o.startswith("--")},
                         {"-" + letter.decode() for letter in switches})
        self.assertEqual(longs - documented - checking, set())
        self.assertEqual({o for o in documented if o.startswith("--")} - longs, set())

    def test_environment_names_every_variable_the_program_reads(self):
        read = set(VARIABLES)
        for directory, _, files in os.walk(SOURCE):
            for name in files:
                with open(os.path.join(directory, name), encoding="utf-8", errors="replace") as f:
                    read.update(re.findall(r'"(HASHTALLY_[A-Z0-9_]+|PROMPT)"', f.read()))
        documented = {tag_text(tag) for tag in tags(self.sections["ENVIRONMENT"])}
        self.assertEqual(read - documented, set())

    def test_title_line_carries_the_program_version(self):
        banner = run_program(["-h"]).stdout.splitlines()[0]
        version = re.match(rb"hashtally (\S+) ", banner).group(1).decode()
        title = re.search(r"^\.TH .*$", self.page, re.MULTILINE).group(0)
        self.assertIn('"hashtally %s"' % version, title)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--source", required=True)
    options, rest = parser.parse_known_args()
    BINARY = os.path.realpath(options.binary)
    PAGE = os.path.realpath(options.page)
    SOURCE = os.path.realpath(options.source)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
