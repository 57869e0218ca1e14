#!/usr/bin/env python3
"""Split a query file into shards of whole sequences, in file order.

    split_query.py --name NAME QUERY SHARD_1 ... SHARD_N

The input is read as vesk reads it: gzip (told by its first two bytes,
members one after the other, anything after the last member ignored),
then FASTQ (the first byte that is no blank or line end is '@') or FASTA
(an entry begins at a line whose first byte is '>', '#' or ':'). Each
shard receives consecutive sequences, the shards in order, so that the
shards put end to end hold the sequences of the query file in its order;
their letters are balanced: shard k ends at the sequence boundary nearest
to k/N of the letters, every shard getting a sequence while there are
sequences left for it. With fewer sequences than shards the last shards
are empty files. Sequences without letters, which vesk drops, are left
out. Letters before the first FASTA header form a sequence that vesk
names after the file: it is written with the header NAME (the query file
name as vesk is given it), which must then be one word.

The shards are written uncompressed, FASTA entries and FASTQ records as
they are read (each line ended by a line feed): vesk reads in a shard the
sequences, names and letters it reads in the query file.
"""

import argparse
import array
import os
import sys
import zlib

GZIP_MAGIC = b"\x1f\x8b"
BLOCK = 1 << 16
HEADER_CHARS = b">#:"
BLANKS = b" \t"
# The letters vesk stores (either case); anything else is skipped.
LETTERS = set(b"ACGTRYNUKWSMVHDBacgtrynukwsmvhdb")
NAME_MAX = 1024


def fail(message):
    sys.exit("split_query.py: " + message)


def gzip_blocks(stream, first):
    """The decompressed blocks of the gzip members that follow one another."""
    pending = first
    decompressor = zlib.decompressobj(16 + zlib.MAX_WBITS)
    while True:
        data = pending if pending else stream.read(BLOCK)
        pending = b""
        if not data:
            return
        out = decompressor.decompress(data)
        if out:
            yield out
        if decompressor.eof:
            rest = decompressor.unused_data
            while len(rest) < 2:
                more = stream.read(BLOCK)
                if not more:
                    break
                rest += more
            if not rest.startswith(GZIP_MAGIC):
                return
            pending = rest
            decompressor = zlib.decompressobj(16 + zlib.MAX_WBITS)


def blocks(path):
    with open(path, "rb") as stream:
        first = stream.read(BLOCK)
        if first.startswith(GZIP_MAGIC):
            yield from gzip_blocks(stream, first)
            return
        while first:
            yield first
            first = stream.read(BLOCK)


def lines(path):
    """The lines of the (decompressed) file without their ends: LF, CR or CR LF."""
    pending = b""  # the unfinished line of the blocks so far
    cr_pending = False  # a CR that ended a block, which may begin a CR LF
    for block in blocks(path):
        if cr_pending:
            block = b"\r" + block
        cr_pending = block.endswith(b"\r")
        if cr_pending:
            block = block[:-1]
        parts = block.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")
        parts[0] = pending + parts[0]
        pending = parts.pop()
        yield from parts
    if pending or cr_pending:
        yield pending


def is_fastq(path):
    for line in lines(path):
        content = line.lstrip(BLANKS)
        if content:
            return content.startswith(b"@")
    return False


NOT_LETTERS = bytes(byte for byte in range(256) if byte not in LETTERS)


def letters_of(sequence):
    return len(sequence.translate(None, NOT_LETTERS))


def fasta_records(path):
    """(header line, sequence lines, letters) of each FASTA entry."""
    header, body, count = None, [], 0
    for line in lines(path):
        if line[:1] and line[:1] in HEADER_CHARS:
            if header is not None or count:
                yield header, body, count
            header, body, count = line, [], 0
        else:
            body.append(line)
            count += letters_of(line)
    if header is not None or count:
        yield header, body, count


def named_leading_entry(records, name):
    """Letters before the first header get the header vesk names them by."""
    for header, body, count in records:
        if header is None:
            word = os.fsencode(name)
            if not word or len(word) > NAME_MAX or any(c in word for c in b" \t\r\n"):
                fail("the query file has letters before its first header and its name "
                     "cannot be written as one: give those letters a header line")
            header = b">" + word
        yield header, body, count


def fastq_records(path):
    """(the four lines, letters) of each FASTQ record."""
    record = []
    for line in lines(path):
        if not record:
            content = line.lstrip(BLANKS)
            if not content:
                continue  # blanks between records
            line = content
        record.append(line)
        if len(record) == 4:
            yield record, letters_of(record[1])
            record = []
    if record:
        fail("the query file ends inside a FASTQ record")


def records(path, name, fastq):
    if fastq:
        for lines_of_record, count in fastq_records(path):
            yield b"\n".join(lines_of_record) + b"\n", count
    else:
        for header, body, count in named_leading_entry(fasta_records(path), name):
            yield header + b"\n" + b"".join(line + b"\n" for line in body), count


def shard_starts(counts, shards):
    """The index of the first sequence of each shard, then len(counts)."""
    total = sum(counts)
    starts = [0]
    taken, position = 0, 0
    for k in range(1, shards):
        target = total * k / shards
        later_shards = shards - k
        # At least one sequence while any is left, then on while that brings
        # the boundary nearer to the target and leaves a sequence for each
        # later shard.
        if taken < len(counts):
            position += counts[taken]
            taken += 1
        while len(counts) - (taken + 1) >= later_shards:
            after = position + counts[taken]
            if abs(after - target) >= abs(position - target):
                break
            position = after
            taken += 1
        starts.append(taken)
    starts.append(len(counts))
    return starts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", required=True, help="the query file name as vesk is given it")
    parser.add_argument("query")
    parser.add_argument("shards", nargs="+")
    args = parser.parse_args()
    fastq = is_fastq(args.query)
    counts = array.array("q", (count for _, count in records(args.query, args.name, fastq) if count > 0))
    starts = shard_starts(counts, len(args.shards))
    kept = (text for text, count in records(args.query, args.name, fastq) if count > 0)
    for k, path in enumerate(args.shards):
        with open(path, "wb") as out:
            for _ in range(starts[k + 1] - starts[k]):
                out.write(next(kept))


if __name__ == "__main__":
    main()
