#!/usr/bin/env python3
"""Whole-program timing of hashtally against its peers on the same data.

Makes its own data (under --data, about 3.4 GB: a 1 GiB file, 64 files of
16 MiB, 1,000 files of 1 KiB to 8 MiB with log-uniform sizes, 10,000 files of
4 KiB, 10,000 and 200,000 empty files, a tree of 10,000 files of 1 KiB to 256 KiB with
log-uniform sizes in 2,000 directories up to 7 deep, and md5sum's lists of the
4 KiB and 16 MiB files for -c), warms the page cache, then runs the commands of
each case in a fresh random order, round after round, and prints each median
wall time, the ratios to the peers, and hashtally's peak memory (max RSS).
Output of every command goes to /dev/null.

Peers: md5sum, `openssl dgst -md5`, and md5deep (Debian package hashdeep,
a thread per core) where it is installed. The cold-cache cases drop the page
cache before every run and need root; they are skipped otherwise. The cases
of small files also time hashtally with HASHTALLY_IO=read, and with
--baseline BINARY an earlier build of it.

With --svg PATH it also draws the ratios of hashtally's time to each peer's
as a bar chart, one group of bars per case, in a plain SVG file.

Usage: bench/compare_tools.py --binary build/hashtally [--data DIR] [--rounds N]
                              [--only WORD] [--baseline BINARY] [--svg PATH]
"""
import argparse
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import textwrap
import time
from xml.sax.saxutils import escape

MIB = 1 << 20
ONE_STREAM = {"HASHTALLY_THREADS": "1", "HASHTALLY_SIMD": "scalar"}


def write_random(path, size, generator):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    with open(path, "wb") as f:
        while size > 0:
            chunk = min(size, 16 * MIB)
            f.write(generator.randbytes(chunk))
            size -= chunk


def make_folder(path, sizes, prefix, generator):
    os.makedirs(path, exist_ok=True)
    for i, size in enumerate(sizes):
        write_random(os.path.join(path, "%s%05d" % (prefix, i)), size, generator)
    return path


def log_uniform(generator, smallest, largest):
    return int(math.exp(generator.uniform(math.log(smallest), math.log(largest))))


def make_tree(path, generator, files=10000, directories=2000, deepest=7):
    """`files` files of 1 KiB to 256 KiB (log-uniform) spread over
    `directories` directories, the top one included, at most `deepest` below it."""
    depth = {"": 0}
    for i in range(directories - 1):
        parent = generator.choice([d for d in depth if depth[d] < deepest])
        depth[os.path.join(parent, "d%04d" % i)] = depth[parent] + 1
    for directory in depth:
        os.makedirs(os.path.join(path, directory), exist_ok=True)
    # The layout is drawn before any content, so that files already there,
    # which are not written again, leave it unchanged.
    folders = list(depth)
    layout = [(generator.choice(folders), log_uniform(generator, 1024, 256 * 1024))
              for _ in range(files)]
    for i, (folder, size) in enumerate(layout):
        write_random(os.path.join(path, folder, "f%05d" % i), size, generator)
    return path


def make_data(root):
    generator = random.Random(1321)
    os.makedirs(root, exist_ok=True)
    data = {"big": os.path.join(root, "big.bin")}
    write_random(data["big"], 1 << 30, generator)
    data["d64"] = make_folder(os.path.join(root, "d64"), [16 * MIB] * 64, "f", generator)
    sizes = [log_uniform(generator, 1024, 8 * MIB) for _ in range(1000)]
    data["mixed"] = make_folder(os.path.join(root, "mixed"), sizes, "m", generator)
    data["small"] = make_folder(os.path.join(root, "small"), [4096] * 10000, "s", generator)
    data["empty"] = make_folder(os.path.join(root, "empty"), [0] * 10000, "e", generator)
    data["empty200k"] = make_folder(os.path.join(root, "empty200k"), [0] * 200000, "e", generator)
    # One 1 GiB file beside 1,000 small ones: hard links, no extra space.
    beside = os.path.join(root, "bigsmall")
    if not os.path.isdir(beside):
        os.makedirs(beside)
        os.link(data["big"], os.path.join(beside, "big.bin"))
        for name in sorted(os.listdir(data["small"]))[:1000]:
            os.link(os.path.join(data["small"], name), os.path.join(beside, name))
    data["bigsmall"] = beside
    # Digest lists for -c, written by md5sum with names relative to the root.
    for folder in ("small", "d64"):
        listing = os.path.join(root, folder + ".md5")
        if not os.path.exists(listing):
            with open(listing, "wb") as out:
                subprocess.run(["md5sum"] + [folder + "/" + name for name in names(data[folder])],
                               cwd=root, stdout=out, check=True)
        data[folder + ".md5"] = listing
    data["tree"] = make_tree(os.path.join(root, "tree"), random.Random(14))
    # SHA-256 lists for -c --sha256, written by sha256sum.
    listing = os.path.join(root, "small.sha256")
    if not os.path.exists(listing) and shutil.which("sha256sum"):
        with open(listing, "wb") as out:
            subprocess.run(["sha256sum"] + ["small/" + name for name in names(data["small"])],
                           cwd=root, stdout=out, check=True)
    data["small.sha256"] = listing
    # hashdeep's own list of the tree, for its audit.
    listing = os.path.join(root, "tree.hashdeep")
    if not os.path.exists(listing) and shutil.which("hashdeep"):
        with open(listing, "wb") as out:
            subprocess.run(["hashdeep", "-c", "md5", "-r", "-l", "tree"], cwd=root, stdout=out,
                           check=True)
    data["tree.hashdeep"] = listing
    return data


def names(folder):
    return sorted(os.listdir(folder))


def warm(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, _, files in os.walk(path):
                warm(os.path.join(folder, name) for name in files)
        elif os.path.isfile(path) and os.access(path, os.R_OK):
            with open(path, "rb") as f:
                while f.read(MIB):
                    pass


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("1\n")


def time_once(command, cwd, env, before):
    """Wall time and CPU time (user + system) of one run."""
    if before:
        before()
    environment = dict(os.environ)
    environment.update(env)
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, env=environment,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, shell=False)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("failed (status %d): %s" % (status, " ".join(command[:4])))
    return elapsed, usage.ru_utime + usage.ru_stime


def peak_memory(command, cwd, env):
    """Max RSS in KiB of one run, measured by /usr/bin/time (a child forked
    from this interpreter would count the interpreter's own pages)."""
    if not os.path.exists("/usr/bin/time"):
        return None
    environment = dict(os.environ)
    environment.update(env)
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, cwd=cwd, env=environment,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, check=True)
    return int(result.stderr.split()[-1])


def compare(title, commands, cwd, rounds, reference, before=None):
    """`commands`: name -> (argv, environment). Every command once per round,
    in a fresh random order each round."""
    wall = {name: [] for name in commands}
    cpu = {name: [] for name in commands}
    rss = {name: 0 for name in commands}
    order = list(commands)
    for _ in range(rounds):
        random.shuffle(order)
        for name in order:
            argv, env = commands[name]
            elapsed, used = time_once(argv, cwd, env, before)
            wall[name].append(elapsed)
            cpu[name].append(used)
    for name, (argv, env) in commands.items():
        rss[name] = peak_memory(argv, cwd, env)
    medians = {name: statistics.median(values) for name, values in wall.items()}
    print("\n%s (%d rounds)" % (title, rounds))
    for name in commands:
        memory = "max RSS %6.1f MiB" % (rss[name] / 1024) if rss[name] else ""
        print("  %-44s wall median %8.1f ms (min %8.1f)  cpu %8.1f ms  %s" % (
            name, medians[name] * 1000, min(wall[name]) * 1000,
            statistics.median(cpu[name]) * 1000, memory))
    for peer in commands:
        if peer != reference:
            print("  time ratio %s / %s: %.3f" % (reference, peer, medians[reference] / medians[peer]))
    sys.stdout.flush()
    return medians


# The chart's peers, in the order of the bars of a group: key, legend, colour.
PEERS = (("md5sum", "md5sum", "#0072b2"),
         ("openssl", "openssl dgst -md5", "#e69f00"),
         ("md5deep", "md5deep", "#009e73"),
         ("cat", "cat (reading only)", "#cc79a7"),
         ("one stream", "hashtally as one stream", "#999999"))
PEER_KEYS = [key for key, _, _ in PEERS]


def peer_of(command):
    """The chart's peer of a command's name, or None for one it does not draw
    (hashtally itself run another way)."""
    if command.startswith("one stream"):
        return "one stream"
    words = command.split()
    if words[:3] == ["taskset", "-c", "0"]:
        words = words[3:]
    return words[0] if words and words[0] in PEER_KEYS else None


def peer_ratios(medians, reference):
    """[(peer, hashtally's median / the peer's)] of one case, in PEERS order."""
    ratios = [(peer_of(name), medians[reference] / median)
              for name, median in medians.items() if name != reference]
    return sorted(((peer, ratio) for peer, ratio in ratios if peer),
                  key=lambda ratio: PEER_KEYS.index(ratio[0]))


def ratio_ticks(largest):
    """Round ticks from 0 to at least 1.0 and `largest`, ten at most."""
    top = max(1.0, largest)
    for step in (m * 10 ** e for e in range(-1, 6) for m in (1, 2, 2.5, 5)):
        if top / step <= 10:
            count = math.ceil(top / step - 1e-9)
            return [round(i * step, 6) for i in range(count + 1)]


# Geometry in pixels: titles end at LABEL_END, bars run from PLOT_LEFT to PLOT_RIGHT.
WIDTH, LABEL_END, PLOT_LEFT, PLOT_RIGHT = 900, 290, 300, 850
PLOT_TOP, BAR, BAR_GAP, GROUP_GAP, LINE = 84, 14, 3, 14, 14


def text(x, y, content, anchor="start", size=12, extra=""):
    return '<text x="%.1f" y="%.1f" font-size="%d" text-anchor="%s"%s>%s</text>' % (
        x, y, size, anchor, extra, escape(content))


def draw_heading(peers):
    parts = [text(WIDTH / 2, 22, "hashtally's time as a share of each peer's (lower is better)",
                  "middle", 16, ' font-weight="bold"')]
    # The legend, centred: at most about 8 pixels a character.
    shown = [(legend, colour) for key, legend, colour in PEERS if key in peers]
    x = (WIDTH - sum(30 + 8 * len(legend) for legend, _ in shown) + 14) / 2
    for legend, colour in shown:
        parts.append('<rect x="%.1f" y="38" width="12" height="12" fill="%s"/>' % (x, colour))
        parts.append(text(x + 16, 48, legend))
        x += 30 + 8 * len(legend)
    return parts


def draw_group(y, title, ratios, scale, shaded):
    """One case: its title, wrapped, beside a bar per peer; returns the parts
    and the height taken."""
    lines = textwrap.wrap(title, 42)
    bars_height = len(ratios) * (BAR + BAR_GAP) - BAR_GAP
    height = max(bars_height, len(lines) * LINE)
    parts = []
    if shaded:
        parts.append('<rect x="0" y="%.1f" width="%d" height="%.1f" fill-opacity="0.05"/>' % (
            y - GROUP_GAP / 2, WIDTH, height + GROUP_GAP))
    first_line = y + (height - len(lines) * LINE) / 2 + LINE - 3
    parts += [text(LABEL_END, first_line + i * LINE, line, "end") for i, line in enumerate(lines)]
    colours = {key: colour for key, _, colour in PEERS}
    bar_y = y + (height - bars_height) / 2
    for peer, ratio in ratios:
        width = scale(ratio) - PLOT_LEFT
        parts.append('<rect class="bar" x="%d" y="%.1f" width="%.1f" height="%d" fill="%s"/>' % (
            PLOT_LEFT, bar_y, width, BAR, colours[peer]))
        parts.append(text(PLOT_LEFT + width + 4, bar_y + BAR - 3, "%.2f" % ratio, size=11))
        bar_y += BAR + BAR_GAP
    return parts, height


def draw_grid(ticks, scale, bottom):
    """A light line at each tick, under the bars."""
    return ['<line x1="%.1f" y1="%d" x2="%.1f" y2="%.1f" stroke="#d0d0d0"/>' % (
        scale(tick), PLOT_TOP, scale(tick), bottom) for tick in ticks]


def draw_axis(ticks, scale, bottom):
    """The ratio ticks, the axis label and the 1.0 line, over the bars."""
    step = ticks[1]
    decimals = 0 if step >= 1 else 1 if round(step * 10, 6).is_integer() else 2
    parts = [text(scale(tick), bottom + 16, "%.*f" % (decimals, tick), "middle", 11)
             for tick in ticks]
    parts.append(text((PLOT_LEFT + PLOT_RIGHT) / 2, bottom + 36,
                      "hashtally's median wall time / the peer's", "middle"))
    one = scale(1.0)
    parts.append('<line class="reference" x1="%.1f" y1="%d" x2="%.1f" y2="%.1f" stroke="#c00000" '
                 'stroke-width="1.5" stroke-dasharray="5,3"/>' % (one, PLOT_TOP - 18, one, bottom))
    parts.append(text(one - 5, PLOT_TOP - 6, "1.0: as fast as the peer", "end", 11,
                      ' fill="#c00000"'))
    return parts


def chart_svg(cases):
    """The chart of `cases`, [(title, [(peer, ratio)])], as SVG text."""
    cases = [(title, ratios) for title, ratios in cases if ratios]
    ticks = ratio_ticks(max((r for _, ratios in cases for _, r in ratios), default=1.0))

    def scale(ratio):
        return PLOT_LEFT + (PLOT_RIGHT - PLOT_LEFT) * ratio / ticks[-1]

    groups, y = [], PLOT_TOP + GROUP_GAP
    for i, (title, ratios) in enumerate(cases):
        parts, height = draw_group(y, title, ratios, scale, i % 2 == 1)
        groups += parts
        y += height + GROUP_GAP
    height = y + 48
    return "\n".join(
        ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
         'font-family="sans-serif">' % (WIDTH, height, WIDTH, height),
         '<rect width="100%" height="100%" fill="white"/>']
        + draw_heading({peer for _, ratios in cases for peer, _ in ratios})
        + draw_grid(ticks, scale, y) + groups + draw_axis(ticks, scale, y) + ["</svg>", ""])


def write_chart(path, cases):
    with open(path, "w", encoding="utf-8") as f:
        f.write(chart_svg(cases))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--data", default="/tmp/hashtally-bench")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--only", help="run only the cases whose title contains this text")
    parser.add_argument("--baseline", metavar="BINARY",
                        help="an earlier build of hashtally, timed beside it on small files")
    parser.add_argument("--svg", metavar="PATH",
                        help="also draw the ratios to the peers as a bar chart in this SVG file")
    options = parser.parse_args()
    # Found out now rather than after a run of many minutes.
    if options.svg and not os.path.isdir(os.path.dirname(options.svg) or "."):
        parser.error("--svg: no directory %s" % os.path.dirname(options.svg))
    ht = os.path.realpath(options.binary)
    data = make_data(options.data)
    root = options.data
    md5deep = shutil.which("md5deep")
    pin = ["taskset", "-c", "0"] if shutil.which("taskset") else None

    def run(*argv, env=None):
        return (list(argv), env or {})

    # One call a read and a close, and an earlier build, beside the default.
    plain = {"HASHTALLY_IO": "read"}
    baseline = os.path.realpath(options.baseline) if options.baseline else None

    def beside(title, *argv):
        runs = {"HASHTALLY_IO=read: " + title: run(ht, *argv, env=plain)}
        if baseline:
            runs["before: " + title] = run(baseline, *argv)
        return runs

    def files(folder, count=None):
        return [os.path.basename(folder) + "/" + name for name in names(folder)[:count]]

    cases = []
    peer = {"md5deep": md5deep} if md5deep else {}
    if md5deep:
        cases.append(("64 x 16 MiB as a directory", {
            "hashtally -e -u d64": run(ht, "-e", "-u", "d64"),
            "md5deep d64/*": run(md5deep, *files(data["d64"])),
            "md5sum d64/*": run("md5sum", *files(data["d64"]))}, "hashtally -e -u d64", None))
        cases.append(("64 x 16 MiB as 64 arguments", {
            "hashtally -e -u d64/*": run(ht, "-e", "-u", *files(data["d64"])),
            "md5deep d64/*": run(md5deep, *files(data["d64"]))}, "hashtally -e -u d64/*", None))
        cases.append(("1,000 files of 1 KiB to 8 MiB", {
            "hashtally -e -u mixed": run(ht, "-e", "-u", "mixed"),
            "md5deep mixed/*": run(md5deep, *files(data["mixed"]))}, "hashtally -e -u mixed", None))
    cases.append(("10,000 files of 4 KiB as a directory", {
        "hashtally -e -u small": run(ht, "-e", "-u", "small"),
        "md5sum small/*": run("md5sum", *files(data["small"])),
        **({"md5deep small/*": run(md5deep, *files(data["small"]))} if md5deep else {}),
        **beside("hashtally -e -u small", "-e", "-u", "small")},
        "hashtally -e -u small", None))
    cases.append(("10,000 files of 4 KiB as 10,000 arguments", {
        "hashtally -e -u small/*": run(ht, "-e", "-u", *files(data["small"])),
        "md5sum small/*": run("md5sum", *files(data["small"])),
        **beside("hashtally -e -u small/*", "-e", "-u", *files(data["small"]))},
        "hashtally -e -u small/*", None))
    cases.append(("200,000 empty files in one directory", {
        "hashtally -e -u empty200k": run(ht, "-e", "-u", "empty200k"),
        "one stream: hashtally -e -u empty200k": run(ht, "-e", "-u", "empty200k", env=ONE_STREAM),
        **beside("hashtally -e -u empty200k", "-e", "-u", "empty200k")},
        "hashtally -e -u empty200k", None))
    if pin:
        cases.append(("64 x 16 MiB, both pinned to one core", {
            "taskset -c 0 hashtally -e -u d64": run(*pin, ht, "-e", "-u", "d64"),
            "taskset -c 0 md5sum d64/*": run(*pin, "md5sum", *files(data["d64"]))},
            "taskset -c 0 hashtally -e -u d64", None))
    cases.append(("one 1 GiB file", {
        "hashtally -e -u big.bin": run(ht, "-e", "-u", "big.bin"),
        "openssl dgst -md5 big.bin": run("openssl", "dgst", "-md5", "big.bin"),
        "one stream: hashtally -e -u big.bin": run(ht, "-e", "-u", "big.bin", env=ONE_STREAM)},
        "hashtally -e -u big.bin", None))
    for folder, title in (("small", "10,000 x 4 KiB"), ("d64", "64 x 16 MiB")):
        listing = folder + ".md5"
        cases.append(("-c of the list of " + title, {
            "hashtally -e -c " + listing: run(ht, "-e", "-c", listing),
            "md5sum -c " + listing: run("md5sum", "-c", listing),
            "one stream: hashtally -e -c " + listing: run(ht, "-e", "-c", listing, env=ONE_STREAM)},
            "hashtally -e -c " + listing, None))
    # Whole trees with -r, against md5deep -r; the tree as 2,001 directory
    # arguments shows what -r gains by crossing directories without a wait.
    tree_folders = sorted(os.path.relpath(folder, root) for folder, _, _ in os.walk(data["tree"]))
    cases.append(("tree: 10,000 files of 1 KiB to 256 KiB in 2,000 directories, -r", {
        "hashtally -e -r -u tree": run(ht, "-e", "-r", "-u", "tree"),
        "one stream: hashtally -e -r -u tree": run(ht, "-e", "-r", "-u", "tree", env=ONE_STREAM),
        "hashtally -e -u <2,001 directories>": run(ht, "-e", "-u", *tree_folders),
        **({"md5deep -r tree": run(md5deep, "-r", "tree")} if md5deep else {})},
        "hashtally -e -r -u tree", None))
    if os.path.isdir("/usr/include"):
        cases.append(("tree: /usr/include, -r", {
            "hashtally -e -r -u /usr/include": run(ht, "-e", "-r", "-u", "/usr/include"),
            "one stream: hashtally -e -r -u /usr/include": run(ht, "-e", "-r", "-u", "/usr/include",
                                                               env=ONE_STREAM),
            **({"md5deep -r /usr/include": run(md5deep, "-r", "/usr/include")} if md5deep else {})},
            "hashtally -e -r -u /usr/include", None))
    # Folder shapes where few files are in flight: never slower than one stream.
    shapes = [("1 file", files(data["d64"], 1)), ("2 files", files(data["d64"], 2)),
              ("3 files", files(data["d64"], 3)), ("17 files", files(data["d64"], 17)),
              ("1 GiB beside 1,000 small files", ["bigsmall"]),
              ("10,000 empty files", ["empty"])]
    for title, specs in shapes:
        cases.append(("shape: " + title, {
            "hashtally": run(ht, "-e", "-u", *specs),
            "one stream": run(ht, "-e", "-u", *specs, env=ONE_STREAM)}, "hashtally", None))
    if os.access("/proc/sys/vm/drop_caches", os.W_OK):
        d64 = files(data["d64"])
        cases.append(("64 x 16 MiB from a cold page cache", {
            "hashtally -e -u d64": run(ht, "-e", "-u", "d64"),
            "cat d64/* > /dev/null": run("cat", *d64),
            **({"md5deep d64/*": run(md5deep, *d64)} if md5deep else {})},
            "hashtally -e -u d64", drop_caches))
        small = files(data["small"])
        cases.append(("10,000 files of 4 KiB from a cold page cache", {
            "hashtally -e -u small": run(ht, "-e", "-u", "small"),
            "md5sum small/*": run("md5sum", *small),
            "cat small/* > /dev/null": run("cat", *small),
            **beside("hashtally -e -u small", "-e", "-u", "small")},
            "hashtally -e -u small", drop_caches))
        if md5deep:
            cases.append(("tree of 10,000 files in 2,000 directories from a cold page cache, -r", {
                "hashtally -e -r -u tree": run(ht, "-e", "-r", "-u", "tree"),
                "md5deep -r tree": run(md5deep, "-r", "tree"),
                **beside("hashtally -e -r -u tree", "-e", "-r", "-u", "tree")},
                "hashtally -e -r -u tree", drop_caches))

    # Checking as scripts use it: the list piped in, the quiet forms, and the
    # audit of the tree against its own -r -u list, written by this build at
    # the top of the tree, where the audit and the check run.
    tree_list = os.path.join(root, "tree.md5")
    with open(tree_list, "wb") as out:
        subprocess.run([ht, "-e", "-r", "-u", "."], cwd=os.path.join(root, "tree"), stdout=out,
                       stdin=subprocess.DEVNULL, check=True)
    cases.append(("-c of the list of 10,000 x 4 KiB, piped in and quiet", {
        "cat small.md5 | hashtally -e -c -": run("sh", "-c", "cat small.md5 | %s -e -c -" % ht),
        "hashtally -e -c small.md5 (in sh)": run("sh", "-c", "%s -e -c small.md5" % ht),
        "hashtally -e -c --status small.md5": run(ht, "-e", "-c", "--status", "small.md5"),
        "hashtally -e -c --quiet small.md5": run(ht, "-e", "-c", "--quiet", "small.md5"),
        "hashtally -e -c small.md5": run(ht, "-e", "-c", "small.md5")},
        "hashtally -e -c small.md5", None))
    hashdeep = shutil.which("hashdeep")
    cases.append(("audit of the tree against its own list", {
        "cd tree; hashtally -e -a ../tree.md5": run("sh", "-c", "cd tree && %s -e -a ../tree.md5" % ht),
        "cd tree; hashtally -e -c ../tree.md5": run("sh", "-c", "cd tree && %s -e -c ../tree.md5" % ht),
        **({"hashdeep -c md5 -r -l -a -k tree.hashdeep tree":
            run(hashdeep, "-c", "md5", "-r", "-l", "-a", "-k", "tree.hashdeep", "tree")}
           if hashdeep else {})},
        "cd tree; hashtally -e -a ../tree.md5", None))
    # SHA-256 against the peers users reach for.
    sha256deep = shutil.which("sha256deep")
    cases.append(("SHA-256: one 1 GiB file", {
        "hashtally --sha256 -e -u big.bin": run(ht, "--sha256", "-e", "-u", "big.bin"),
        "openssl dgst -sha256 big.bin": run("openssl", "dgst", "-sha256", "big.bin"),
        "one stream: hashtally --sha256 -e -u big.bin": run(ht, "--sha256", "-e", "-u", "big.bin",
                                                            env=ONE_STREAM)},
        "hashtally --sha256 -e -u big.bin", None))
    if sha256deep:
        cases.append(("SHA-256: 64 x 16 MiB", {
            "hashtally --sha256 -e -u d64": run(ht, "--sha256", "-e", "-u", "d64"),
            "sha256deep d64/*": run(sha256deep, *files(data["d64"])),
            "sha256sum d64/*": run("sha256sum", *files(data["d64"]))},
            "hashtally --sha256 -e -u d64", None))
    cases.append(("SHA-256: 10,000 files of 4 KiB", {
        "hashtally --sha256 -e -u small": run(ht, "--sha256", "-e", "-u", "small"),
        "sha256sum small/*": run("sha256sum", *files(data["small"])),
        "hashtally --sha256 -e -c small.sha256": run(ht, "--sha256", "-e", "-c", "small.sha256"),
        "sha256sum -c small.sha256": run("sha256sum", "-c", "small.sha256")},
        "hashtally --sha256 -e -u small", None))
    if sha256deep:
        cases.append(("SHA-256: the tree, -r", {
            "hashtally --sha256 -e -r -u tree": run(ht, "--sha256", "-e", "-r", "-u", "tree"),
            "sha256deep -r tree": run(sha256deep, "-r", "tree")},
            "hashtally --sha256 -e -r -u tree", None))

    charted = []
    for title, commands, reference, before in cases:
        if options.only and options.only not in title:
            continue
        if before is None:
            warm([os.path.join(root, name) for name in ("big.bin", "d64", "mixed", "small", "empty",
                                                        "empty200k", "tree")] + ["/usr/include"])
        rounds = max(3, options.rounds // 2) if before else options.rounds
        medians = compare(title, commands, root, rounds, reference, before)
        charted.append((title, peer_ratios(medians, reference)))
    if options.svg:
        write_chart(options.svg, charted)
        print("\nchart: %s" % options.svg)


if __name__ == "__main__":
    main()
