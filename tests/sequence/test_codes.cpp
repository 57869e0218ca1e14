/*
 * Checks the code tables against one another: letters against codes, lower case against upper
 * case, complements and masks.
 */
#include "core/codes.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

TEST(Codes, LettersAndCodesRoundTripAndNothingElseHasACode) {
  int coded = 0;
  for (int byte = 0; byte < 256; ++byte) {
    const int8_t code = LETTER_TO_CODE[static_cast<std::size_t>(byte)];
    if (code == NOT_A_CODE) continue;
    ++coded;
    // Two bytes sharing a code would fail here, since a code gives back one letter; with the count
    // below, the coded bytes therefore have NB_CODES distinct codes.
    EXPECT_EQ(CODE_TO_LETTER[code], static_cast<char>(byte));
  }
  EXPECT_EQ(coded, NB_CODES);
}

// Lower case mirrors upper case in every table; complementing twice gives
// the code back, except for U, whose complement A maps to T.
TEST(Codes, LowerCaseMirrorsUpperCaseAndComplementIsAnInvolution) {
  for (uint8_t code = 0; code < LOWER_CASE_OFFSET; ++code) {
    SCOPED_TRACE(CODE_TO_LETTER[code]);
    const auto lower = static_cast<uint8_t>(code + LOWER_CASE_OFFSET);
    EXPECT_EQ(CODE_TO_BASE[lower], CODE_TO_BASE[code]);
    EXPECT_EQ(COMPLEMENT_CODE[lower], COMPLEMENT_CODE[code] + LOWER_CASE_OFFSET);
    EXPECT_EQ(DEFAULT_MASKED_CODE[lower], DEFAULT_MASKED_CODE[code]);
    const uint8_t back = code == CODE_U ? uint8_t{CODE_T} : code;
    EXPECT_EQ(COMPLEMENT_CODE[COMPLEMENT_CODE[code]], back);
  }
}

TEST(Codes, MaskedCodes) {
  std::string masked;
  // Walking the codes in ascending order makes the expected string fix their order as well as
  // their membership. R, Y and U are absent from it, so they stay unmasked.
  for (uint8_t code = 0; code < NB_CODES; ++code)
    if (DEFAULT_MASKED_CODE[code]) masked.push_back(CODE_TO_LETTER[code]);
  EXPECT_EQ(masked, "NKWSMVHDBnkwsmvhdb");
  EXPECT_EQ(make_masked_code(false), DEFAULT_MASKED_CODE);
  const MaskTable with_lower = make_masked_code(true);
  for (uint8_t code = 0; code < NB_CODES; ++code)
    EXPECT_EQ(with_lower[code], code >= LOWER_CASE_OFFSET ? 1 : DEFAULT_MASKED_CODE[code]);
}

}  // namespace
}  // namespace vesk
