#!/usr/bin/env python3
"""Writes the seed corpus of the three fuzz targets into fuzz/corpus/.

Only needed to regenerate the committed files. The pipeline inputs follow
the layout that fuzz_pipeline.cpp reads with FuzzedDataProvider: the
settings are consumed from the end of the input (one value after the
other, each from the last bytes not yet consumed), the first sequence from
the front up to an unescaped backslash, the second sequence is the rest.
"""
import gzip
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(8)


def dna(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def mutate(s, rate):
    out = []
    for c in s:
        r = rng.random()
        if r < rate * 0.8:
            out.append(rng.choice("ACGT"))
        elif r < rate * 0.9:
            continue
        elif r < rate:
            out.append(c + rng.choice("ACGT"))
        else:
            out.append(c)
    return "".join(out)


def revcomp(s):
    return s[::-1].translate(str.maketrans("ACGT", "TGCA"))


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


# ---------------------------------------------------------------- fasta
write("fasta", "entries", ">a\nACGT\n>b\n>c\nGG\n>d\n")
write("fasta", "crlf", ">one two\r\nACGTNacgtn\r\nRYKM\r\n#two\r\nUUuu\r\n:three\rAC")
write("fasta", "leading", "ACGT\n>x\nGGT\n>y\n")
write("fasta", "invalid", ">x\nACXGT\nXX9\n\xe9-A\xe9 \t\n\x00\x00AC\x80\xff\n")
write("fasta", "bad_header", ">a\nAC>GT\n")
write("fasta", "long_name", ">" + "n" * 1500 + "\tz\n" + dna(200) + "\n")
write("fasta", "no_header", dna(300) + "\n" + dna(100))
write("fasta", "fastq", "\n@r1 a\nACGTN\n+\nIIIII\n\n@r2\r\nGG-T\r\n+r2\r\n@@@@\r\n@r3\nAC\n+\nII")
write("fasta", "gzip_two_members",
      gzip.compress(b">a\nACGTAC\n", mtime=0) + gzip.compress(b"GGT\n>b\nTTA\n", mtime=0))

# ---------------------------------------------------------------- cli
def args(*a):
    return "\0".join(a)

write("cli", "display", args("-d", "2", "a.fa"))
write("cli", "two_files", args("-p", "##-#@#,###--#", "-C", "5,-4", "-G", "-10,-2", "a.fa", "b.fa"))
write("cli", "help", args("-X", "30", "-h"))
write("cli", "lambda", args("-W", "10,20", "-L", "0.3,0.1", "-w", "0", "a.fa"))
write("cli", "sort_output", args("-s", "78", "-o", "out.txt", "-S", "2", "-c", "1", "a.fa"))
write("cli", "matrix16", args("-C", ",".join(str(v) for v in range(-8, 8)), "-M", "1", "a.fa", "b.fa"))
write("cli", "rates", args("-m", "40", "-i", "20", "-a", "50", "-e", "1.5", "-t", "0.1", "-E", "1e-5", "a.fa"))
write("cli", "refused", args("--display", "6", "-p", "---", "-C", "1,2,3,4,5", "a.fa"))

# ---------------------------------------------------------------- pipeline
class Trailer:
    """The settings bytes, written in the order fuzz_pipeline.cpp consumes them."""

    def __init__(self):
        self.consumed = []

    def int(self, value, low, high):
        v, r = value - low, high - low
        nbytes, offset = 0, 0
        while offset < 64 and (r >> offset) > 0:
            nbytes += 1
            offset += 8
        # The first byte consumed is the most significant.
        self.consumed += [(v >> (8 * (nbytes - 1 - i))) & 0xFF for i in range(nbytes)]
        return self

    def bool(self, b):
        return self.int(1 if b else 0, 0, 255)

    def pick(self, index, n):
        return self.int(index, 0, n - 1)

    def bytes(self):
        return bytes(reversed(self.consumed))


SEED_CHARS = "##@-_"


LIGHT_SEEDS = ["##-#@-##@#", "###--#-#-#"]


def pipeline_input(first, second, files=0, **o):
    o.setdefault("p", LIGHT_SEEDS)
    t = Trailer().int(files, 0, 2)
    t.int(len(o["p"]), 1, 3)
    for pattern in o["p"]:
        t.int(len(pattern), 1, 20)
        for c in pattern:
            t.pick(SEED_CHARS.index(c), 5)
    t.bool("C" in o)
    if "C" in o:
        t.pick([1, 2, 3, 4, 16].index(len(o["C"])), 5)
        for v in o["C"]:
            t.int(v, -12, 12)
    t.bool("G" in o)
    if "G" in o:
        t.int(abs(o["G"][1]), 1, 12).bool(o["G"][1] < 0).int(o["G"][0], -40, 40)
    for key, low, high in (("X", 0, 100),):
        t.bool(key in o)
        if key in o:
            t.int(o[key], low, high)
    t.bool("W" in o)
    if "W" in o:
        t.int(o["W"][0], 0, 5000).int(o["W"][1], 0, 70000)
    t.bool("w" in o)
    if "w" in o:
        t.bool(True).int(o["w"], 0, 64)
    for key, low, high in (("c", 1, 2), ("r", 0, 2), ("d", 0, 5), ("s", 0, 88), ("O", 1, 40),
                           ("e", 0, 6)):
        t.bool(key in o)
        if key in o:
            t.int(o[key], low, high)
    t.bool("E" in o)
    if "E" in o:
        t.pick(o["E"], 5)
    for key, low, high in (("T", 0, 100), ("m", 0, 40), ("i", 0, 30), ("a", 1, 99)):
        t.bool(key in o)
        if key in o:
            t.int(o[key], low, high)
    for key, n in (("t", 4), ("L", 3)):
        t.bool(key in o)
        if key in o:
            t.pick(o[key], n)
    t.bool(o.get("l", False))
    for key, low, high in (("S", 0, 3), ("M", 0, 4)):
        t.bool(key in o)
        if key in o:
            t.int(o[key], low, high)
    t.bool("padding" in o)
    if "padding" in o:
        t.int(o["padding"], 0, 20000)
    t.int(o.get("split", 0), 0, 255)
    t.bool(o.get("repeat", True))
    return first.replace("\\", "\\\\").encode() + b"\\x" + second.encode() + t.bytes()


core = dna(300)
query = dna(200) + core + dna(100) + revcomp(mutate(core, 0.05)) + dna(50)
text = dna(100) + mutate(core, 0.1) + dna(150) + mutate(core, 0.02) + dna(50)
write("pipeline", "two_files", pipeline_input(query, text))
write("pipeline", "full_display", pipeline_input(query, text, d=1, c=1, O=3))
write("pipeline", "self_inverted", pipeline_input(query, "", files=1, d=5, s=30, T=4))
write("pipeline", "self_two_chunks", pipeline_input(query, text, files=2, d=2, s=74, r=2))
write("pipeline", "selected_chunk", pipeline_input(query, text, files=2, S=2, M=1, d=1, s=44))
write("pipeline", "seeds_costs", pipeline_input(query, text, p=["##-#@#-##", "#@##--##"], C=[3, -2, -1],
                                                G=[-8, -2], X=10, d=4, s=13))
write("pipeline", "windows", pipeline_input(query.lower(), text, W=[100, 50], w=2, r=1, d=3, s=48, l=True))
write("pipeline", "matrix16", pipeline_input(query, text, C=[5, -4, -3, -4, -4, 5, -4, -3, -3, -4, 5, -4,
                                                             -4, -3, -4, 5], E=3, e=0, m=10, i=2, a=50))
write("pipeline", "handover", pipeline_input(query, text, padding=15500, c=1))
write("pipeline", "handover_two_chunks", pipeline_input(query, text, padding=15000, split=200, d=0))
write("pipeline", "self_handover", pipeline_input(query, "", files=1, padding=15800, d=1))
write("pipeline", "repeats", pipeline_input("ACGTTGCA" * 50 + core, core + "TTTTTTTTTTAAAAAAAAAA" * 20,
                                            c=1, w=0, L=0, t=1))
