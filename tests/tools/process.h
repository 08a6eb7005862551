// Running a program as a child process with its standard input on
// /dev/null (so never a terminal) and its standard output and error
// captured.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tooltest {

struct Result {
    int status = -1;        // exit code; -1 when the child did not exit normally
    std::string out, err;   // what it wrote on standard output and standard error
};

struct Options {
    std::string cwd;                                      // empty: the test's own
    std::map<std::string, std::optional<std::string>> env;  // set, or (nullopt) remove
};

// argv[0] is the program, looked up in PATH when it holds no slash.
Result run(const std::vector<std::string>& argv, const Options& options = {});

// True when a program of that name is in PATH.
bool have_program(const std::string& name);

// Everything a result says, for a failure message.
std::string describe(const Result& r);

}  // namespace tooltest
