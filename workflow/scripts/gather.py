#!/usr/bin/env python3
"""Put the results of the query shards together as one vesk run writes them.

    gather.py --format D [--plain] --max-output N --command-line TEXT
              --output FILE --shards S_1 ... S_N --results R_1 ... R_N

Each R_k is the output of vesk -d D on shard S_k with the run-wide
statistics (--stats-in), or an empty file for an empty shard. vesk writes
a header (-d 2, 3 and 4 a comment line, -d 6 the @HD, @SQ and @PG lines,
-d 7 the version line and a blank line; -d 2 none with --plain), then the
alignments, each query sequence's in one block, the blocks in file order
(the sort classes 1, 3 and 7), and -d 4 and 5 (not --plain) a track line
before the first alignment of each query sequence. So the whole run's
output is the header once, then the alignments of the shards in shard
order, with two rules that span the shards applied again here:

- -O: the whole run writes the first N alignments of its list only (with
  the track lines before them), where each shard wrote its first N;
- SAM: the best-scoring alignment of a query sequence among those written
  (the first of them on a tie) is its primary record: when -O ends the
  output inside a query sequence's block, that block's flags are set anew
  among the records kept. (A block is told by its query name: two query
  sequences one after the other with the same first word and a limit that
  falls in the second would be taken as one.)

The @PG line names the command of the whole run (--command-line), its tabs
and line ends written as blanks, as vesk writes it.
"""

import argparse
import io
import os
import sys

SAM_SECONDARY = 256
TRACK = b"track "


def fail(message):
    sys.exit("gather.py: " + message)


def header_lines(fmt, plain, lines):
    """How many of the lines of a shard's output are its header."""
    if fmt in (2, 3, 4):
        return 0 if fmt == 2 and plain else 1
    if fmt == 6:
        # @HD, one @SQ line per text sequence, @PG.
        count = 1
        while count < len(lines) and lines[count].startswith(b"@SQ\t"):
            count += 1
        return count + 1
    if fmt == 7:
        return 2
    return 0


def is_track(fmt, line):
    return fmt in (4, 5) and line.startswith(TRACK)


def starts_record(fmt, line):
    """Whether the line begins an alignment's record."""
    if fmt == 1:
        return line.startswith(b"*(")
    if fmt == 7:
        return line.startswith(b"a ")
    return not is_track(fmt, line)


def body_lines(fmt, plain, data):
    lines = io.BytesIO(data).readlines()  # line feeds only, as vesk ends its lines
    count = header_lines(fmt, plain, lines)
    return lines[:count], lines[count:]


def reported(fmt, lines, max_output):
    """The lines of the first max_output records (with the track lines
    before them), and whether the limit was reached."""
    kept, records = [], 0
    for line in lines:
        begins = starts_record(fmt, line)
        if (begins or is_track(fmt, line)) and records == max_output:
            break
        records += 1 if begins else 0
        kept.append(line)
    return kept, records == max_output


def sam_fields(line):
    return line.rstrip(b"\n").split(b"\t")


def score_of(fields):
    for field in fields[11:]:
        if field.startswith(b"AS:i:"):
            return int(field[5:])
    fail("a SAM record without its AS:i: tag")


def reflag_last_block(kept):
    """Primary flags of the last query block among the kept SAM records."""
    name = sam_fields(kept[-1])[0]
    first = len(kept)
    while first > 0 and sam_fields(kept[first - 1])[0] == name:
        first -= 1
    block = [sam_fields(line) for line in kept[first:]]
    best = 0
    for index, fields in enumerate(block):
        if score_of(fields) > score_of(block[best]):
            best = index
    for index, fields in enumerate(block):
        flag = int(fields[1]) & ~SAM_SECONDARY
        if index != best:
            flag |= SAM_SECONDARY
        fields[1] = str(flag).encode()
        kept[first + index] = b"\t".join(fields) + b"\n"


def pg_line(command_line):
    value = os.fsencode(command_line)
    for end in (b"\t", b"\n", b"\r"):
        value = value.replace(end, b" ")
    return value


def with_command_line(header, command_line):
    """The header with the command line of the whole run in its @PG line."""
    lines = []
    for line in header:
        if line.startswith(b"@PG\t"):
            at = line.index(b"\tCL:")
            line = line[:at] + b"\tCL:" + pg_line(command_line) + b"\n"
        lines.append(line)
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--format", type=int, required=True)
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--max-output", type=int, required=True)
    parser.add_argument("--command-line", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--shards", nargs="+", required=True)
    parser.add_argument("--results", nargs="+", required=True)
    args = parser.parse_args()
    if len(args.shards) != len(args.results):
        fail("as many results as shards are needed")
    header, body = None, []
    for shard, result in zip(args.shards, args.results):
        if os.path.getsize(shard) == 0:
            continue  # an empty shard: nothing was searched
        with open(result, "rb") as stream:
            shard_header, shard_body = body_lines(args.format, args.plain, stream.read())
        if header is None:
            header = shard_header
        body.extend(shard_body)
    if header is None:
        fail("every shard is empty")
    kept, limit_reached = reported(args.format, body, args.max_output)
    if args.format == 6 and limit_reached and len(kept) < len(body):
        following = sam_fields(body[len(kept)])[0]
        if following == sam_fields(kept[-1])[0]:
            reflag_last_block(kept)
    if args.format == 6:
        header = with_command_line(header, args.command_line)
    temporary = args.output + ".gathering"
    with open(temporary, "wb") as out:
        out.writelines(header)
        out.writelines(kept)
    os.replace(temporary, args.output)


if __name__ == "__main__":
    main()
