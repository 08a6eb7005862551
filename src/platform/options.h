// The platform's own command-line options.  Every word that begins with
// "--" is one of them (the program's options have one dash); a bare "--"
// ends them, and every word after it goes to the program.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dospath.h"

namespace pcemu {

struct PlatformOptions {
    // Host directory of each drive A..Z given with --drive X:=DIR.
    std::array<std::optional<std::string>, NDRIVES> drives;
    // --help and --version: only the first of the two given is set.
    bool help = false;
    bool version = false;
    // Values to type into the form's two fields, as given.
    std::optional<std::string> network_type;
    std::optional<std::string> control_dir;
    bool check = false;     // write nothing: what a save would change, or an audit
    bool json = false;      // the report as one JSON document
    bool verbose = false;   // after an interactive save, every file's line too
    // --undo [JOURNAL]: put back what a run wrote (JOURNAL empty: the newest).
    // With no journal named, the newest save journal of this run's site
    // (the directories the same words would search) not undone yet.
    bool undo = false;
    std::string undo_journal;
    bool journals = false;  // --journals: list the journals of this run's site
    std::vector<std::string> words;   // the program's arguments, in order, unchanged

    // A run that types on the form (or only looks) and needs no terminal.
    bool unattended() const { return network_type || control_dir || check; }
};

// The options that name a field of the form, for the messages about it.
inline constexpr char NETWORK_TYPE_OPTION[] = "--network-type";
inline constexpr char CONTROL_DIR_OPTION[] = "--control-dir";

// The line after every refusal of a command line.
inline constexpr char TRY_HELP[] = "Try 'tarnsetr --help' for more information.";

// How parsing failed: a word the platform does not know, or a malformed
// value (error holds a one-line message without a trailing newline).
enum class OptionError { None, Unknown, Malformed };

// Take the platform's options out of argv[1..].  On failure returns false
// with the message in error and the kind in *kind when given.
bool parse_platform_options(int argc, char** argv, PlatformOptions& out, std::string& error,
                            OptionError* kind = nullptr);

// Whether the command line asks for --json, read word by word as the parser
// reads it (the value of --drive, --network-type or --control-dir given as
// the next word is not an option; "--" ends the options), so that a command
// line the parser refuses can still be answered with a JSON document.
bool json_requested(int argc, char** argv);

}  // namespace pcemu
