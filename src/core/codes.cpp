/*
 * Builds a run's mask by copying the default and optionally flagging codes 16..31.
 */
#include "core/codes.h"

namespace vesk {

MaskTable make_masked_code(bool mask_lowercase) {
  MaskTable mask = DEFAULT_MASKED_CODE;
  if (mask_lowercase)
    for (int code = LOWER_CASE_OFFSET; code < NB_CODES; ++code) mask[code] = 1;
  return mask;
}

}  // namespace vesk
