// Running a program as a child process with its standard input on
// /dev/null (so never a terminal) and its standard output and error
// captured, sent to a log file, or thrown away.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace kit {

struct Result {
    int status = -1;        // exit code; -1 when the child did not exit normally
    int wait_status = 0;    // as waitpid gives it
    std::string out, err;   // what it wrote on standard output and standard error
    double seconds = 0;     // from just before the start to the end
    rusage usage{};
};

struct RunOptions {
    std::string cwd;                                        // empty: the caller's own
    std::map<std::string, std::optional<std::string>> env;  // set, or (nullopt) remove
    bool capture = true;    // standard output and error kept; else to log, or /dev/null
    std::string log;        // when not capturing: both appended to this file
    bool own_group = false; // in a process group of its own, killed as a whole on stop
};

// A started child.  argv[0] is the program, looked up in PATH when it holds
// no slash.  One that is still running when the object goes is killed.
class Child {
public:
    Child(const std::vector<std::string>& argv, const RunOptions& options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Reads its output to the end and waits for it to end.
    Result finish();
    // Whether it is still running (reaped when not).
    bool running();
    // SIGKILL (its whole group when it has one), and reaped.
    void stop();

private:
    pid_t pid_ = -1;
    bool group_ = false;
    int out_ = -1, err_ = -1;
    std::chrono::steady_clock::time_point started_;
};

Result run(const std::vector<std::string>& argv, const RunOptions& options = {});

// True when a program of that name is in PATH.
bool have_program(const std::string& name);

// Everything a result says, for a failure message.
std::string describe(const Result& r);

}  // namespace kit
