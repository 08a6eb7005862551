/*
 * Cuts path text into components, joins components back into paths and matches wildcards, working
 * on the text alone. split_path does the cutting for both kinds of path: normal_components calls
 * it with "/" as the only separator, parse_dos_path with both separators once split_drive has
 * taken the drive off. absolute_normal passes the result of normal_components to join_host, so
 * what it returns holds no ".", ".." or doubled "/". wild_match and ascii_iequal ignore ASCII
 * case, while has_prefix compares components exactly.
 */
#include "platform/dos/dospath.h"

#include <algorithm>
#include <tuple>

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
    auto separator = [dos_separators](char c) { return c == '/' || (dos_separators && c == '\\'); };
    parts.reserve(static_cast<size_t>(std::count_if(path.begin(), path.end(), separator)) + 1);
    size_t start = 0;
    // Runs one step past the last character, so that the end of the text closes a component as a
    // separator does. Empty stretches are dropped: "/a//b/" gives "a" and "b".
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !separator(path[i])) continue;
        if (i > start) parts.emplace_back(path.substr(start, i - start));
        start = i + 1;
    }
    return parts;
}

std::vector<std::string> normal_components(std::string_view path) {
    std::vector<std::string> out;
    for (auto& c : split_path(path, false)) {
        if (c == ".") continue;
        if (c == "..") {
            // At the root there is nothing to take back, so "/../a" gives just "a".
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
    // A root of "/" counts as empty, or "/" with "a" would become "//a"; the last line puts "/"
    // back when nothing was added.
    std::string s = root == "/" ? std::string() : root;
    for (auto& c : comps) s += "/" + c;
    return s.empty() ? "/" : s;
}

std::string child(const std::string& dir, const std::string& name) {
    std::string s;
    const size_t head = dir == "/" ? 0 : dir.size();
    s.reserve(head + 1 + name.size());
    s.append(dir, 0, head).append(1, '/').append(name);
    return s;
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


int drive_of_letter(char c) { return ascii_letter(c) ? ascii_lower(static_cast<unsigned char>(c)) - 'a' : -1; }

std::pair<int, std::string_view> split_drive(std::string_view text, int default_drive) {
    if (text.size() >= 2 && ascii_letter(text[0]) && text[1] == ':') return {drive_of_letter(text[0]), text.substr(2)};
    return {default_drive, text};
}

DosPath parse_dos_path(std::string_view text, int default_drive) {
    DosPath p;
    std::tie(p.drive, text) = split_drive(text, default_drive);
    p.rest = std::string(text);
    // Judged after the drive is off: "C:\A" is absolute, "C:A" is not, though both have the one
    // component "A".
    p.absolute = !text.empty() && is_dos_sep(text[0]);
    p.comps = split_path(text, true);
    return p;
}

std::pair<std::string_view, std::string_view> split_last_view(std::string_view full) {
    size_t cut = full.size();
    while (cut > 0 && !is_dos_sep(full[cut - 1])) --cut;
    // Without a separator a drive still belongs to the directory part: "C:FOO" splits into "C:"
    // and "FOO".
    if (cut == 0 && full.size() >= 2 && full[1] == ':') cut = 2;
    return {full.substr(0, cut), full.substr(cut)};
}

void split_last(const std::string& full, std::string& dir, std::string& name) {
    auto [d, n] = split_last_view(full);
    dir.assign(d);
    name.assign(n);
}

bool wild_match(std::string_view pat, std::string_view name) {
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && pat[p] == '*') {
            // The star first stands for an empty run; star and mark remember where to resume if
            // that fails.
            star = p++;
            mark = n;
        } else if (p < pat.size() &&
                   (pat[p] == '?' || ascii_lower(static_cast<unsigned char>(pat[p])) ==
                                         ascii_lower(static_cast<unsigned char>(name[n])))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // Lets the latest star take one more character and tries again. With "*ab" on "aab",
            // "b" fails against the second "a", mark goes from 0 to 1, and "ab" then matches.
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
