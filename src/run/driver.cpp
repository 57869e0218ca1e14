#include "run/driver.h"

namespace vesk {

int vesk_main(int, char**) { return 0; }

}  // namespace vesk
