#!/usr/bin/env python3
"""Whole-program timing of hashtally against md5sum and openssl on the same data.

Makes its own data (a 1 GiB file of pseudo-random bytes and a directory of
10,000 files of 4 KiB), warms the page cache, then runs the commands in
alternating order, round after round, and prints each median wall time and the
ratios. Output of every command goes to /dev/null.

Usage: bench/compare_tools.py --binary build/hashtally [--data DIR] [--rounds N]
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import time

BIG_SIZE = 1 << 30
SMALL_COUNT = 10_000
SMALL_SIZE = 4096


def make_data(root):
    os.makedirs(root, exist_ok=True)
    big = os.path.join(root, "big.bin")
    if not os.path.exists(big) or os.path.getsize(big) != BIG_SIZE:
        generator = random.Random(1321)
        with open(big, "wb") as f:
            for _ in range(BIG_SIZE >> 24):
                f.write(generator.randbytes(1 << 24))
    small = os.path.join(root, "files")
    if not os.path.isdir(small) or len(os.listdir(small)) != SMALL_COUNT:
        os.makedirs(small, exist_ok=True)
        generator = random.Random(4096)
        for i in range(SMALL_COUNT):
            with open(os.path.join(small, "f%05d.dat" % i), "wb") as f:
                f.write(generator.randbytes(SMALL_SIZE))
    return big, small


def warm(paths):
    for path in paths:
        if os.path.isdir(path):
            warm(os.path.join(path, name) for name in sorted(os.listdir(path)))
        else:
            with open(path, "rb") as f:
                while f.read(1 << 20):
                    pass


def time_once(command, cwd):
    """Wall time and CPU time (user + system) of one run."""
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("failed (status %d): %s" % (status, " ".join(command[:4])))
    return elapsed, usage.ru_utime + usage.ru_stime


def compare(title, commands, cwd, rounds, reference):
    """Runs every command once per round, in a fresh random order each round."""
    wall = {name: [] for name in commands}
    cpu = {name: [] for name in commands}
    order = list(commands)
    for _ in range(rounds):
        random.shuffle(order)
        for name in order:
            elapsed, used = time_once(commands[name], cwd)
            wall[name].append(elapsed)
            cpu[name].append(used)
    medians = {name: statistics.median(values) for name, values in wall.items()}
    cpu_medians = {name: statistics.median(values) for name, values in cpu.items()}
    print("\n%s (%d rounds)" % (title, rounds))
    for name in commands:
        print("  %-28s wall median %7.1f ms (min %7.1f)   cpu median %7.1f ms" % (
            name, medians[name] * 1000, min(wall[name]) * 1000, cpu_medians[name] * 1000))
    for peer in commands:
        if peer != reference:
            print("  time ratio %s / %s: wall %.3f, cpu %.3f" % (
                reference, peer, medians[reference] / medians[peer],
                cpu_medians[reference] / cpu_medians[peer]))
    return medians


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--data", default="/tmp/hashtally-bench")
    parser.add_argument("--rounds", type=int, default=11)
    options = parser.parse_args()
    binary = os.path.realpath(options.binary)

    big, small = make_data(options.data)
    warm([big, small])
    names = sorted(os.listdir(small))

    compare("1 GiB file", {
        "hashtally -e -u big.bin": [binary, "-e", "-u", "big.bin"],
        "md5sum big.bin": ["md5sum", "big.bin"],
        "openssl dgst -md5 big.bin": ["openssl", "dgst", "-md5", "big.bin"],
    }, options.data, options.rounds, "hashtally -e -u big.bin")

    compare("10,000 files of 4 KiB, named one by one", {
        "hashtally -e -u files/*": [binary, "-e", "-u"] + ["files/" + n for n in names],
        "md5sum files/*": ["md5sum"] + ["files/" + n for n in names],
    }, options.data, options.rounds, "hashtally -e -u files/*")

    compare("10,000 files of 4 KiB, as a directory", {
        "hashtally -e -u files": [binary, "-e", "-u", "files"],
        "md5sum files/*": ["md5sum"] + ["files/" + n for n in names],
    }, options.data, options.rounds, "hashtally -e -u files")


if __name__ == "__main__":
    main()
