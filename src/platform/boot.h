// Starting the program, the same for every front end: the platform's own
// options are taken, the DOS view is set up from them and the host
// directory the process runs in, the host arguments become the program's
// words, the front end is attached and the program runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/options.h"

namespace pcemu {

struct BootSteps {
    // A refusal before the program runs: one message for standard error,
    // shown as "tarnsetr: MESSAGE".
    std::function<void(const std::string& message)> refuse;
    // Once the options are taken: an exit code ends the process there
    // (--help, --version, --undo, a value that cannot be typed); nothing
    // goes on.  May be empty.
    std::function<std::optional<int>(const PlatformOptions&)> options_taken;
    // Once the DOS view and the words are ready: the front end to run on,
    // with its adapter; nullptr and a message refuse the run.
    std::function<Frontend*(const PlatformOptions&, Adapter& adapter, std::string& error)> front_end;
    // The front end is attached already, with the machine as the caller
    // left it (the headless PC attaches itself when made); else boot
    // attaches it, the machine in its power-on state.
    bool attached = false;
    // A current directory on no drive is refused before the front end is
    // made.  Off, the program meets it and says so on its own screen.
    bool refuse_off_drive = true;
};

// Runs the program as `tarnsetr ARGS...` from the host directory cwd ("" when
// it could not be found).  Returns the exit code of a run refused or ended
// before the program started; otherwise the program ends the process through
// its front end.
int boot(const std::vector<std::string>& args, const std::string& cwd, const BootSteps& steps);

}  // namespace pcemu
