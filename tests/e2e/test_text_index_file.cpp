// --text-index-file: the text index kept in a file gives the output of the
// index built in the run; a stale or damaged file is made again with a
// warning, a file that is no index (or an input) is refused and left as it
// was, and a file that cannot be written stops the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/planted.h"

namespace vesk::test {
namespace {

// Reads copied from the text, mutated, every other one reverse-complemented.
std::string reads_of(const std::string& text, int count) {
  std::string fasta;
  for (int i = 0; i < count; ++i) {
    std::string piece = mutate(text.substr(static_cast<std::size_t>(i) * 397, 150), 0.95, 0.1, i);
    if (i % 2 == 1) piece = reverse_complement(piece);
    fasta += fasta_entry("r" + std::to_string(i), piece);
  }
  return fasta;
}

ino_t inode_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::string stale_warning(const std::string& path, const std::string& reason) {
  return "* Warning : \"the text index file \"" + path + "\" was " + reason +
         ": it is made again\" \n";
}

class TextIndexFile : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = random_dna(60000, 71);
    text_file_ = dir_.write("text.fa", fasta_entry("text", text_));
    reads_file_ = dir_.write("reads.fa", reads_of(text_, 40));
    index_ = dir_.file("text.vix");
    const RunResult built = search({});
    ASSERT_EQ(built.status, 0) << built.err;
    ASSERT_GT(built.out.size(), 0u);
    expected_ = built.out;
  }

  RunResult search(std::vector<std::string> options, const std::string& text_file = "") {
    options.insert(options.end(),
                   {"-q", "-d", "2", reads_file_, text_file.empty() ? text_file_ : text_file});
    return run_vesk(options, dir_.path());
  }
  RunResult search_with_file(std::vector<std::string> options = {},
                             const std::string& text_file = "") {
    options.insert(options.begin(), {"--text-index-file", index_});
    return search(options, text_file);
  }

  TempDir dir_;
  std::string text_, text_file_, reads_file_, index_, expected_;
};

TEST_F(TextIndexFile, IsMadeOnceThenReadWithTheSameOutput) {
  const RunResult made = search_with_file();
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, expected_);
  ASSERT_TRUE(file_exists(index_));
  const ino_t inode = inode_of(index_);
  const std::string bytes = read_file(index_);
  for (const char* threads : {"1", "4"}) {
    const RunResult read = search_with_file({"-P", threads});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, expected_) << threads;
    EXPECT_EQ(read.err.find("Warning : \"the text index"), std::string::npos) << read.err;
  }
  EXPECT_EQ(inode_of(index_), inode);  // read, not written again
  EXPECT_TRUE(read_file(index_) == bytes);
}

// Each way of spoiling a kept file: the run warns, gives the output of a
// fresh index, and leaves a file the next run reads without a word.
TEST_F(TextIndexFile, AStaleOrDamagedFileIsMadeAgain) {
  const std::string other_text = dir_.write("other.fa", fasta_entry("text", random_dna(60000, 72)));
  struct Spoiling {
    const char* reason;
    std::vector<std::string> options;  // of the run that makes the spoilt file
    std::string text_file;
    const char* edit;  // shell command run on the file afterwards
  };
  const std::vector<Spoiling> spoilings = {
      {"made from another text", {}, other_text, ""},
      {"made with other seeds or masked letters", {"-p", "##@#@#-##@#@#-#"}, "", ""},
      {"made with other seeds or masked letters", {"-l"}, "", ""},
      {"damaged", {}, "", "printf 'x' | dd of=FILE bs=1 seek=100000 conv=notrunc 2>/dev/null"},
      // The low byte of an end of the first pattern: another place in the text.
      {"damaged", {}, "", "printf '\\020' | dd of=FILE bs=1 seek=1052644 conv=notrunc 2>/dev/null"},
      {"damaged", {}, "", "truncate -s -4 FILE"},
      {"damaged", {}, "", "truncate -s 40 FILE"},
  };
  for (const Spoiling& spoiling : spoilings) {
    SCOPED_TRACE(std::string(spoiling.reason) + " " + spoiling.edit);
    std::remove(index_.c_str());
    std::vector<std::string> options = spoiling.options;
    options.push_back("--text-index=always");
    ASSERT_EQ(search_with_file(options, spoiling.text_file).status, 0);
    std::string edit = spoiling.edit;
    if (!edit.empty()) {
      ASSERT_EQ(shell(edit.replace(edit.find("FILE"), 4, index_)), 0);
    }
    const RunResult again = search_with_file();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, expected_);
    EXPECT_NE(again.err.find(stale_warning(index_, spoiling.reason)), std::string::npos)
        << again.err;
    const RunResult next = search_with_file();
    EXPECT_EQ(next.out, expected_);
    EXPECT_EQ(next.err.find("the text index file"), std::string::npos) << next.err;
  }
}

TEST_F(TextIndexFile, AFileThatIsNoIndexIsRefusedAndKept) {
  const std::string notes = dir_.write("notes.txt", "what the genome is\n");
  const RunResult run = search({"--text-index-file", notes});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(
      run.err.find("* Error : \"" + notes + "\" is not a text index file (it is left as it is)\n"),
      std::string::npos)
      << run.err;
  EXPECT_EQ(read_file(notes), "what the genome is\n");
  // A directory, and a pipe that no one writes (refused, not waited on).
  const std::string pipe = dir_.file("pipe.vix");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& other : {dir_.path(), pipe}) {
    const RunResult refused = search({"--text-index-file", other});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("* Error : \"" + other +
                               "\" is not a text index file (it is left as it is)\n"),
              std::string::npos)
        << refused.err;
  }
  // The file is read while the inputs are: their faults are told first.
  const RunResult no_text = search({"--text-index-file", notes}, dir_.file("missing.fa"));
  EXPECT_EQ(no_text.status, 1);
  EXPECT_EQ(no_text.err.find("is not a text index file"), std::string::npos) << no_text.err;
  EXPECT_NE(no_text.err.find("missing.fa"), std::string::npos) << no_text.err;
}

TEST_F(TextIndexFile, AnInputOrTheResultsCannotBeTheIndexFile) {
  const std::string before = read_file(text_file_);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--text-index-file", text_file_},
        std::vector<std::string>{"--text-index-file", "out.txt", "-o", "out.txt"}}) {
    const RunResult run = search(options);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Can't use file \"" + options[1] + "\" as the text index file"),
              std::string::npos)
        << run.err;
  }
  EXPECT_TRUE(read_file(text_file_) == before);
}

TEST_F(TextIndexFile, AFileThatCannotBeWrittenStopsTheRun) {
  const std::string missing = dir_.file("no/such/dir/text.vix");
  const RunResult run = search({"--text-index-file", missing});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("* Error : the text index file \"" + missing +
                         "\" could not be written: No such file or directory\n"),
            std::string::npos)
      << run.err;
}

TEST_F(TextIndexFile, IsLeftAloneWhenTheTextIsScanned) {
  const RunResult run = search_with_file({"--text-index=never"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected_);
  EXPECT_FALSE(file_exists(index_));
  const std::string notes = dir_.write("notes.txt", "what the genome is\n");
  const RunResult unused = search({"--text-index-file", notes, "--text-index=never"});
  EXPECT_EQ(unused.status, 0) << unused.err;
  EXPECT_EQ(unused.out, expected_);
}

}  // namespace
}  // namespace vesk::test
