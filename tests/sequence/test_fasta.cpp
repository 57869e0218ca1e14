#include "sequence/fasta.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/fatal.h"
#include "core/codes.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

std::string codes_to_letters(const std::vector<uint8_t>& codes) {
  std::string letters;
  for (uint8_t code : codes) letters.push_back(CODE_TO_LETTER[code]);
  return letters;
}

int trinucleotide_index(const char* word) {
  const auto base = [](char c) {
    return CODE_TO_BASE[static_cast<uint8_t>(LETTER_TO_CODE[static_cast<unsigned char>(c)])];
  };
  return 16 * base(word[0]) + 4 * base(word[1]) + base(word[2]);
}

class FastaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesk_fasta_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // The Fatal thrown by read_sequence_file on the file, with its text checked.
  void expect_fatal(const std::string& path, const std::string& text) {
    try {
      read_sequence_file(path);
      ADD_FAILURE() << "no failure for " << path;
    } catch (const Fatal& failure) {
      EXPECT_EQ(failure.text, text);
      EXPECT_EQ(failure.status, FAILURE_STATUS);
    }
  }

  fs::path dir_;
};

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
  EXPECT_EQ(d.data, (std::vector<uint8_t>{16, 17, 18, 19, 7, 23, 4, 22}));
  EXPECT_EQ(d.base_count, (std::array<uint32_t, 4>{1, 1, 1, 3}));
}

TEST_F(FastaTest, TrinucleotidesSkipOtherLettersAndRestartAtHeaders) {
  const SequenceData d = read_sequence_file(write("f.fa", ">a\nAC\nNGT\n>b\nTT\n>c\nGAtc\n"));
  std::array<uint32_t, 64> expected{};
  for (const char* word : {"ACG", "CGT", "GAT", "ATC"}) ++expected[trinucleotide_index(word)];
  EXPECT_EQ(d.trinucleotide_count, expected);
  EXPECT_EQ(d.base_count, (std::array<uint32_t, 4>{2, 2, 2, 4}));
}

TEST_F(FastaTest, HeaderNames) {
  const SequenceData d =
      read_sequence_file(write("f.fa", "> chr1 x\nA\n>two\tparts\rC\r\n#hash\nG\n:colon"));
  EXPECT_EQ(d.chunkname, (std::vector<std::string>{"_chr1_x", "two_parts", "hash"}));
  EXPECT_EQ(d.chunkword, (std::vector<std::string>{"chr1", "two", "hash"}));
  EXPECT_EQ(d.chunksize, (std::vector<int32_t>{1, 1, 1}));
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
  EXPECT_EQ(codes_to_letters(d.data).substr(199995, 10), "CGTACACGTA");
  EXPECT_EQ(d.base_count, (std::array<uint32_t, 4>{120000, 120000, 80000, 80000}));
}

TEST_F(FastaTest, InvalidCharactersAreWarnedOncePerByteValue) {
  const std::string path = write("f.fa", ">x\nACXGT\nXX9\n\xE9-A\xE9 \t\n");
  testing::internal::CaptureStderr();
  const SequenceData d = read_sequence_file(path);
  const std::string err = testing::internal::GetCapturedStderr();
  const auto warning_text = [&](const std::string& shown, const char* value, int line, int col) {
    return "* Warning : file \"" + path + "\" : invalid character '" + shown + "' (\"" + value +
           "\") on line " + std::to_string(line) + ", column " + std::to_string(col) +
           " (ignored and not reported anymore on this file)\n";
  };
  EXPECT_EQ(err, warning_text("X", "0x58", 2, 3) + warning_text("9", "0x39", 3, 3) +
                     warning_text("\xE9", "0xE9", 4, 1) + warning_text("-", "0x2D", 4, 2));
  EXPECT_EQ(codes_to_letters(d.data), "ACGTA");
}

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
  std::thread writer([&] {
    std::FILE* out = std::fopen(fifo.c_str(), "w");
    if (out == nullptr) return;
    std::fputs(">x\nACGT\n", out);
    std::fclose(out);
  });
  expect_fatal(fifo,
               "* Error : unable to read \"" + fifo + "\": errno = " + std::to_string(ESPIPE) + " \n");
  writer.join();
}

}  // namespace
}  // namespace vesk
