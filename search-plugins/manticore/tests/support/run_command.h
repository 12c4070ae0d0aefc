// Test helper: runs a shell command and collects its exit status, standard
// output and standard error. Not thread-safe (uses one temporary file per call
// from the test's own thread).
#pragma once

#include <string>
#include <vector>

namespace msp::testing {

struct Outcome {
  int status = -1;  // the exit status, -1 when the command did not exit normally
  std::string out;
  std::string err;
};

// Runs `command` with /bin/sh, standard input from `input`. The proxy variables
// are removed from its environment so loopback requests go straight out.
Outcome run_command(const std::string& command, const std::string& input = "");

// The text as a shell word in single quotes.
std::string shell_quoted(const std::string& text);

// The text split at line feeds; a final line feed ends the last line.
std::vector<std::string> lines(const std::string& text);

}  // namespace msp::testing
