/*
 * Checks read_sequence_file from the bytes on disk to the SequenceData it returns or the Fatal it
 * throws. Each fixture test writes small or block-crossing files into its own temporary directory,
 * reads them back and compares codes, chunk names, starts and sizes, and base and trinucleotide
 * counts. FASTA, FASTQ and gzip input all go through this one call, so the formats can be compared
 * by their results. Error texts are compared whole, path included.
 */
#include "sequence/fasta.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/fatal.h"
#include "core/codes.h"
#include "e2e/harness.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

std::string codes_to_letters(const std::vector<uint8_t>& codes) {
  std::string letters;
  for (uint8_t code : codes) letters.push_back(CODE_TO_LETTER[code]);
  return letters;
}

// Reads the word as a three-digit number in base 4, first letter most significant: ACG is 16 * 0 +
// 4 * 1 + 2 = 6. Going through CODE_TO_BASE makes lower case count like upper case and U like T.
int trinucleotide_index(const char* word) {
  const auto base = [](char c) {
    return CODE_TO_BASE[static_cast<uint8_t>(LETTER_TO_CODE[static_cast<unsigned char>(c)])];
  };
  return 16 * base(word[0]) + 4 * base(word[1]) + base(word[2]);
}

// The reader's warning for an invalid character of the file at path.
std::string warning_text(const std::string& path, const std::string& shown, const char* value,
                         int line, int column) {
  // shown is the character as printed, or an escape such as \xe9 for a byte that is not plain
  // ASCII, while value is its hexadecimal code. Lines and columns count from 1.
  return "* Warning : file \"" + path + "\" : invalid character '" + shown + "' (\"" + value +
         "\") on line " + std::to_string(line) + ", column " + std::to_string(column) +
         " (ignored and not reported anymore on this file)\n";
}

class FastaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so it needs a mutable buffer, and dir_ can be set only
    // after the call.
    std::string pattern = (fs::temp_directory_path() / "vesk_fasta_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps CR, NUL and other control bytes as given. The temporary stream closes at the
  // end of its statement, so the file is complete before the path is returned. Writing a name
  // again replaces the earlier content.
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // The Fatal thrown by read_sequence_file on the file, with its text checked.
  void expect_fatal(const std::string& path, const std::string& text) {
    try {
      read_sequence_file(path);
      // Records the failure without leaving the test, so the remaining cases of a calling loop
      // still run.
      ADD_FAILURE() << "no failure for " << path;
    } catch (const Fatal& failure) {
      EXPECT_EQ(failure.text, text);
      EXPECT_EQ(failure.status, FAILURE_STATUS);
    }
  }

  fs::path dir_;
};

// b is empty in the middle and d at the end. Neither leaves a trace in the parallel lists: c
// starts at 4, right after a's four letters.
TEST_F(FastaTest, EmptyEntriesAreDroppedWherever) {
  const SequenceData d = read_sequence_file(write("f.fa", ">a\nACGT\n>b\n>c\nGG\n>d\n"));
  EXPECT_EQ(d.size, 6);
  ASSERT_EQ(d.nbchunks, 2);
  EXPECT_EQ(d.chunkname, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(d.chunkstart, (std::vector<int32_t>{0, 4}));
  EXPECT_EQ(d.chunksize, (std::vector<int32_t>{4, 2}));
  EXPECT_EQ(codes_to_letters(d.data), "ACGTGG");

  const SequenceData first_empty = read_sequence_file(write("g.fa", ">a\n>b\nAC\n"));
  EXPECT_EQ(first_empty.chunkname, std::vector<std::string>{"b"});
  EXPECT_EQ(first_empty.chunkstart, std::vector<int32_t>{0});
  EXPECT_EQ(first_empty.chunksize, std::vector<int32_t>{2});
}

// Line ends are dropped, so the chunk runs across both lines: A C G T are codes 0 to 3 and N is 6.
TEST_F(FastaTest, FileWithoutHeaderIsOneChunkNamedAfterTheFile) {
  const std::string path = write("plain.fa", "ACG\nTN\n");
  const SequenceData d = read_sequence_file(path);
  EXPECT_EQ(d.filename, path);
  EXPECT_EQ(d.data, (std::vector<uint8_t>{0, 1, 2, 3, 6}));
  ASSERT_EQ(d.nbchunks, 1);
  EXPECT_EQ(d.chunkname, std::vector<std::string>{path});
  EXPECT_EQ(d.chunkstart, std::vector<int32_t>{0});
  EXPECT_EQ(d.chunksize, std::vector<int32_t>{5});
}

// The leading letters take the file's path as name, as in a file without headers. y is empty and
// dropped, which leaves two chunks of 2 and 3 letters.
TEST_F(FastaTest, LettersBeforeTheFirstHeaderFormChunkZero) {
  const std::string path = write("lead.fa", "AC\n>x\nGGT\n>y\n");
  const SequenceData d = read_sequence_file(path);
  EXPECT_EQ(d.size, 5);
  EXPECT_EQ(d.chunkname, (std::vector<std::string>{path, "x"}));
  EXPECT_EQ(d.chunkstart, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(d.chunksize, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(codes_to_letters(d.data), "ACGGT");
  EXPECT_EQ(d.base_count, (std::array<uint32_t, 4>{1, 1, 2, 1}));

  const SequenceData only_leading = read_sequence_file(write("lead2.fa", "AC\n>x\n"));
  EXPECT_EQ(only_leading.chunkname, std::vector<std::string>{only_leading.filename});
  EXPECT_EQ(only_leading.chunksize, std::vector<int32_t>{2});
}

TEST_F(FastaTest, CaseIsKeptAndUCountsAsT) {
  const SequenceData d = read_sequence_file(write("f.fa", ">x\nacgtUuRn\n"));
  // Lower case is the upper-case code plus 16: a is 16, U is 7 and u is 23. T counts 3 from t, U
  // and u, while R and n add to no base.
  EXPECT_EQ(d.data, (std::vector<uint8_t>{16, 17, 18, 19, 7, 23, 4, 22}));
  EXPECT_EQ(d.base_count, (std::array<uint32_t, 4>{1, 1, 1, 3}));
}

// N and the line end do not break a word, so chunk a gives ACG and CGT. TT is too short, and
// without a restart at the header it would go on to form TTG with the next chunk.
TEST_F(FastaTest, TrinucleotidesSkipOtherLettersAndRestartAtHeaders) {
  const SequenceData d = read_sequence_file(write("f.fa", ">a\nAC\nNGT\n>b\nTT\n>c\nGAtc\n"));
  std::array<uint32_t, 64> expected{};
  for (const char* word : {"ACG", "CGT", "GAT", "ATC"}) ++expected[trinucleotide_index(word)];
  EXPECT_EQ(d.trinucleotide_count, expected);
  EXPECT_EQ(d.base_count, (std::array<uint32_t, 4>{2, 2, 2, 4}));
}

// The composition of a file long enough to be counted in pieces on
// several threads, the pieces cutting records of every size (empty, one
// base, runs of other letters between bases): the counts of one plain pass
// over its records, whatever the number of threads.
TEST_F(FastaTest, CompositionCountedInPiecesIsThatOfOnePass) {
  std::mt19937 rng(17);
  const std::string letters = "ACGTacgtNRYnu";
  std::string file = "ACGNT\n";
  // records mirrors the file's entries without headers, beginning with the letters that stand
  // before the first header, which form a record of their own.
  std::vector<std::string> records{"ACGNT"};
  while (file.size() < (std::size_t{3} << 19)) {
    // Records of 200000 letters are long enough to be cut by a piece boundary, while those of 0 to
    // 2 cannot hold a trinucleotide by themselves.
    const std::size_t sizes[] = {0, 1, 2, 3, 7, 1000, 200000};
    std::string record;
    for (std::size_t k = sizes[rng() % 7]; k > 0; --k) record.push_back(letters[rng() % 13]);
    file += ">r\n" + record + "\n";
    records.push_back(record);
  }
  std::array<uint32_t, 4> bases{};
  std::array<uint32_t, 64> trinucleotides{};
  for (const std::string& record : records) {
    // Holds the record's bases alone, so its last three form a word even when other letters stood
    // between them. A new window per record keeps words from crossing headers.
    std::string window;
    for (const char c : record) {
      const uint8_t code = static_cast<uint8_t>(LETTER_TO_CODE[static_cast<unsigned char>(c)]);
      if (!is_base_code(code)) continue;
      ++bases[CODE_TO_BASE[code]];
      window.push_back(c);
      if (window.size() >= 3) ++trinucleotides[trinucleotide_index(&window[window.size() - 3])];
    }
  }
  const std::string path = write("long.fa", file);
  for (const int threads : {1, 7}) {
    const SequenceData d = read_sequence_file(path, threads);
    EXPECT_EQ(d.base_count, bases) << threads;
    EXPECT_EQ(d.trinucleotide_count, trinucleotides) << threads;
  }
}

TEST_F(FastaTest, HeaderNames) {
  const SequenceData d =
      read_sequence_file(write("f.fa", "> chr1 x\nA\n>two\tparts\rC\r\n#hash\nG\n:colon"));
  // '>' and '#' both open a header, and the blank after '>' becomes a leading '_' in the name but
  // is left out of the word. A CR ends the second header, and the last one, ":colon", has no
  // letters and is dropped.
  EXPECT_EQ(d.chunkname, (std::vector<std::string>{"_chr1_x", "two_parts", "hash"}));
  // A one-word header keeps no separate word: chunk_word gives the name.
  EXPECT_EQ(d.chunkword, (std::vector<std::string>{"chr1", "two", ""}));
  EXPECT_EQ(chunk_word(d, 2), "hash");
  EXPECT_EQ(d.chunksize, (std::vector<int32_t>{1, 1, 1}));
}

// Control bytes (NUL, escape, BEL, DEL) in a name become '_' like blanks, in
// FASTA and FASTQ headers and in a file name that names a chunk; NUL cuts
// nothing.
TEST_F(FastaTest, ControlBytesOfNamesBecomeUnderscores) {
  // The NUL is added as a single char because a string literal would end at it.
  const std::string header = std::string("\x1b]0;t\x07") + '\0' + "b\x7f c";
  const SequenceData fasta = read_sequence_file(write("c.fa", ">" + header + "\nACGT\n"));
  EXPECT_EQ(fasta.chunkname, std::vector<std::string>{"_]0;t__b__c"});
  // The word ends at the blank, not at DEL, which is why it closes with an underscore.
  EXPECT_EQ(fasta.chunkword, std::vector<std::string>{"_]0;t__b_"});
  const SequenceData fastq = read_sequence_file(write("c.fq", "@" + header + "\nACGT\n+\nIIII\n"));
  EXPECT_EQ(fastq.chunkname, std::vector<std::string>{"_]0;t__b__c"});
  const std::string path = write("n\x1b.fa", "ACGT\n>x\nACGT\n");
  const SequenceData named_after_file = read_sequence_file(path);
  // Cuts the last four bytes, the escape and ".fa", and puts '_' in place of the escape.
  EXPECT_EQ(named_after_file.chunkname[0], path.substr(0, path.size() - 4) + "_.fa");
}

// A header far longer than a read block keeps its first CHUNK_NAME_MAX
// characters; the letters after it, spread over several blocks, all arrive.
TEST_F(FastaTest, LongHeaderIsCutAndLargeFileCrossesBlocks) {
  const std::string name(300000, 'n');
  std::string body;
  const std::string line = "ACGTACGTAC\n";
  for (int i = 0; i < 20000; ++i) body += line;
  const SequenceData d = read_sequence_file(write("f.fa", ">" + name + "\n" + body + ">b\n" + body));
  ASSERT_EQ(d.nbchunks, 2);
  EXPECT_EQ(d.chunkname[0], std::string(CHUNK_NAME_MAX, 'n'));
  EXPECT_EQ(d.chunkname[1], "b");
  EXPECT_EQ(d.chunksize, (std::vector<int32_t>{200000, 200000}));
  EXPECT_EQ(d.chunkstart[1], 200000);
  EXPECT_EQ(d.size, 400000);
  // The ten letters span the join of the chunks: five end the first body (CGTAC) and five begin
  // the second (ACGTA).
  EXPECT_EQ(codes_to_letters(d.data).substr(199995, 10), "CGTACACGTA");
  // A line holds 3 A, 3 C, 2 G and 2 T, and the two bodies have 40000 lines in all.
  EXPECT_EQ(d.base_count, (std::array<uint32_t, 4>{120000, 120000, 80000, 80000}));
}

// The second and third X and the second \xE9 bring no new warning, and the blank and tab bring
// none at all. All of them are left out of the data, so the columns reported are those of the
// file, not of the letters kept.
TEST_F(FastaTest, InvalidCharactersAreWarnedOncePerByteValue) {
  const std::string path = write("f.fa", ">x\nACXGT\nXX9\n\xE9-A\xE9 \t\n");
  testing::internal::CaptureStderr();
  const SequenceData d = read_sequence_file(path);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, warning_text(path, "X", "0x58", 2, 3) + warning_text(path, "9", "0x39", 3, 3) +
                     warning_text(path, "\\xe9", "0xE9", 4, 1) + warning_text(path, "-", "0x2D", 4, 2));
  EXPECT_EQ(codes_to_letters(d.data), "ACGTA");
}

// Headers without letters make a file as empty as one of zero bytes. A header character is
// accepted only at the very start of a line: in " :x" one blank before it makes it an error at
// column 2.
TEST_F(FastaTest, InputErrors) {
  struct Case {
    const char* content;
    const char* before_name;
    const char* after_name;
  };
  const Case cases[] = {
      {"", "* Error : empty file \"", "\"\n"},
      {">a\n>b\r\n#c\n", "* Error : empty file \"", "\"\n"},
      {"ACGT>x\n", "* Error : file \"", "\" : invalid header char '>' on line 1, column 5\n"},
      // CR LF counts as two lines, also after a header line.
      {">a\r\nAC\r\nG#\n", "* Error : file \"", "\" : invalid header char '#' on line 5, column 2\n"},
      {"AC\n :x\n", "* Error : file \"", "\" : invalid header char ':' on line 2, column 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string path = write("e.fa", c.content);
    expect_fatal(path, c.before_name + path + c.after_name);
  }
}

TEST_F(FastaTest, UnreadableFiles) {
  const std::string missing = (dir_ / "missing.fa").string();
  expect_fatal(missing, "* Error : unable to open \"" + missing + "\": errno = " +
                            std::to_string(ENOENT) + " \n");

  // A directory opens but cannot be read: it is no empty file.
  const std::string directory = (dir_ / "sub").string();
  fs::create_directory(directory);
  expect_fatal(directory, "* Error : unable to read \"" + directory + "\": errno = " +
                              std::to_string(EISDIR) + " \n");
}

TEST_F(FastaTest, FileThatCannotBeRewoundIsUnreadable) {
  const std::string fifo = (dir_ / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing waits until a reader opens it, so the writer needs a thread of its
  // own while this one reads.
  std::thread writer([&] {
    std::FILE* out = std::fopen(fifo.c_str(), "w");
    if (out == nullptr) return;
    std::fputs(">x\nACGT\n", out);
    std::fclose(out);
  });
  expect_fatal(fifo,
               "* Error : unable to read \"" + fifo + "\": errno = " + std::to_string(ESPIPE) + " \n");
  // A std::thread destroyed before it is joined ends the program. expect_fatal records failures
  // without throwing, so a wrong text still leads here.
  writer.join();
}

// The same entries as FASTA and as FASTQ, plain and gzip-compressed (one
// member, or two split inside an entry as concatenated streams are), under
// names that say nothing of the format: the same data every time. Entries
// cross the 64 KiB read blocks; one FASTQ record is empty (dropped, like an
// empty FASTA entry), one quality line begins with '@', one '+' line
// repeats the name, and the last line has no line end.
TEST_F(FastaTest, FastqAndGzipGiveTheDataOfThePlainFasta) {
  const std::string s1 = test::random_dna(70000, 1), s2 = "acgtNNRYacgt", s3 = test::random_dna(90000, 3);
  const std::string fasta = ">r1 first\tread\n" + s1.substr(0, 35000) + "\n" + s1.substr(35000) +
                            "\n>r2\n" + s2 + "\n>empty\n>r3\n" + s3 + "\n";
  // The quality string is as long as seq, as the reader demands, and end is a parameter so that
  // one builder serves LF, CR and CR LF files.
  const auto fastq_record = [](const std::string& name, const std::string& seq, const std::string& plus,
                               char quality, const std::string& end) {
    return "@" + name + end + seq + end + "+" + plus + end + std::string(seq.size(), quality) + end;
  };
  const std::string fastq = fastq_record("r1 first\tread", s1, "", 'I', "\n") +
                            fastq_record("r2", s2, "r2", '@', "\n") + fastq_record("empty", "", "", 'I', "\n") +
                            "\n\n" + fastq_record("r3", s3, "", '#', "\n");
  // Line ends change from record to record. The empty record is left out, which must not alter the
  // result since the reader drops it anyway.
  const std::string fastq_crlf = fastq_record("r1 first\tread", s1, "", 'I', "\r\n") +
                                 fastq_record("r2", s2, "", 'I', "\r") +
                                 fastq_record("r3", s3, "", 'I', "\r\n");
  const SequenceData expected = read_sequence_file(write("reference.fa", fasta));
  ASSERT_EQ(expected.nbchunks, 3);
  EXPECT_EQ(expected.chunkname, (std::vector<std::string>{"r1_first_read", "r2", "r3"}));

  const std::size_t split = fasta.size() / 2;
  const std::string two_members = test::gzip_compress(fasta.substr(0, split)) +
                                  test::gzip_compress(fasta.substr(split));
  // Names and contents disagree on purpose, as with plain text under "plain.gz": the format has to
  // be found from the bytes. The CR LF variant loses its last two bytes and so ends right after a
  // quality line.
  const std::vector<std::pair<std::string, std::string>> variants = {
      {"gzip.fa", test::gzip_compress(fasta)},
      {"two_members.txt", two_members},
      {"plain.gz", fasta},
      {"reads.fa", fastq},
      {"reads_crlf.fq", fastq_crlf.substr(0, fastq_crlf.size() - 2)},
      {"reads.fq.gz", test::gzip_compress(fastq)},
      {"leading_blank_lines.fq", "\n  \r\n" + fastq},
  };
  for (const auto& [name, content] : variants) {
    SCOPED_TRACE(name);
    const SequenceData d = read_sequence_file(write(name, content));
    EXPECT_EQ(d.size, expected.size);
    EXPECT_TRUE(d.data == expected.data);
    EXPECT_EQ(d.nbchunks, expected.nbchunks);
    EXPECT_EQ(d.chunkname, expected.chunkname);
    EXPECT_EQ(d.chunkstart, expected.chunkstart);
    EXPECT_EQ(d.chunksize, expected.chunksize);
    EXPECT_EQ(d.base_count, expected.base_count);
    EXPECT_EQ(d.trinucleotide_count, expected.trinucleotide_count);
  }
}

// In FASTQ a header character within a sequence line is one more invalid
// byte; qualities are never looked at.
TEST_F(FastaTest, FastqSequenceLinesAreReadAsFastaLetters) {
  // Quality lines match the sequence line as written, not the letters kept: six values for
  // "AC-G>T", of which four letters stay, and three for "T T", where the blank counts too.
  const std::string path = write("w.fq", "@a\nAC-G>T\n+\n!!\"#$%\n\n@b\r\nT T\r\n+\r\nXYZ\r\n");
  testing::internal::CaptureStderr();
  const SequenceData d = read_sequence_file(path);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, warning_text(path, "-", "0x2D", 2, 3) + warning_text(path, ">", "0x3E", 2, 5));
  EXPECT_EQ(codes_to_letters(d.data), "ACGTTT");
  EXPECT_EQ(d.chunkname, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d.chunksize, (std::vector<int32_t>{4, 2}));
}

// A short quality line closed by a line end is a wrong count, while one that runs into the end of
// the file is a truncated record. Records are numbered from 1, and the number must be that of the
// faulty record, not of the last good one.
TEST_F(FastaTest, MalformedFastqNamesTheRecord) {
  const std::pair<const char*, const char*> cases[] = {
      {"@a\nACGT\n+\nIII\n", "record 1 has 3 quality values for a sequence line of 4 characters"},
      {"@a\nAC\n+\nII\n@b\nACGT\n+\nIIIII\n",
       "record 2 has 5 quality values for a sequence line of 4 characters"},
      {"@a\nAC\n+\nII\n@b\nACGT\n", "record 2 is truncated"},
      {"@a\nACGT\n+\nII", "record 1 is truncated"},
      {"@a\nACGT\n+", "record 1 is truncated"},
      {"@a", "record 1 is truncated"},
      {"@a\nACGT\nACGT\n+\nIIIIIIII\n",
       "record 1 has no '+' line after its sequence line (one sequence line per record)"},
      {"@a\nAC\n+\nII\n>b\nACGT\n", "record 2 does not begin with '@'"},
  };
  for (const auto& [content, reason] : cases) {
    SCOPED_TRACE(content);
    const std::string path = write("bad.fq", content);
    expect_fatal(path, "* Error : file \"" + path + "\" : FASTQ " + reason + "\n");
  }
  // The record itself is well formed, with zero qualities for zero letters; the file fails because
  // no letters remain once it is dropped.
  const std::string empty = write("empty.fq", "@a\n\n+\n\n");
  expect_fatal(empty, "* Error : empty file \"" + empty + "\"\n");
}

// A stream cut anywhere, in the first member or in the second, is
// truncated; a damaged one is corrupt, with zlib's reason.
TEST_F(FastaTest, DamagedGzipIsAnError) {
  const std::string fasta = ">a\n" + test::random_dna(5000, 7) + "\n";
  const std::string one = test::gzip_compress(fasta);
  std::string bad_check = one;
  bad_check[bad_check.size() - 8] ^= 0x55;  // the CRC-32 of the trailer
  std::string bad_method = one;
  bad_method[2] = 7;  // deflate is 8
  const struct {
    std::string content;
    std::string reason;
  } cases[] = {
      {one.substr(0, one.size() / 2), "the gzip data is truncated"},
      {one.substr(0, one.size() - 1), "the gzip data is truncated"},
      {one.substr(0, 2), "the gzip data is truncated"},
      {one + one.substr(0, 20), "the gzip data is truncated"},
      {bad_check, "corrupt gzip data (incorrect data check)"},
      {bad_method, "corrupt gzip data (unknown compression method)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string path = write("bad.gz", c.content);
    expect_fatal(path, "* Error : file \"" + path + "\" : " + c.reason + "\n");
  }
  // The stream is valid but unpacks to nothing, so it is reported as an empty file and not as
  // damaged gzip data.
  const std::string empty = write("empty.gz", test::gzip_compress(""));
  expect_fatal(empty, "* Error : empty file \"" + empty + "\"\n");
}

}  // namespace
}  // namespace vesk
