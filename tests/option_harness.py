#!/usr/bin/env python3
"""Random option combinations on small generated inputs.

  tests/option_harness.py VESK [--cases N] [--seed S] [--timeout SECONDS]

Reads the options from VESK's usage screen (vesk -h), then runs VESK N
times, each with a few of them at random, valid and invalid values alike
(boundaries, values without digits, empty lists, huge numbers), on
small generated inputs (one or two files; plain FASTA, gzip, FASTQ; lower
case, N, other letters; sometimes a planted copy so that something is
found). Meant for a build with AddressSanitizer and UBSan. A case fails
when VESK is killed by a signal, runs past the time cap, exits with a
status other than 0 or 1, or writes a sanitizer report; a refusal with
status 1 is an answer, not a failure. Memory is capped with
ASAN_OPTIONS=hard_rss_limit_mb (RLIMIT_AS cannot be used under ASan).
The failing cases are printed with their command line; their inputs stay
in the kept directory named at the end. Exit status 1 when any failed.
"""
import argparse
import gzip
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer",
                     "WARNING: ThreadSanitizer")
MEMORY_CAP_MB = 1500


def usage_options(vesk):
    """(option, placeholder) pairs of the usage screen; placeholder '' for a flag."""
    screen = subprocess.run([vesk, "-h"], capture_output=True, text=True).stderr
    options = {}
    for line in screen.splitlines():
        match = re.match(r"^ {6}(-\w|--[\w-]+)(?:[ =](\S+))?", line)
        if not match or match.group(1) in ("-h", "-v"):
            continue
        placeholder = match.group(2) or ""
        if not placeholder.startswith("<") and "|" not in placeholder and placeholder != "FILE":
            placeholder = ""  # the start of the option's description
        options.setdefault(match.group(1), placeholder)
    return options


def number(rng, real):
    pool = ["0", "1", "2", "3", "5", "-1", "10", "99", "100", "1000", "2147483647", "2147483648",
            "-2147483649", "99999999999999999999", "", "abc", "7x", "0x10", "+4", "1e3", " 3"]
    if real:
        pool += ["0.5", "1e-5", "1e-100", "1e300", "nan", "inf", "-0.0", "2.8", "1e10"]
    return rng.choice(pool) if rng.random() < 0.7 else str(rng.randint(-5, 120))


def pattern(rng):
    seeds = []
    for _ in range(rng.randint(1, 3)):
        seeds.append("".join(rng.choice("###@-") for _ in range(rng.randint(1, 18))))
    text = ",".join(seeds)
    return rng.choice([text, text + ",", "," + text, "---", "#" * 31, text])


def value(rng, option, placeholder, workdir):
    if option == "-p":
        return pattern(rng)
    if option in ("-o", "--dotplot", "--stats-out"):
        return rng.choice([os.path.join(workdir, "out.txt"), os.path.join(workdir, "plot.svg"),
                           os.path.join(workdir, "stats.txt"), "/nonexistent/dir/x", ""])
    if option == "--text-index-file":
        # text.vix is sometimes written beforehand, a damaged index (run_case).
        return rng.choice([os.path.join(workdir, "text.vix"), os.path.join(workdir, "a.fa"),
                           os.path.join(workdir, "out.txt"), "/nonexistent/dir/x", ""])
    if option == "--stats-in":
        # stats.txt is written for the case's files before it runs (run_case).
        return rng.choice([os.path.join(workdir, "stats.txt"), os.path.join(workdir, "a.fa"),
                           "/nonexistent/dir/x", ""])
    if "|" in placeholder:
        return rng.choice(placeholder.split("=")[-1].split("|") + ["sometimes", ""])
    parts = placeholder.count("<")
    real = "real" in placeholder
    if option == "-C":
        parts = rng.choice([1, 2, 3, 4, 5, 16, 17])
    return ",".join(number(rng, real) for _ in range(max(parts, 1)))


def dna(rng, length, alphabet="ACGT"):
    return "".join(rng.choice(alphabet) for _ in range(length))


def write_input(rng, path, base):
    """A FASTA or FASTQ file of a few sequences, some holding pieces of base."""
    records = []
    for k in range(rng.randint(1, 4)):
        length = rng.choice([0, 5, 11, 40, 300, 1500])
        seq = dna(rng, length, rng.choice(["ACGT", "ACGTacgtN", "ACGTRYKMN", "ACDEFGHIKLMNPQ"]))
        if base and rng.random() < 0.6:
            start = rng.randrange(max(1, len(base) - 400))
            seq += base[start:start + rng.randint(50, 400)]
        records.append(("s%d extra words" % k, seq))
    if rng.random() < 0.2:
        text = "".join("@%s\n%s\n+\n%s\n" % (name, seq, "I" * len(seq)) for name, seq in records)
    else:
        text = "".join(">%s\n%s\n" % (name, seq) for name, seq in records)
    data = text.encode()
    if rng.random() < 0.2:
        data = gzip.compress(data)
    with open(path, "wb") as handle:
        handle.write(data)


def write_damaged_index(rng, path):
    """A text index file's magic and byte order, then random bytes."""
    with open(path, "wb") as handle:
        handle.write(b"vesk-tix" + (0x01020304).to_bytes(4, sys.byteorder) +
                     bytes(rng.randrange(256) for _ in range(rng.choice([0, 4, 60, 3000]))))


def run_checked(args, workdir, timeout):
    """The exit status (0 or 1) of the command, or what went wrong."""
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = "detect_leaks=1:hard_rss_limit_mb=%d:allocator_may_return_null=1" % MEMORY_CAP_MB
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
    try:
        done = subprocess.run(args, capture_output=True, timeout=timeout, env=env, cwd=workdir)
    except subprocess.TimeoutExpired:
        return "ran past %d s" % timeout
    err = done.stderr.decode(errors="replace")
    if done.returncode < 0:
        return "killed by signal %d" % -done.returncode
    if done.returncode not in (0, 1):
        return "exit status %d" % done.returncode
    for report in SANITIZER_REPORTS:
        if report in err:
            return "sanitizer report: " + err[err.index(report):][:300]
    return done.returncode


def run_case(vesk, rng, options, workdir, timeout):
    """The command line and its exit status (0 or 1), or what went wrong."""
    base = dna(rng, 2000)
    files = [os.path.join(workdir, "a.fa"), os.path.join(workdir, "b.fa")]
    for path in files:
        write_input(rng, path, base)
    chosen = files[:rng.choice([1, 2, 2])]
    args = [vesk]
    for option in rng.sample(sorted(options), rng.randint(0, 4)):
        placeholder = options[option]
        if not placeholder:
            args.append(option)
        elif option.startswith("--") and rng.random() < 0.5:
            args.append(option + "=" + value(rng, option, placeholder, workdir))
        else:
            args += [option, value(rng, option, placeholder, workdir)]
    args += chosen
    if rng.random() < 0.5:
        write_damaged_index(rng, os.path.join(workdir, "text.vix"))
    if any(arg.startswith("--stats-in") for arg in args):
        # The statistics of these files, sometimes under other scoring options than the case's.
        statistics = [vesk, "--stats-out", os.path.join(workdir, "stats.txt")]
        if rng.random() < 0.3:
            statistics += ["-M", str(rng.randint(0, 4))]
        outcome = run_checked(statistics + chosen, workdir, timeout)
        if outcome not in (0, 1):
            return statistics + chosen, outcome
    return args, run_checked(args, workdir, timeout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vesk")
    parser.add_argument("--cases", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--timeout", type=int, default=60)
    args = parser.parse_args()
    vesk = os.path.abspath(args.vesk)
    options = usage_options(vesk)
    if len(options) < 20:
        sys.exit("option_harness: only %d options read from the usage screen" % len(options))
    rng = random.Random(args.seed)
    kept = tempfile.mkdtemp(prefix="vesk-options-")
    failures = 0
    statuses = {0: 0, 1: 0}
    for case in range(args.cases):
        workdir = os.path.join(kept, "case%d" % case)
        os.makedirs(workdir)
        command, outcome = run_case(vesk, rng, options, workdir, args.timeout)
        if outcome in statuses:
            statuses[outcome] += 1
            shutil.rmtree(workdir)
            continue
        failures += 1
        print("case %d: %s\n  %s" % (case, outcome, " ".join(repr(a) for a in command)))
    print("option_harness: %d cases (%d ran to the end, %d refused), %d options, %d failed"
          % (args.cases, statuses[0], statuses[1], len(options), failures))
    if failures == 0:
        shutil.rmtree(kept)
    else:
        print("inputs of the failing cases in " + kept)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
