// The command line that sets the settings of a run (core/settings.h holds
// every setting with its default). parse_command_line applies the options
// in the order they are met (a later option overrides an earlier one),
// records one or two input file names, and refuses anything it cannot accept with one uniform
// report ("** ERROR:\n  " ... then the usage screen) thrown as Fatal with
// status 1. Output files are only named here: they are created once the
// whole start-up has succeeded, so that a refused command never truncates
// anything.
#pragma once

#include <string>
#include <vector>

#include "core/settings.h"

namespace vesk {

enum class CommandLineAction { Run, Help, Version };

// Processes argv[1..argc-1]. Returns Help or Version as soon as -h or -v is
// met (the remaining arguments are not examined); Run when every argument
// was accepted. Refusals throw Fatal.
CommandLineAction parse_command_line(int argc, const char* const* argv, Settings& settings);

// The usage screen, with the current values of the settings as defaults.
std::string usage_text(const Settings& settings);

// "** ERROR:\n  " + first + subject + last + "\n" + the usage screen, status 1.
[[noreturn]] void option_error(const Settings& settings, const std::string& first,
                               const std::string& subject, const std::string& last);

inline const std::string VERSION_TEXT = std::string("version ") + VERSION_NUMBER + "\n";

}  // namespace vesk
