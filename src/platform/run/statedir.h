// Where undo journals are kept: $XDG_STATE_HOME/tarnsetr, else
// $HOME/.local/state/tarnsetr.  A journal says which files an undo writes,
// so the place is trusted only as ssh trusts its own files: the state
// directory and tarnsetr/ in it are real directories (no symbolic links),
// the caller's own, and writable by nobody else.  A HOME that belongs to
// another user gets no directory made in it.  Every check is made on an
// open directory descriptor, each step opened from the one before.
#pragma once

#include <string>
#include <vector>

#include "platform/dos/hostfs.h"

namespace pcemu {

struct StateDir {
    std::string path;                   // .../tarnsetr
    UniqueFd fd{-1};                    // open on it, once checked
    std::vector<std::string> created;   // directories made for it, deepest last
    bool missing = false;               // Read: it does not exist (yet); path names it
};

enum class StateDirUse {
    Make,    // a save or an undo: made where missing
    Read,    // --undo, --journals: only looked at; missing is an error
    Probe,   // a check: nothing made, but the reason a save could not make it
};

// Opens (and with Make creates) the journal directory and checks it.  False
// with a one-line reason, naming the directory and XDG_STATE_HOME, when it
// cannot be used.  With Probe nothing is made and out.fd stays closed.
bool open_state_dir(StateDirUse use, StateDir& out, std::string& error);

// The path alone ($XDG_STATE_HOME/tarnsetr or ~/.local/state/tarnsetr);
// empty with the reason when neither variable is an absolute path.
std::string state_dir_path(std::string& error);

// What every refusal about the journal's place ends with.
extern const char* const STATE_DIR_ADVICE;

}  // namespace pcemu
