// Whole runs of the program on the headless PC, over a site of real files.
#pragma once

#include <string>
#include <vector>

#include "platform/frontends/headless.h"
#include "support/fixtures.h"

namespace fixtures {

// A site: a temporary directory that is drive C: of the run, so the paths
// the program shows are short and the same on every machine.
struct Site {
    TempDir tmp;
    std::string root = tmp.path();

    // Host path of a DOS-style relative path under the site root ("DATA/X.SOM").
    std::string host(const std::string& rel) const { return root + "/" + rel; }
    std::string dir(const std::string& rel) const { return tmp.mkdir(rel); }
    void som(const std::string& rel, int type = 1, const std::string& netdir = "F:\\NET\\",
             size_t size = 512, uint32_t seed = 1) const {
        write_som(host(rel), type, netdir, size, seed);
    }

    // Run with the site as drive C: and the host directory cwd_rel (relative
    // to the root; "" for the root) as the current directory.
    int run(pcemu::HeadlessPC& pc, std::vector<std::string> args, const std::string& cwd_rel = "",
            std::vector<std::string> drives = {}) const {
        std::vector<std::string> all{"--drive", "C:=" + root};
        for (auto& d : drives) {
            all.push_back("--drive");
            all.push_back(d);
        }
        all.insert(all.end(), args.begin(), args.end());
        return pcemu::run_headless(pc, all, cwd_rel.empty() ? root : root + "/" + cwd_rel);
    }
};

// Row text with trailing blanks and empty cells (character 0) removed.
std::string trimmed_row(const pcemu::HeadlessPC& pc, int row);

// The lines of the found-file list (rows 7 to 23) that hold text.
std::vector<std::string> list_lines(const pcemu::HeadlessPC& pc);

}  // namespace fixtures
