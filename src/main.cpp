// vesk: local similarities between DNA sequences. All the work is in the
// library; this entry point only hands over the argument vector.
#include "app/driver.h"

int main(int argc, char** argv) { return vesk::vesk_main(argc, argv); }
