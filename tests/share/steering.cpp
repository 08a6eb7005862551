/*
 * Plays one save, swap and undo against real files and checks the bytes left on disk. The files
 * are made and read back through the server path, while the program and the swap use the seen
 * path, so the two must show the same directory. The save leaves a journal under scratch, and the
 * undo is run from that journal after the swap.
 */
#include "share/steering.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "process.h"
#include "som.h"
#include "support/fixtures.h"

namespace share {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uid_t VICTIM_ID = 2001, USER_ID = 2002;

void own(const std::string& path, uid_t id, mode_t mode) {
    ASSERT_EQ(chown(path.c_str(), id, id), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

kit::Result run_tarnsetr(const std::vector<std::string>& args, const std::string& scratch) {
    kit::RunOptions o;
    o.cwd = scratch;
    // Puts the journal under scratch/state, where the check later looks for it.
    o.env["XDG_STATE_HOME"] = scratch + "/state";
    o.env["ASAN_OPTIONS"] = "detect_leaks=0";
    std::vector<std::string> argv{TARNSETR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return kit::run(argv, o);
}

// Returns an empty string if there is no journal; a second one records a failure and replaces the
// first.
std::string only_journal(const std::string& dir) {
    std::string found;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".journal") {
            EXPECT_EQ(found, "") << "one journal only";
            found = e.path();
        }
    return found;
}

}  // namespace

void expect_undo_not_steered(const std::string& server, const std::string& seen, const std::string& scratch) {
    // create_directory returns false for a directory that already exists, so server must hold
    // neither name beforehand.
    for (const char* d : {"/VICTIM", "/ATT"}) ASSERT_TRUE(std::filesystem::create_directory(server + d)) << d;
    own(server + "/VICTIM", VICTIM_ID, 0755);
    own(server + "/ATT", USER_ID, 0755);
    const std::string victim = server + "/VICTIM/V.SOM", copy = server + "/ATT/V.SOM";
    fixtures::write_som(victim, 1, "E:\\VICTIM\\", 400, 7);
    own(victim, VICTIM_ID, 0644);
    const Bytes original = fixtures::read_file(victim);
    // Differs from the original in both number and directory, so an undo that wrote the copy's old
    // settings through the link would show in the victim's bytes.
    const Bytes wanted = kit::som::updated(original, 6, "Z:\\WANTED\\");
    fixtures::write_file(copy, wanted);
    own(copy, USER_ID, 0644);

    kit::Result save = run_tarnsetr(
        {"--drive", "N:=" + seen, "--network-type=3", "--control-dir=F:\\NET", "N:\\ATT", "N:\\VICTIM"}, scratch);
    ASSERT_EQ(save.status, 0) << kit::describe(save);
    const Bytes saved = kit::som::updated(original, 3, "F:\\NET\\");
    ASSERT_EQ(fixtures::read_file(victim), saved);
    const std::string journal = only_journal(scratch + "/state/tarnsetr");

    // The swap, made where the program sees it.
    std::filesystem::rename(seen + "/ATT", seen + "/ATT.old");
    // The relative target resolves beside the link, so it names the same directory through server
    // and seen.
    std::filesystem::create_directory_symlink("VICTIM", seen + "/ATT");

    kit::Result undo = run_tarnsetr({"--undo", journal}, scratch);
    EXPECT_EQ(undo.status, 1) << kit::describe(undo);
    EXPECT_EQ(fixtures::read_file(victim), original) << "the victim's own settings, not the user's\n"
                                                     << kit::describe(undo);
    // The moved copy keeps what the save wrote, since its record was skipped.
    EXPECT_EQ(fixtures::read_file(server + "/ATT.old/V.SOM"), kit::som::updated(wanted, 3, "F:\\NET\\"));
    EXPECT_NE(undo.err.find("tarnsetr: skipped " + seen + "/ATT/V.SOM: cannot open it: "), std::string::npos)
        << undo.err;
    EXPECT_NE(undo.err.find("/ATT is a symbolic link"), std::string::npos) << undo.err;
    // The victim's file is the one restored, the copy the one skipped.
    EXPECT_NE(undo.out.find("1 restored, 0 already held their old settings, 1 skipped"), std::string::npos)
        << undo.out;
}

}  // namespace share
