"""What the workflow reads of the vesk options given with --config options=...

The options are split as a shell splits them and handed to every vesk run
unchanged; vesk itself checks them (the statistics job, run first, fails on
a refused option with vesk's message). Here the workflow only refuses the
options it sets itself or that its results cannot honour, and reads the
values that its gather step applies again (-O, --plain) or that decide
whether shards can be put together (-s).
"""

import re
import shlex

# Options whose value is the next argument or follows '=' (long forms).
REFUSED = {
    ("-d", "--display"): "give the output format with --config format=D",
    ("-o", "--output"): "the workflow names its output files itself",
    ("-S", "--nbs"): "the workflow searches every sequence of the query file",
    ("--dotplot",): "a dot plot needs the whole result: draw it with one vesk run",
    ("--stats-in", "--stats-out"): "the workflow writes and reads the run-wide statistics itself",
    ("--threads",): "the jobs' threads are set with --config threads=N",
}
# -s classes (tens digit) whose order puts each query sequence's alignments
# in one block, the blocks in file order: the order that shards put end to
# end keep. The others merge or sort across query sequences.
SHARDABLE_SORT_CLASSES = (1, 3, 7)
DEFAULT_SORT = 70
DEFAULT_MAX_OUTPUT = 1000000


def split(text):
    return shlex.split(str(text or ""))


def matches(token, names):
    """Whether the argument is one of the names, alone or as --name=value."""
    return any(token == name or (name.startswith("--") and token.startswith(name + "="))
               for name in names)


def last_value(options, names):
    """The value of the last of these options, or None."""
    value = None
    for index, token in enumerate(options):
        for name in names:
            if token == name and index + 1 < len(options):
                value = options[index + 1]
            elif name.startswith("--") and token.startswith(name + "="):
                value = token[len(name) + 1:]
    return value


def leading_integer(text, default):
    """The number vesk reads: the integer prefix of the value (0 without digits)."""
    if text is None:
        return default
    found = re.match(r"\s*([+-]?\d+)", text)
    return int(found.group(1)) if found else 0


def refusal(options):
    """Why these options cannot be given to the workflow, or None."""
    for token in options:
        for names, why in REFUSED.items():
            if matches(token, names):
                return "the option %s cannot be given in options: %s" % (token.split("=")[0], why)
    return None


def sort_code(options):
    return leading_integer(last_value(options, ("-s", "--sort")), DEFAULT_SORT)


def max_output(options):
    return leading_integer(last_value(options, ("-O", "--nbO", "--nbo")), DEFAULT_MAX_OUTPUT)


def plain(options):
    return "--plain" in options


def shell_words(words):
    return " ".join(shlex.quote(word) for word in words)
