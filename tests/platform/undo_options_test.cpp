// The --undo option: an optional journal, and nothing else beside it; with
// none, the directories given are the site.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos/dosfault.h"
#include "platform/dos/dosname.h"
#include "platform/dos/drives.h"
#include "platform/dos/hostcause.h"
#include "platform/options.h"

namespace {

// Each row becomes a command line of its own, parsed into fresh options. An accepted row must
// match in journal and site words; a refused one is checked only by its message, so its journal
// value is unused.
TEST(UndoOption, TakesAnOptionalJournalOrTheDirectoriesOfASite) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string journal;
        // Empty by default, so rows that leave it out also require that no word is left over as a
        // directory.
        std::vector<std::string> site = {};
    } cases[] = {
        {{"--undo"}, true, ""},
        {{"--undo", "/var/j.journal"}, true, "/var/j.journal"},
        {{"--undo=/var/j.journal"}, true, "/var/j.journal"},
        {{"--undo", "--drive", "C:=/srv"}, true, ""},
        {{"--drive", "C:=/srv", "--undo", "j"}, true, "j"},
        {{"--undo", "--json", "j"}, true, "j"},
        {{"--undo", "--check", "--", "j"}, true, "", {"j"}},   // after --, a directory of the site
        {{"--undo", "j", "SITE1"}, false, ""},
        {{"--undo", "--check", "j", "SITE1"}, false, ""},
        {{"SITE1", "--undo"}, true, "", {"SITE1"}},
        {{"SITE1", "--undo", "--", "SITE2"}, true, "", {"SITE1", "SITE2"}},   // the site whose newest journal is undone
        {{"--undo", "--journals"}, false, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> store{"tarnsetr"};
        store.insert(store.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // The pointers lead into store's own strings, so store must be complete before this loop
        // and must not grow until parsing is done.
        for (auto& s : store) argv.push_back(s.data());
        pcemu::PlatformOptions o;
        std::string error;
        bool ok = pcemu::parse_platform_options(static_cast<int>(argv.size()), argv.data(), o, error);
        SCOPED_TRACE(store.back());
        EXPECT_EQ(ok, c.ok) << error;
        if (ok) {
            EXPECT_TRUE(o.undo);
            EXPECT_EQ(o.undo_journal, c.journal);
            EXPECT_EQ(o.words, c.site);
        } else {
            // Either message will do, but a refusal for another reason fails the row.
            EXPECT_TRUE(error.find("--undo takes one journal and nothing else") != std::string::npos ||
                        error.find("--undo and --journals cannot be given together") != std::string::npos)
                << error;
        }
    }
}

}  // namespace
