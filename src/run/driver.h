// The run driver: start-up, search, output and report, in a fixed order.
#pragma once

namespace vesk {

// The whole program: returns the exit status.
int vesk_main(int argc, char** argv);

}  // namespace vesk
