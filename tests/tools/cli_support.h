// Helpers for running the tarnsetr binary over a site of real files with no
// terminal: the example site, a snapshot of a tree that notices any write
// (contents, sizes and modification times), and a real JSON parser.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "process.h"

namespace clitest {

// What a write would change about an entry.
struct Entry {
    std::string content;
    long long size = 0;
    long long mtime_ns = 0;
    unsigned mode = 0;
    bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

inline Tree snapshot(const std::string& root) {
    Tree t;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st;
        if (lstat(e.path().c_str(), &st) != 0) continue;
        Entry x;
        x.size = st.st_size;
        x.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        x.mode = st.st_mode;
        if (S_ISREG(st.st_mode)) {
            auto b = fixtures::read_file(e.path().string());
            x.content.assign(b.begin(), b.end());
        }
        t[e.path().string().substr(root.size())] = x;
    }
    return t;
}

// The example site of somtool in dir: VELMRUN.SOM (1, F:\VELMORA\NET\),
// ACCOUNTS.SOM (0, ""), payroll.som (10, G:\PATHWRKS\CTL\) and
// branch/BRANCH.SOM (8, H:\LANMAN\).
inline void example_site(const std::string& dir) {
    auto r = kit::run({SOMTOOL_BINARY, "example", dir});
    ASSERT_EQ(r.status, 0) << kit::describe(r);
}

// tarnsetr ARGS from the directory cwd, standard input /dev/null and
// standard output and error pipes.
inline kit::Result tarnsetr(const std::string& cwd, const std::vector<std::string>& args) {
    std::vector<std::string> argv{TARNSETR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    kit::RunOptions o;
    o.cwd = cwd;
    return kit::run(argv, o);
}

// Parse the document with Python's json module and print what the
// expression (over the parsed value d) gives, one value a line; a document
// that is not exactly one JSON value fails the parse.
inline kit::Result python_json(const std::string& document, const std::string& expression) {
    fixtures::TempDir tmp;
    { std::ofstream(tmp / "doc.json", std::ios::binary) << document; }
    const std::string script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "for v in (" + expression + "):\n"
        "    print(v if isinstance(v, str) else json.dumps(v, ensure_ascii=False))\n";
    return kit::run({"python3", "-c", script, tmp / "doc.json"});
}

// The lines of a text.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace clitest
