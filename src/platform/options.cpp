#include "platform/options.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/dosview.h"
#include "platform/printable.h"

namespace pcemu {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The components of a host path; "." dropped and ".." taking one back
// (never above the root) when normalising.
std::vector<std::string> components(const std::string& path, bool normalise) {
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        if (!normalise || (cur != "." && cur != "..")) {
            if (!cur.empty()) out.push_back(cur);
        } else if (cur == ".." && !out.empty()) {
            out.pop_back();
        }
        cur.clear();
    };
    for (char c : path) {
        if (c == '/') flush();
        else cur.push_back(c);
    }
    flush();
    return out;
}

std::string join(const std::vector<std::string>& comps) {
    if (comps.empty()) return "/";
    std::string s;
    for (const auto& c : comps) s += "/" + c;
    return s;
}

bool is_prefix(const std::vector<std::string>& prefix, const std::vector<std::string>& path) {
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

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
        if (value.size() < 4 || !is_letter(value[0]) || value[1] != ':' || value[2] != '=')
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
        out.drives[(value[0] & ~0x20) - 'A'] = join(components(dir[0] == '/' ? dir : host_cwd + "/" + dir, true));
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
        } else if (name == "--undo") {
            // --undo [JOURNAL]: the next word is the journal unless it is an option.
            out.undo = true;
            if (has_value) out.undo_journal = value;
            else if (i + 1 < argc && argv[i + 1][0] != '-') out.undo_journal = argv[++i];
        } else {
            return failed(OptionError::Unknown, "unknown option '" + printable(w) + "'");
        }
    }
    if (out.undo && !out.words.empty())
        return failed(OptionError::Malformed,
                      "--undo takes one journal and nothing else: " + printable(out.words.front()));
    return true;
}

std::optional<std::string> host_arg_to_dos(const std::string& arg, std::string* why) {
    if (arg.empty() || arg[0] == '-' || arg.find('/') == std::string::npos) return arg;
    std::vector<std::string> rest;
    std::string out;
    if (arg[0] == '/') {
        auto comps = components(arg, true);
        int best = -1;
        size_t best_len = 0;
        for (int i = 0; i < 26; ++i) {
            const std::string dir = drive_directory(i);
            if (dir.empty()) continue;
            auto pc = components(dir, true);
            if (is_prefix(pc, comps) && (best < 0 || pc.size() > best_len)) {
                best = i;
                best_len = pc.size();
            }
        }
        if (best < 0) return arg;
        rest.assign(comps.begin() + static_cast<long>(best_len), comps.end());
        out = std::string(1, static_cast<char>('A' + best)) + ":\\";
    } else {
        rest = components(arg, false);
    }
    for (size_t i = 0; i < rest.size(); ++i) {
        std::string c, reason;
        if (rest[i] == "." || rest[i] == "..") {
            c = rest[i];
        } else if (!dos_name(rest[i], c, &reason)) {
            if (why) *why = printable(rest[i]) + " is " + reason;
            return std::nullopt;
        }
        if (i) out += "\\";
        out += c;
    }
    return out;
}

}  // namespace pcemu
