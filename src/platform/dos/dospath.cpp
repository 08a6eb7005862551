#include "platform/dos/dospath.h"

#include <algorithm>

namespace pcemu {

std::string ascii_folded(std::string s) {
    for (char& c : s) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return s;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::vector<std::string> split_path(std::string_view path, bool dos_separators) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/' || (dos_separators && c == '\\')) {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

std::vector<std::string> normal_components(std::string_view path) {
    std::vector<std::string> out;
    for (auto& c : split_path(path, false)) {
        if (c == ".") continue;
        if (c == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(c);
    }
    return out;
}

std::string join_host(const std::vector<std::string>& comps) {
    if (comps.empty()) return "/";
    std::string s;
    for (auto& c : comps) s += "/" + c;
    return s;
}

std::string host_path(const std::string& root, const std::vector<std::string>& comps) {
    std::string s = root == "/" ? std::string() : root;
    for (auto& c : comps) s += "/" + c;
    return s.empty() ? "/" : s;
}

std::string child(const std::string& dir, const std::string& name) {
    return (dir == "/" ? std::string() : dir) + "/" + name;
}

std::optional<std::string> absolute_normal(const std::string& dir, const std::string& base) {
    if (dir.empty()) return std::nullopt;
    if (dir[0] == '/') return join_host(normal_components(dir));
    if (base.empty() || base[0] != '/') return std::nullopt;
    return join_host(normal_components(base + "/" + dir));
}

bool has_prefix(const std::vector<std::string>& prefix, const std::vector<std::string>& path) {
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

bool is_dos_sep(char c) { return c == '\\' || c == '/'; }

int drive_of_letter(char c) { return ascii_letter(c) ? ascii_lower(static_cast<unsigned char>(c)) - 'a' : -1; }

DosPath parse_dos_path(std::string_view text, int default_drive) {
    DosPath p;
    if (text.size() >= 2 && ascii_letter(text[0]) && text[1] == ':') {
        p.drive = drive_of_letter(text[0]);
        text.remove_prefix(2);
    } else {
        p.drive = default_drive;
    }
    p.rest = std::string(text);
    p.absolute = !text.empty() && is_dos_sep(text[0]);
    p.comps = split_path(text, true);
    return p;
}

void split_last(const std::string& full, std::string& dir, std::string& name) {
    size_t cut = full.find_last_of("\\/");
    if (cut == std::string::npos) cut = full.size() >= 2 && full[1] == ':' ? 1 : std::string::npos;
    if (cut == std::string::npos) {
        dir.clear();
        name = full;
    } else {
        dir = full.substr(0, cut + 1);
        name = full.substr(cut + 1);
    }
}

bool wild_match(std::string_view pat, std::string_view name) {
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = n;
        } else if (p < pat.size() &&
                   (pat[p] == '?' || ascii_lower(static_cast<unsigned char>(pat[p])) ==
                                         ascii_lower(static_cast<unsigned char>(name[n])))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

}  // namespace pcemu
