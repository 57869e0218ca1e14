#!/usr/bin/env python3
"""Query sets cut from a genome, for the query-set benchmarks (fixed seed).

  make_queries.py reads GENOME N LENGTH DIVERGENCE   N reads, half reverse-complemented
  make_queries.py contigs GENOME N                    the first sequence cut into N contigs
                                                      of 5 to 60 kb (fewer if it is short)
  make_queries.py joined GENOME N                     the same contigs' bases as one sequence

DIVERGENCE is the fraction of positions changed: nine in ten are
substitutions, one in ten a one-base insertion or deletion.
"""
import random
import sys

COMPLEMENT = str.maketrans("ACGTacgtNn", "TGCAtgcaNn")


def read_fasta(path):
    sequences, name, parts = [], None, []
    with open(path) as handle:
        for line in handle:
            if line.startswith(">"):
                if name is not None:
                    sequences.append((name, "".join(parts)))
                name, parts = line[1:].split()[0], []
            else:
                parts.append(line.strip().upper())
    if name is not None:
        sequences.append((name, "".join(parts)))
    return sequences


def mutate(sequence, divergence, rng):
    out = []
    for base in sequence:
        if rng.random() >= divergence:
            out.append(base)
        elif rng.random() < 0.9:
            out.append(rng.choice([b for b in "ACGT" if b != base]))
        elif rng.random() < 0.5:
            out.append(base + rng.choice("ACGT"))
        # else: deleted
    return "".join(out)


def write(name, sequence):
    sys.stdout.write(">" + name + "\n")
    for i in range(0, len(sequence), 80):
        sys.stdout.write(sequence[i:i + 80] + "\n")


def contig_bounds(length, n, rng):
    sizes = [rng.randint(5000, 60000) for _ in range(n)]
    scale = min(1.0, length / sum(sizes))
    bounds, start = [], 0
    for size in sizes:
        end = min(length, start + max(1, int(size * scale)))
        if end > start:
            bounds.append((start, end))
        start = end
    return bounds


def main():
    mode, genome = sys.argv[1], read_fasta(sys.argv[2])
    rng = random.Random(20261224)
    if mode == "reads":
        n, length, divergence = int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
        total = sum(len(s) for _, s in genome)
        for i in range(n):
            point = rng.randrange(total)
            for name, seq in genome:
                if point < len(seq):
                    break
                point -= len(seq)
            start = min(point, max(0, len(seq) - length))
            piece = mutate(seq[start:start + length], divergence, rng)
            strand = "+"
            if i % 2 == 1:
                piece, strand = piece.translate(COMPLEMENT)[::-1], "-"
            write("read%d_%s_%d%s" % (i + 1, name, start + 1, strand), piece)
    else:
        name, seq = genome[0]
        bounds = contig_bounds(len(seq), int(sys.argv[3]), rng)
        if mode == "contigs":
            for k, (start, end) in enumerate(bounds):
                write("contig%d_%d_%d" % (k + 1, start + 1, end), seq[start:end])
        else:
            write(name + "_joined", "".join(seq[s:e] for s, e in bounds))


if __name__ == "__main__":
    main()
