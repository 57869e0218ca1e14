#include "output/display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "align/features.h"
#include "core/codes.h"
#include "core/context.h"
#include "core/fatal.h"
#include "core/threads.h"
#include "output/cigar.h"
#include "output/picture.h"
#include "output/psl_blocks.h"
#include "stats/gumbel.h"

namespace vesk {

namespace {

constexpr const char* TRACK_DESCRIPTION = "empty";
constexpr int32_t NO_QUERY_CHUNK = -1;

constexpr double PERCENT = 100.0;
constexpr int UNKNOWN_MAPPING_QUALITY = 255;

// What the formats print about one alignment.
struct AlignmentValues {
  int64_t C = 0;            // query chunk length
  int64_t L1 = 0, L2 = 0;   // aligned lengths on the query and the text
  int64_t G = 0;            // gap columns
  int64_t mismatches = 0;
  double E = 0.0;           // E-value
  double B = 0.0;           // bit score
  const char* query_name = nullptr;
  const char* text_name = nullptr;
  int64_t text_chunk_size = 0;
  const uint8_t* query_segment = nullptr;  // the query chunk on the alignment's strand
  const uint8_t* text_segment = nullptr;
};

AlignmentValues alignment_values(const RunContext& context, const Alignment& ma) {
  const Settings& s = context.settings;
  const SequenceData& first = *context.first_file;
  const SequenceData& second = *context.second_file;
  AlignmentValues v;
  v.C = first.chunksize[ma.query_chunk];
  const int64_t m = s.selected_chunk != 0 ? v.C : context.first_totals.letters;
  const int64_t n = second.size;
  v.E = gumbel_evalue(context.k, context.lambda, m, n, ma.score);
  v.B = gumbel_bitscore(context.k, context.lambda, ma.score);
  v.L1 = int64_t{ma.end1} - ma.begin1;
  v.L2 = int64_t{ma.end2} - ma.begin2;
  v.G = ma.gap_counts[GAP_COLUMNS];
  v.mismatches = int64_t{ma.ts} + ma.tv;
  // SAM and MAF always write the first word, with chunk_word.
  v.query_name = output_name(s, first, ma.query_chunk).c_str();
  v.text_name = output_name(s, second, ma.text_chunk).c_str();
  v.text_chunk_size = second.chunksize[ma.text_chunk];
  const uint8_t* query_strand = ma.reverse == 1 ? context.data_rev.data() : first.data.data();
  v.query_segment = query_strand + first.chunkstart[ma.query_chunk];
  v.text_segment = second.data.data() + second.chunkstart[ma.text_chunk];
  return v;
}

// 100 - 100 x 2 (mismatches + G) / (L1 + L2 + G); 0 for an empty denominator.
double identity(const AlignmentValues& v) {
  const int64_t denominator = v.L1 + v.L2 + v.G;
  if (denominator == 0) return 0.0;
  return PERCENT - PERCENT * 2.0 * static_cast<double>(v.mismatches + v.G) /
                       static_cast<double>(denominator);
}

bool zero_based(int32_t mode) { return mode == DISPLAY_BED_LIKE || mode == DISPLAY_PSL; }

// Modes 4 and 5 write track lines, except plain PSL.
bool writes_tracks(const Settings& s) {
  return s.display_mode == DISPLAY_BED_LIKE || (s.display_mode == DISPLAY_PSL && !s.plain);
}

char strand_character(int32_t mode, const Alignment& ma) {
  if (zero_based(mode)) return ma.reverse == 1 ? '-' : '+';
  return ma.reverse == 1 ? 'r' : 'f';
}

struct PositionPair {
  long first = 0;
  long second = 0;
};

// Query range as each mode writes it; a reverse range is turned back into
// forward-strand positions of the query chunk (descending in modes 0 and 1).
PositionPair query_pair(int32_t mode, const Alignment& ma, int64_t C) {
  const int64_t b = ma.begin1;
  const int64_t e = ma.end1;
  if (ma.reverse != 1) return zero_based(mode) ? PositionPair{long(b), long(e)}
                                               : PositionPair{long(b + 1), long(e)};
  if (zero_based(mode)) return PositionPair{long(C - e), long(C - b)};
  if (mode == DISPLAY_POSITIONS || mode == DISPLAY_FULL)
    return PositionPair{long(C - b), long(C + 1 - e)};
  return PositionPair{long(C + 1 - e), long(C - b)};
}

// Text range as each mode writes it; descending for a reverse alignment in mode 2.
PositionPair text_pair(int32_t mode, const Alignment& ma) {
  const int64_t b = ma.begin2;
  const int64_t e = ma.end2;
  if (zero_based(mode)) return PositionPair{long(b), long(e)};
  if (mode == DISPLAY_BLAST_LIKE && ma.reverse == 1) return PositionPair{long(e), long(b + 1)};
  return PositionPair{long(b + 1), long(e)};
}

void write_positions(std::FILE* out, int32_t mode, const Alignment& ma, const AlignmentValues& v) {
  const PositionPair q = query_pair(mode, ma, v.C);
  const PositionPair t = text_pair(mode, ma);
  std::fprintf(out, "*(%ld-%ld)(%ld-%ld)", q.first, q.second, t.first, t.second);
  std::fprintf(out, " Ev: %g s: %ld/%ld %c\n", v.E, long(v.L1), long(v.L2),
               strand_character(mode, ma));
}

void write_full(const RunContext& context, std::FILE* out, const Alignment& ma,
                const AlignmentValues& v) {
  write_positions(out, DISPLAY_FULL, ma, v);
  std::fprintf(out, "* \"%s\" (%ld bp) / \"%s\" (%ld bp)\n", v.query_name, long(v.C),
               v.text_name, long(v.text_chunk_size));
  std::fprintf(out, "* score = %ld : bitscore = %.2f\n", long(ma.score),
               static_cast<double>(static_cast<float>(v.B)));
  const float probability = static_cast<float>(triplet_probability(ma.mutations1));
  std::fprintf(out,
               "* mutations per triplet %ld, %ld, %ld (%.2e) | ts : %ld tv : %ld | entropy : %g\n\n",
               long(ma.mutations1[0]), long(ma.mutations1[1]), long(ma.mutations1[2]),
               static_cast<double>(probability), long(ma.ts), long(ma.tv),
               static_cast<double>(ma.entropy));
  display_alignment(context, out, v.query_segment, v.text_segment, ma);
}

// Gap openings are the openings of both kinds of gap columns.
void write_blast_like(std::FILE* out, const Alignment& ma, const AlignmentValues& v) {
  const PositionPair q = query_pair(DISPLAY_BLAST_LIKE, ma, v.C);
  const PositionPair t = text_pair(DISPLAY_BLAST_LIKE, ma);
  const int64_t openings =
      int64_t{ma.gap_counts[QUERY_GAP_OPENINGS]} + ma.gap_counts[TEXT_GAP_OPENINGS];
  std::fprintf(out, "%s\t%s\t", v.query_name, v.text_name);
  std::fprintf(out, "%3.2f\t", identity(v));
  std::fprintf(out, "%ld\t", long((v.L1 + v.L2 + v.G) / 2));
  std::fprintf(out, "%ld\t%ld\t", long(v.mismatches), long(openings));
  std::fprintf(out, "%ld\t%ld\t%ld\t%ld\t", q.first, q.second, t.first, t.second);
  std::fprintf(out, "%.2g\t%.3g\n", v.E, v.B);
}

void write_light(std::FILE* out, const Alignment& ma, const AlignmentValues& v) {
  const PositionPair q = query_pair(DISPLAY_LIGHT, ma, v.C);
  const PositionPair t = text_pair(DISPLAY_LIGHT, ma);
  std::fprintf(out, "%ld\t%ld\t%ld\t%ld", q.first, q.second, t.first, t.second);
  std::fprintf(out, "\t%ld\t%ld\t%c\t%2g\t%3g\n", long(v.L1), long(v.L2),
               strand_character(DISPLAY_LIGHT, ma), v.B, v.E);
}

void write_track(std::FILE* out, const AlignmentValues& v) {
  std::fprintf(out, "track name=\"%s\" description=\"%s\"\n", v.query_name, TRACK_DESCRIPTION);
}

void write_bed_like(std::FILE* out, const Alignment& ma, const AlignmentValues& v) {
  const PositionPair q = query_pair(DISPLAY_BED_LIKE, ma, v.C);
  const PositionPair t = text_pair(DISPLAY_BED_LIKE, ma);
  std::fprintf(out, "%s\t", v.query_name);
  std::fprintf(out, "%ld\t%ld\t%c\t%ld\t%ld\t", q.first, q.second,
               strand_character(DISPLAY_BED_LIKE, ma), t.first, t.second);
  std::fprintf(out, "%.3g\t%.2g\t", v.B, v.E);
  std::fprintf(out, "%3.2f\n", identity(v));
}

// The 21 PSL fields; the query size is the query chunk's length. The first
// four come from psl_counts, the last four (the blocks) from write_psl_blocks.
void write_psl(const RunContext& context, std::FILE* out, const Alignment& ma,
               const AlignmentValues& v) {
  const PositionPair q = query_pair(DISPLAY_PSL, ma, v.C);
  const PslCounts counts = psl_counts(context, v.query_segment, v.text_segment, ma);
  std::fprintf(out, "%ld\t%ld\t%ld\t%ld\t", long(counts.matches), long(counts.mismatches),
               long(counts.repeat_matches), long(counts.n_count));
  std::fprintf(out, "%ld\t%ld\t", long(ma.gap_counts[QUERY_GAP_OPENINGS]),
               long(ma.gap_counts[QUERY_GAP_COLUMNS]));
  std::fprintf(out, "%ld\t%ld\t", long(ma.gap_counts[TEXT_GAP_OPENINGS]),
               long(ma.gap_counts[TEXT_GAP_COLUMNS]));
  std::fprintf(out, "%c\t", strand_character(DISPLAY_PSL, ma));
  std::fprintf(out, "%s\t%ld\t%ld\t%ld\t", v.query_name, long(v.C), q.first, q.second);
  std::fprintf(out, "%s\t%ld\t%ld\t%ld\t", v.text_name, long(v.text_chunk_size),
               long(ma.begin2), long(ma.end2));
  write_psl_blocks(context, out, v.query_segment, v.text_segment, ma, PSL_BLOCK_COUNT);
  std::fputc('\t', out);
  write_psl_blocks(context, out, v.query_segment, v.text_segment, ma, PSL_BLOCK_SIZES);
  std::fputc('\t', out);
  write_psl_blocks(context, out, v.query_segment, v.text_segment, ma, PSL_QUERY_STARTS);
  std::fputc('\t', out);
  write_psl_blocks(context, out, v.query_segment, v.text_segment, ma, PSL_TARGET_STARTS);
  std::fputc('\n', out);
}

// The 12 PAF fields (0-based half-open, query positions on the forward
// strand of the query), then the edit distance, score, E-value, bit score
// and the CIGAR (M, I, D) in the walk's order, which is the text's.
void write_paf(const RunContext& context, std::FILE* out, const Alignment& ma,
               const AlignmentValues& v) {
  const PositionPair q = query_pair(DISPLAY_PSL, ma, v.C);
  const AlignmentCigar cigar = alignment_cigar(context, v.query_segment, v.text_segment, ma);
  std::fprintf(out, "%s\t%ld\t%ld\t%ld\t%c\t", v.query_name, long(v.C), q.first, q.second,
               ma.reverse == 1 ? '-' : '+');
  std::fprintf(out, "%s\t%ld\t%ld\t%ld\t", v.text_name, long(v.text_chunk_size),
               long(ma.begin2), long(ma.end2));
  std::fprintf(out, "%ld\t%ld\t%d\t", long(cigar.identical), long(cigar.columns()),
               UNKNOWN_MAPPING_QUALITY);
  std::fprintf(out, "NM:i:%ld\tAS:i:%ld\tev:f:%g\tbs:f:%g\tcg:Z:%s\n",
               long(cigar.edit_distance()), long(ma.score), v.E, v.B,
               cigar_text(cigar, true).c_str());
}

// BED scores run from 0 to 1000: the bit score, rounded and clamped.
constexpr double BED_SCORE_MAX = 1000.0;

long bed_score(double bit_score) {
  return std::lround(std::clamp(bit_score, 0.0, BED_SCORE_MAX));
}

// One BED12 line of the text side: chrom is the first word of the text
// header, the name the query's first word and its range (0-based half-open,
// forward strand of the query), thick range the whole alignment, and the
// blocks the runs of aligned pairs on the text (text_blocks).
void write_bed12(const RunContext& context, std::FILE* out, const Alignment& ma,
                 const AlignmentValues& v) {
  const PositionPair q = query_pair(DISPLAY_PSL, ma, v.C);
  const AlignmentCigar cigar = alignment_cigar(context, v.query_segment, v.text_segment, ma);
  const std::vector<TextBlock> blocks = text_blocks(cigar, v.L2);
  std::fprintf(out, "%s\t%ld\t%ld\t", chunk_word(*context.second_file, ma.text_chunk).c_str(),
               long(ma.begin2), long(ma.end2));
  std::fprintf(out, "%s:%ld-%ld\t%ld\t%c\t", chunk_word(*context.first_file, ma.query_chunk).c_str(),
               q.first, q.second, bed_score(v.B), ma.reverse == 1 ? '-' : '+');
  std::fprintf(out, "%ld\t%ld\t0\t%ld\t", long(ma.begin2), long(ma.end2), long(blocks.size()));
  for (const TextBlock& block : blocks) std::fprintf(out, "%ld,", long(block.size));
  std::fputc('\t', out);
  for (const TextBlock& block : blocks) std::fprintf(out, "%ld,", long(block.start));
  std::fputc('\n', out);
}

// SAM flags of a record.
constexpr int SAM_REVERSE = 16;
constexpr int SAM_SECONDARY = 256;

// Header lines hold tab-separated fields; a tab or line end in a value
// (the command line) is written as a blank.
std::string header_value(const std::string& text) {
  std::string value = text;
  for (char& c : value)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return value;
}

// The text side is the reference: one @SQ line per text chunk, named by
// the first word of its header.
void write_sam_header(const RunContext& context, std::FILE* out) {
  const SequenceData& text = *context.second_file;
  std::fputs("@HD\tVN:1.6\tSO:unsorted\n", out);
  for (int32_t c = 0; c < text.nbchunks; ++c)
    std::fprintf(out, "@SQ\tSN:%s\tLN:%ld\n", chunk_word(text, c).c_str(),
                 long(text.chunksize[c]));
  std::fprintf(out, "@PG\tID:vesk\tPN:vesk\tVN:%s\tCL:%s\n", VERSION_NUMBER,
               header_value(context.settings.command_line).c_str());
}

// One SAM record: the query sequence is the read, the text the reference.
// On the reverse strand (flag 16) the record holds the reverse-complemented
// query as searched, which is what SAM wants; the query letters outside the
// alignment are hard clips, so SEQ holds the aligned letters only.
void write_sam(const RunContext& context, std::FILE* out, const Alignment& ma,
               const AlignmentValues& v, bool primary) {
  const AlignmentCigar cigar = alignment_cigar(context, v.query_segment, v.text_segment, ma);
  const int flag = (ma.reverse == 1 ? SAM_REVERSE : 0) | (primary ? 0 : SAM_SECONDARY);
  std::fprintf(out, "%s\t%d\t%s\t%ld\t%d\t",
               chunk_word(*context.first_file, ma.query_chunk).c_str(), flag,
               chunk_word(*context.second_file, ma.text_chunk).c_str(), long(ma.begin2) + 1,
               UNKNOWN_MAPPING_QUALITY);
  const int64_t right_clip = v.C - ma.end1;
  if (ma.begin1 > 0) std::fprintf(out, "%ldH", long(ma.begin1));
  std::fputs(cigar_text(cigar, false).c_str(), out);
  if (right_clip > 0) std::fprintf(out, "%ldH", long(right_clip));
  std::fputs("\t*\t0\t0\t", out);
  for (int32_t i = ma.begin1; i < ma.end1; ++i)
    std::fputc(CODE_TO_LETTER[v.query_segment[i] & (LOWER_CASE_OFFSET - 1)], out);
  std::fprintf(out, "\t*\tNM:i:%ld\tAS:i:%ld\tev:f:%g\tbs:f:%g\n", long(cigar.edit_distance()),
               long(ma.score), v.E, v.B);
}

// The two rows of an alignment block, from the CIGAR operations: the text
// row (forward strand) and the query row (on the alignment's strand), with
// '-' against a letter of the other row; letters keep their case.
void write_maf_row(std::FILE* out, const AlignmentCigar& cigar, const uint8_t* letters,
                   int32_t from, char gap_op) {
  int64_t position = from;
  for (const CigarOp& op : cigar.ops) {
    for (int32_t k = 0; k < op.length; ++k) {
      if (op.op == gap_op)
        std::fputc('-', out);
      else
        std::fputc(CODE_TO_LETTER[letters[position++]], out);
    }
  }
  std::fputc('\n', out);
}

// One MAF block: the score line, the text row then the query row. A row's
// start counts on its own strand: a reverse-strand query row starts at
// begin1 of the reverse-complemented query sequence, as MAF defines.
void write_maf(const RunContext& context, std::FILE* out, const Alignment& ma,
               const AlignmentValues& v) {
  const AlignmentCigar cigar = alignment_cigar(context, v.query_segment, v.text_segment, ma);
  std::fprintf(out, "a score=%ld\n", long(ma.score));
  std::fprintf(out, "s %s %ld %ld + %ld ", chunk_word(*context.second_file, ma.text_chunk).c_str(),
               long(ma.begin2), long(v.L2), long(v.text_chunk_size));
  write_maf_row(out, cigar, v.text_segment, ma.begin2, 'I');
  std::fprintf(out, "s %s %ld %ld %c %ld ", chunk_word(*context.first_file, ma.query_chunk).c_str(),
               long(ma.begin1), long(v.L1), ma.reverse == 1 ? '-' : '+', long(v.C));
  write_maf_row(out, cigar, v.query_segment, ma.begin1, 'D');
  std::fputc('\n', out);
}

void write_header(const RunContext& context, std::FILE* out, int32_t mode) {
  switch (mode) {
    case DISPLAY_SAM: write_sam_header(context, out); break;
    case DISPLAY_MAF: std::fputs("##maf version=1\n\n", out); break;
    case DISPLAY_BLAST_LIKE:
      if (context.settings.plain) break;
      std::fprintf(out,
                   "# Fields: Query id, Subject id, %% identity, alignment length, mismatches, "
                   "gap openings, q. start, q. end, s. start, s. end, e-value, bit score\n");
      break;
    case DISPLAY_LIGHT:
      std::fputs("# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit "
                 "score\te-value\n",
                 out);
      break;
    case DISPLAY_BED_LIKE:
      std::fprintf(out,
                   "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit "
                   "score\te-value\t%%identity\n");
      break;
    default: break;
  }
}

void write_alignment(const RunContext& context, std::FILE* out, int32_t mode, const Alignment& ma,
                     const AlignmentValues& v, bool primary) {
  switch (mode) {
    case DISPLAY_POSITIONS: write_positions(out, mode, ma, v); break;
    case DISPLAY_FULL: write_full(context, out, ma, v); break;
    case DISPLAY_BLAST_LIKE: write_blast_like(out, ma, v); break;
    case DISPLAY_LIGHT: write_light(out, ma, v); break;
    case DISPLAY_BED_LIKE: write_bed_like(out, ma, v); break;
    case DISPLAY_PSL: write_psl(context, out, ma, v); break;
    case DISPLAY_SAM: write_sam(context, out, ma, v, primary); break;
    case DISPLAY_MAF: write_maf(context, out, ma, v); break;
    case DISPLAY_PAF: write_paf(context, out, ma, v); break;
    case DISPLAY_BED12: write_bed12(context, out, ma, v); break;
    default: break;
  }
}

// The first alignment of highest score of each query chunk among those
// written (the first max_output of the list); null for a chunk without one.
std::vector<const Alignment*> best_alignments(const RunContext& context, const AlignmentList& list) {
  std::vector<const Alignment*> best(static_cast<std::size_t>(context.first_file->nbchunks), nullptr);
  for_each_reported(context.settings, list, [&best](const Alignment& ma) {
    const Alignment*& chunk_best = best[ma.query_chunk];
    if (chunk_best == nullptr || ma.score > chunk_best->score) chunk_best = &ma;
  });
  return best;
}

// The reported alignments [from, to) written to out, each after the track
// line its query chunk opens.
void write_alignments(const RunContext& context, std::FILE* out,
                      const std::vector<const Alignment*>& reported,
                      const std::vector<const Alignment*>& best, std::size_t from, std::size_t to) {
  const Settings& s = context.settings;
  for (std::size_t i = from; i < to; ++i) {
    const Alignment& ma = *reported[i];
    const AlignmentValues v = alignment_values(context, ma);
    const int32_t previous_chunk = i == 0 ? NO_QUERY_CHUNK : reported[i - 1]->query_chunk;
    if (writes_tracks(s) && ma.query_chunk != previous_chunk) write_track(out, v);
    const bool primary = !best.empty() && best[ma.query_chunk] == &ma;
    write_alignment(context, out, s.display_mode, ma, v, primary);
  }
}

// The text of the alignments [from, to), written into memory.
std::string alignments_text(const RunContext& context,
                            const std::vector<const Alignment*>& reported,
                            const std::vector<const Alignment*>& best, std::size_t from,
                            std::size_t to) {
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* memory = ::open_memstream(&text, &length);
  if (memory == nullptr) allocation_error("alignment text", "DisplayResults");
  write_alignments(context, memory, reported, best, from, to);
  if (std::fclose(memory) != 0) allocation_error("alignment text", "DisplayResults");
  std::string written(text, length);
  std::free(text);
  return written;
}

// Alignments written per thread at least; at most at a time, and aligned
// letters (both sequences) at most at a time beyond a round's first
// alignment: the texts of a round are held in memory until they are
// written in order.
constexpr std::size_t ALIGNMENTS_PER_WRITER = 32;
constexpr std::size_t ALIGNMENTS_PER_ROUND = 16384;
constexpr int64_t LETTERS_PER_ROUND = int64_t{1} << 21;

// The end of the round that starts at alignment `from`.
std::size_t round_end(const std::vector<const Alignment*>& reported, std::size_t from) {
  std::size_t end = from;
  int64_t letters = 0;
  while (end < reported.size() && end - from < ALIGNMENTS_PER_ROUND &&
         (end == from || letters < LETTERS_PER_ROUND)) {
    const Alignment& ma = *reported[end++];
    letters += int64_t{ma.end1} - ma.begin1 + (int64_t{ma.end2} - ma.begin2);
  }
  return end;
}

// The reported alignments in rounds, each shared out among threads that
// write their share into memory (drawing an alignment's columns costs a
// banded DP), then written in order: the text of one thread.
void write_in_rounds(const RunContext& context, const std::vector<const Alignment*>& reported,
                     const std::vector<const Alignment*>& best) {
  for (std::size_t round = 0, end = 0; round < reported.size(); round = end) {
    end = round_end(reported, round);
    const std::size_t writers = std::clamp<std::size_t>(
        (end - round) / ALIGNMENTS_PER_WRITER, 1, static_cast<std::size_t>(context.processors));
    std::vector<std::string> texts(writers);
    const auto share = [&](std::size_t w) {
      const std::size_t from = round + (end - round) * w / writers;
      const std::size_t to = round + (end - round) * (w + 1) / writers;
      texts[w] = alignments_text(context, reported, best, from, to);
    };
    run_on_threads(writers, share);
    for (const std::string& text : texts) std::fwrite(text.data(), 1, text.size(), context.output);
  }
}

}  // namespace

void display_results(const RunContext& context, const AlignmentList& list) {
  const Settings& s = context.settings;
  write_header(context, context.output, s.display_mode);
  if (list.head == nullptr || s.max_output <= 0) return;
  const std::vector<const Alignment*> best = s.display_mode == DISPLAY_SAM
                                                 ? best_alignments(context, list)
                                                 : std::vector<const Alignment*>();
  std::vector<const Alignment*> reported;
  for_each_reported(s, list, [&reported](const Alignment& ma) { reported.push_back(&ma); });
  if (context.processors > 1 && reported.size() >= 2 * ALIGNMENTS_PER_WRITER)
    write_in_rounds(context, reported, best);
  else
    write_alignments(context, context.output, reported, best, 0, reported.size());
}

const std::string& output_name(const Settings& settings, const SequenceData& data, int32_t chunk) {
  return settings.short_names ? chunk_word(data, chunk) : data.chunkname[chunk];
}

}  // namespace vesk
