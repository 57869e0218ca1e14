#!/usr/bin/env python3
"""Reads a vesk result file with Biopython and prints the number of records.

usage: read_with_biopython.py blast-tab|psl FILE

blast-tab counts the HSPs Bio.SearchIO finds (one per line of BLAST tabular
output); psl counts the alignments Bio.Align finds (one per PSL line). A file
Biopython cannot read ends the script with its exception and a non-zero
status.
"""
import sys

from Bio import Align, SearchIO


def count_records(kind, path):
    if kind == "blast-tab":
        return sum(len(hit.hsps) for query in SearchIO.parse(path, "blast-tab") for hit in query)
    if kind == "psl":
        return sum(1 for _ in Align.parse(path, "psl"))
    raise SystemExit("unknown format: " + kind)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    print(count_records(sys.argv[1], sys.argv[2]))
