#include "platform/options.h"

#include <unistd.h>

#include <climits>

#include "platform/dos/dospath.h"
#include "platform/run/printable.h"

namespace pcemu {
namespace {

// How an option takes its value: never; always ("--NAME VALUE" or
// "--NAME=VALUE"); or when given ("--NAME=VALUE", or the next word unless
// that begins with a dash).
enum class Arg { None, Required, Optional };

// One parse of a command line: the options made, where a failure is told,
// and the host's current directory, read once when a relative --drive
// needs it.
struct Parser {
    PlatformOptions& out;
    std::string& error;
    OptionError* kind;
    std::string host_cwd;
    bool cwd_read = false;

    bool fail(OptionError k, std::string message) {
        error = std::move(message);
        if (kind) *kind = k;
        return false;
    }
    const std::string& cwd() {
        if (!cwd_read) {
            char buf[PATH_MAX];
            if (getcwd(buf, sizeof buf)) host_cwd = buf;
            cwd_read = true;
        }
        return host_cwd;
    }
};

// Stores an option's value (nullopt when it takes none or none was given);
// false with the failure told to the parser.
using Setter = bool (*)(Parser&, const std::optional<std::string>& value);

struct Option {
    const char* name;
    Arg arg;
    Setter set;
    const char* value_form = "";   // what the value looks like, for "needs a value"
};

template <bool PlatformOptions::*Flag>
bool set_flag(Parser& p, const std::optional<std::string>&) {
    p.out.*Flag = true;
    return true;
}

template <std::optional<std::string> PlatformOptions::*Text>
bool set_text(Parser& p, const std::optional<std::string>& value) {
    p.out.*Text = *value;
    return true;
}

// --help and --version: the first of the two given wins.
bool set_help(Parser& p, const std::optional<std::string>&) {
    if (!p.out.version) p.out.help = true;
    return true;
}

bool set_version(Parser& p, const std::optional<std::string>&) {
    if (!p.out.help) p.out.version = true;
    return true;
}

// --drive X:=DIR, DIR made absolute from the host's current directory.
bool set_drive(Parser& p, const std::optional<std::string>& given) {
    const std::string& value = *given;
    if (value.size() < 4 || !ascii_letter(value[0]) || value[1] != ':' || value[2] != '=')
        return p.fail(OptionError::Malformed,
                      "--drive " + printable(value) + ": expected X:=DIR (a drive letter, a colon, = and a directory)");
    const std::string dir = value.substr(3);
    const bool relative = dir[0] != '/';
    if (relative && p.cwd().empty())
        return p.fail(OptionError::Malformed, "--drive " + printable(value) +
                                                  ": the current directory cannot be read to place " + printable(dir));
    p.out.drives[drive_of_letter(value[0])] = absolute_normal(dir, p.host_cwd);
    return true;
}

// --undo [JOURNAL]: put back what a run wrote, the newest run without one.
bool set_undo(Parser& p, const std::optional<std::string>& journal) {
    p.out.undo = true;
    if (journal) p.out.undo_journal = *journal;
    return true;
}

// Every option of the platform, one row each.
const Option OPTIONS[] = {
    {"--drive", Arg::Required, set_drive, " X:=DIR"},
    {NETWORK_TYPE_OPTION, Arg::Required, set_text<&PlatformOptions::network_type>},
    {CONTROL_DIR_OPTION, Arg::Required, set_text<&PlatformOptions::control_dir>},
    {"--help", Arg::None, set_help},
    {"--version", Arg::None, set_version},
    {"--check", Arg::None, set_flag<&PlatformOptions::check>},
    {"--json", Arg::None, set_flag<&PlatformOptions::json>},
    {"--verbose", Arg::None, set_flag<&PlatformOptions::verbose>},
    {"--undo", Arg::Optional, set_undo},
    {"--journals", Arg::None, set_flag<&PlatformOptions::journals>},
};

const Option* find_option(const std::string& name) {
    for (const Option& o : OPTIONS)
        if (name == o.name) return &o;
    return nullptr;
}

// The option word argv[i], with its value when that is the next word (i
// then moves past it).
bool take_option(Parser& p, int argc, char** argv, int& i) {
    const std::string word = argv[i];
    const size_t eq = word.find('=');
    const std::string name = word.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string::npos) value = word.substr(eq + 1);
    const Option* o = find_option(name);
    if (!o || (o->arg == Arg::None && value))
        return p.fail(OptionError::Unknown, "unknown option '" + printable(word) + "'");
    if (!value && o->arg == Arg::Required) {
        if (i + 1 >= argc) return p.fail(OptionError::Malformed, name + " needs a value" + o->value_form);
        value = argv[++i];
    }
    if (!value && o->arg == Arg::Optional && i + 1 < argc && argv[i + 1][0] != '-') value = argv[++i];
    return o->set(p, value);
}

}  // namespace

bool json_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string w = argv[i];
        if (w == "--") return false;
        if (w == "--json") return true;
        const Option* o = w.find('=') == std::string::npos ? find_option(w) : nullptr;
        if (o && o->arg == Arg::Required) ++i;   // its value, whatever it reads
    }
    return false;
}

bool parse_platform_options(int argc, char** argv, PlatformOptions& out, std::string& error, OptionError* kind) {
    out = PlatformOptions{};
    if (kind) *kind = OptionError::None;
    Parser p{out, error, kind, {}, false};
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (options_ended || word.rfind("--", 0) != 0) {
            // --undo --json JOURNAL: the first word after --undo and its options is
            // its journal; the directories of a site come before --undo or after --.
            if (!options_ended && out.undo && out.undo_journal.empty() && out.words.empty() && word[0] != '-')
                out.undo_journal = word;
            else out.words.push_back(word);
        } else if (word == "--") {
            options_ended = true;
        } else if (!take_option(p, argc, argv, i)) {
            return false;
        }
    }
    if (out.undo && out.journals) return p.fail(OptionError::Malformed, "--undo and --journals cannot be given together");
    // A journal named is the whole undo; without one, the directories
    // given are the site whose newest journal is undone.
    if (out.undo && !out.undo_journal.empty() && !out.words.empty())
        return p.fail(OptionError::Malformed,
                      "--undo takes one journal and nothing else: " + printable(out.words.front()));
    return true;
}

}  // namespace pcemu
