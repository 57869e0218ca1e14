#!/usr/bin/env python3
"""Summary rows of genome pairs compared by vesk.

    pair_summary.py pair --query Q --text T --statistics STATS --paf PAF
    pair_summary.py gather TABLE...

"pair" writes the header and the row of one pair from the PAF (-d 8)
output of "vesk OPTIONS QUERY TEXT" and the statistics file of the same
two files (--stats-out), which gives the letters of each genome. "gather"
writes the header once and the rows of the pair tables in the order given.

Columns, tab-separated:
  query, text                  the genome names
  query_letters, text_letters  letters of each genome (as vesk counts them)
  alignments                   the alignments reported (those of -E, the
                               E-value threshold, and -O)
  query_aligned, text_aligned  bases of each genome covered by an alignment:
                               the union of the aligned intervals of each of
                               its sequences (PAF start..end, 0-based
                               half-open, forward strand), summed over them
  query_fraction, text_fraction  aligned bases / letters of the genome
  identical, columns           identical pairs and alignment columns (pairs
                               and gap columns), summed over the alignments
  identity                     identical / columns: the mean identity of the
                               aligned bases, each alignment weighted by its
                               columns; NA without alignments
Fractions are written with 6 decimals. A sequence is told apart by its name
and length as the PAF gives them.
"""

import argparse
import sys

COLUMNS = ["query", "text", "query_letters", "text_letters", "alignments",
           "query_aligned", "text_aligned", "query_fraction", "text_fraction",
           "identical", "columns", "identity"]


def fail(message):
    sys.exit("pair_summary.py: " + message)


def letters(statistics_path):
    """The first and second files' letters of a vesk statistics file."""
    found = {}
    with open(statistics_path) as stream:
        for line in stream:
            key, _, value = line.rstrip("\n").partition(" ")
            if key in ("first_letters", "second_letters"):
                found[key] = int(value)
    if len(found) != 2:
        fail("%s is not a vesk statistics file" % statistics_path)
    return found["first_letters"], found["second_letters"]


def covered(intervals):
    """Bases in the union of half-open intervals."""
    total, reach = 0, None
    for begin, end in sorted(intervals):
        if reach is None or begin > reach:
            total += end - begin
            reach = end
        elif end > reach:
            total += end - reach
            reach = end
    return total


def aligned(per_sequence):
    return sum(covered(intervals) for intervals in per_sequence.values())


def fraction(part, whole):
    return "%.6f" % (part / whole) if whole else "NA"


def pair_row(query, text, statistics_path, paf_path):
    query_letters, text_letters = letters(statistics_path)
    query_intervals, text_intervals = {}, {}
    alignments = identical = columns = 0
    with open(paf_path) as stream:
        for line in stream:
            f = line.rstrip("\n").split("\t")
            query_intervals.setdefault((f[0], f[1]), []).append((int(f[2]), int(f[3])))
            text_intervals.setdefault((f[5], f[6]), []).append((int(f[7]), int(f[8])))
            identical += int(f[9])
            columns += int(f[10])
            alignments += 1
    query_aligned, text_aligned = aligned(query_intervals), aligned(text_intervals)
    return [query, text, query_letters, text_letters, alignments, query_aligned, text_aligned,
            fraction(query_aligned, query_letters), fraction(text_aligned, text_letters),
            identical, columns, fraction(identical, columns)]


def write_row(values):
    sys.stdout.write("\t".join(str(value) for value in values) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    pair = commands.add_parser("pair")
    pair.add_argument("--query", required=True)
    pair.add_argument("--text", required=True)
    pair.add_argument("--statistics", required=True)
    pair.add_argument("--paf", required=True)
    gather = commands.add_parser("gather")
    gather.add_argument("tables", nargs="+")
    args = parser.parse_args()
    write_row(COLUMNS)
    if args.command == "pair":
        write_row(pair_row(args.query, args.text, args.statistics, args.paf))
        return
    for table in args.tables:
        with open(table) as stream:
            sys.stdout.writelines(stream.readlines()[1:])


if __name__ == "__main__":
    main()
