#include "platform/options.h"

#include <unistd.h>

#include <climits>

#include "platform/dos/dospath.h"
#include "platform/run/printable.h"

namespace pcemu {
namespace {

// Words that take a value, written "--NAME VALUE" or "--NAME=VALUE".
bool takes_value(const std::string& name) {
    return name == "--drive" || name == "--network-type" || name == "--control-dir";
}

}  // namespace

bool parse_platform_options(int argc, char** argv, PlatformOptions& out, std::string& error, OptionError* kind) {
    out = PlatformOptions{};
    auto failed = [&](OptionError k, std::string message) {
        error = std::move(message);
        if (kind) *kind = k;
        return false;
    };
    if (kind) *kind = OptionError::None;
    std::string host_cwd;
    bool cwd_read = false;
    auto drive_value = [&](const std::string& value) {
        if (value.size() < 4 || !ascii_letter(value[0]) || value[1] != ':' || value[2] != '=')
            return failed(OptionError::Malformed, "--drive " + printable(value) +
                                                      ": expected X:=DIR (a drive letter, a colon, = and a directory)");
        std::string dir = value.substr(3);
        if (dir[0] != '/' && !cwd_read) {
            char buf[PATH_MAX];
            if (getcwd(buf, sizeof buf)) host_cwd = buf;
            cwd_read = true;
        }
        if (dir[0] != '/' && host_cwd.empty())
            return failed(OptionError::Malformed, "--drive " + printable(value) +
                                                      ": the current directory cannot be read to place " +
                                                      printable(dir));
        out.drives[drive_of_letter(value[0])] = absolute_normal(dir, host_cwd);
        return true;
    };
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string w = argv[i];
        if (options_ended || w.rfind("--", 0) != 0) {
            out.words.push_back(w);
            continue;
        }
        if (w == "--") {
            options_ended = true;
            continue;
        }
        std::string name = w, value;
        bool has_value = false;
        if (size_t eq = w.find('='); eq != std::string::npos) {
            name = w.substr(0, eq);
            value = w.substr(eq + 1);
            has_value = true;
        }
        if (takes_value(name) && !has_value) {
            if (i + 1 >= argc) {
                if (name == "--drive") return failed(OptionError::Malformed, "--drive needs a value X:=DIR");
                return failed(OptionError::Malformed, name + " needs a value");
            }
            value = argv[++i];
            has_value = true;
        }
        if (name == "--drive" && has_value) {
            if (!drive_value(value)) return false;
        } else if (name == "--network-type" && has_value) {
            out.network_type = value;
        } else if (name == "--control-dir" && has_value) {
            out.control_dir = value;
        } else if (w == "--help") {
            if (!out.version) out.help = true;
        } else if (w == "--version") {
            if (!out.help) out.version = true;
        } else if (w == "--check") {
            out.check = true;
        } else if (w == "--json") {
            out.json = true;
        } else if (w == "--verbose") {
            out.verbose = true;
        } else if (w == "--journals") {
            out.journals = true;
        } else if (name == "--undo") {
            // --undo [JOURNAL]: the next word is the journal unless it is an option.
            out.undo = true;
            if (has_value) out.undo_journal = value;
            else if (i + 1 < argc && argv[i + 1][0] != '-') out.undo_journal = argv[++i];
        } else {
            return failed(OptionError::Unknown, "unknown option '" + printable(w) + "'");
        }
    }
    if (out.undo && out.journals) return failed(OptionError::Malformed, "--undo and --journals cannot be given together");
    // A journal named is the whole undo; without one, the directories
    // given are the site whose newest journal is undone.
    if (out.undo && !out.undo_journal.empty() && !out.words.empty())
        return failed(OptionError::Malformed,
                      "--undo takes one journal and nothing else: " + printable(out.words.front()));
    return true;
}

}  // namespace pcemu
