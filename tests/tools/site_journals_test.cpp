// Whole runs of the binary and the undo journals of a site: --undo with no
// journal named takes the newest save of the site its command line would
// search and never an undo, --journals lists them, and a journal directory
// that someone else could touch is refused with nothing written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tools/cli_support.h"

namespace {

constexpr uid_t NOBODY = 65534;

// tarnsetr ARGS in cwd with its journals in state (nullopt: neither
// XDG_STATE_HOME nor, when home is given, anything but HOME).  A run that
// has not ended after 30 seconds (a hang) is stopped: status 124.
kit::Result run_in(const std::string& cwd, const std::vector<std::string>& args,
                   const std::optional<std::string>& state, const std::optional<std::string>& home = std::nullopt) {
    std::vector<std::string> argv{"timeout", "30", TARNSETR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    kit::RunOptions o;
    o.cwd = cwd;
    o.env["XDG_STATE_HOME"] = state;
    if (home) o.env["HOME"] = home;
    return kit::run(argv, o);
}

std::map<std::string, std::string> contents(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& [name, e] : clitest::snapshot(dir)) out[name] = e.content;
    return out;
}

// The journal a save's report names.
std::string journal_of(const kit::Result& save) {
    const std::string key = "undo journal ";
    const size_t at = save.out.rfind(key);
    if (at == std::string::npos) return "";
    return save.out.substr(at + key.size(), save.out.find('\n', at) - at - key.size());
}

// Two example sites, a and b, and a state directory of their own.
struct TwoSites {
    fixtures::TempDir tmp;
    std::string root = std::filesystem::canonical(tmp.path()).string();
    std::string a = root + "/a", b = root + "/b", state = root + "/state";
    TwoSites() {
        for (const auto& d : {a, b, state}) std::filesystem::create_directory(d);
        chmod(state.c_str(), 0700);
        clitest::example_site(a);
        clitest::example_site(b);
    }
    std::string save(const std::string& site, const std::string& dir) {
        kit::Result r = run_in(site, {"--control-dir=" + dir}, state);
        EXPECT_EQ(r.status, 0) << kit::describe(r);
        return journal_of(r);
    }
    // The journal as its writer leaves it when killed before its end: the
    // same lines, without the one that marks it complete.
    void drop_end(const std::string& journal) {
        std::string text;
        for (const auto& line : clitest::lines(contents(state + "/tarnsetr")["/" + journal.substr(journal.rfind('/') + 1)]))
            if (line.rfind("complete ", 0) != 0) text += line + "\n";
        fixtures::write_file(journal, std::vector<uint8_t>(text.begin(), text.end()));
    }
};

TEST(SiteJournals, UndoTakesTheNewestSaveOfItsOwnSiteAndNeverAnUndo) {
    TwoSites s;
    const auto a0 = contents(s.a), b0 = contents(s.b);
    const std::string ja = s.save(s.a, "F:\\A");
    s.save(s.b, "F:\\B");   // the newest journal of all is b's
    const auto b1 = clitest::snapshot(s.b);

    kit::Result u = run_in(s.a, {"--undo"}, s.state);
    EXPECT_EQ(u.status, 0) << kit::describe(u);
    EXPECT_EQ(u.out.rfind("Undoing " + ja + "\n", 0), 0u) << u.out;
    EXPECT_EQ(contents(s.a), a0);
    EXPECT_EQ(clitest::snapshot(s.b), b1) << "site b is left alone";

    // The undo's own journal is now the newest of site a: a second --undo
    // does not take it, and finds nothing else.
    const auto journals = clitest::snapshot(s.state);
    kit::Result again = run_in(s.a, {"--undo"}, s.state);
    EXPECT_EQ(again.status, 1) << kit::describe(again);
    EXPECT_NE(again.err.find("no undo journal of this site is left to undo in " + s.state + "/tarnsetr"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(contents(s.a), a0);
    EXPECT_EQ(clitest::snapshot(s.state), journals) << "nothing written";

    // The undo named is undone (the save redone): the save counts as not
    // undone again, and is the one --undo takes.
    const std::string own = u.out.substr(u.out.rfind("this undo's journal: ") + 21);
    kit::Result redo = run_in(s.a, {"--undo", own.substr(0, own.find('\n'))}, s.state);
    EXPECT_EQ(redo.status, 0) << kit::describe(redo);
    EXPECT_NE(contents(s.a), a0);
    kit::Result third = run_in(s.a, {"--undo"}, s.state);
    EXPECT_EQ(third.status, 0) << kit::describe(third);
    EXPECT_EQ(third.out.rfind("Undoing " + ja + "\n", 0), 0u) << third.out;
    EXPECT_EQ(contents(s.a), a0);

    kit::Result ub = run_in(s.b, {"--undo"}, s.state);
    EXPECT_EQ(ub.status, 0) << kit::describe(ub);
    EXPECT_EQ(contents(s.b), b0);
}

// Newest first: the undo's journal, the save it undid, the older save;
// the other site's journal only when its directory is given too.
TEST(SiteJournals, ListedNewestFirstAsTextAndAsJson) {
    TwoSites s;
    const std::string one = s.save(s.a, "F:\\ONE");
    const std::string two = s.save(s.a, "F:\\TWO");
    kit::Result u = run_in(s.a, {"--undo"}, s.state);
    ASSERT_EQ(u.status, 0) << kit::describe(u);
    const std::string undo = u.out.substr(u.out.rfind("this undo's journal: ") + 21, std::string::npos);
    const std::string undo_path = undo.substr(0, undo.find('\n'));
    const std::string other = s.save(s.b, "F:\\B");

    kit::Result text = run_in(s.a, {"--journals"}, s.state);
    EXPECT_EQ(text.status, 0) << kit::describe(text);
    const auto lines = clitest::lines(text.out);
    ASSERT_EQ(lines.size(), 3u) << text.out;
    EXPECT_NE(lines[0].find("  3 files  undo of " + two + "  not undone  " + undo_path), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("  3 files  choice 7, DEC Pathworks (stored code 10), directory \"F:\\TWO\\\"  undone  " + two),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("  not undone  " + one), std::string::npos) << lines[2];

    kit::Result json = run_in(s.a, {"--journals", "--json"}, s.state);
    EXPECT_EQ(json.status, 0) << kit::describe(json);
    kit::Result parsed = clitest::python_json(
        json.out, "[d['journal_directory']] + [[j['kind'], j['files'], j['settings'] and j['settings']['control_dir'], "
                  "j['undone'], j['undone_by'] == '" + undo_path + "', j['finished']] for j in d['journals']]");
    EXPECT_EQ(parsed.status, 0) << kit::describe(parsed) << json.out;
    EXPECT_EQ(parsed.out, s.state + "/tarnsetr\n"
                          "[\"undo\", 3, null, false, false, true]\n"
                          "[\"save\", 3, \"F:\\\\TWO\\\\\", true, true, true]\n"
                          "[\"save\", 3, \"F:\\\\ONE\\\\\", false, false, true]\n");

    // Site b given as a directory to search: both sites' journals.
    kit::Result both = run_in(s.a, {s.b + "/", "--journals"}, s.state);
    EXPECT_EQ(both.status, 0) << kit::describe(both);
    ASSERT_EQ(clitest::lines(both.out).size(), 4u) << both.out;
    EXPECT_NE(clitest::lines(both.out)[0].find(other), std::string::npos) << both.out;
}

// Another site swapped for a link to this one after its save (a co-user who
// owns it) does not make its journal one of this site's: where a journal's
// files were is where they were when it was saved, so --undo here still
// takes this site's own save, and --journals lists that one alone.
TEST(SiteJournals, ASiteSwappedForALinkHereDoesNotLendItsJournal) {
    TwoSites s;
    const auto a0 = contents(s.a);
    const std::string ja = s.save(s.a, "F:\\A");
    const std::string jb = s.save(s.b, "F:\\B");
    std::filesystem::rename(s.b, s.root + "/b.old");
    std::filesystem::create_directory_symlink(s.a, s.b);

    kit::Result list = run_in(s.a, {"--journals"}, s.state);
    EXPECT_EQ(list.status, 0) << kit::describe(list);
    ASSERT_EQ(clitest::lines(list.out).size(), 1u) << list.out;
    EXPECT_NE(list.out.find(ja), std::string::npos) << list.out;

    kit::Result u = run_in(s.a, {"--undo"}, s.state);
    EXPECT_EQ(u.status, 0) << kit::describe(u);
    EXPECT_EQ(u.out.rfind("Undoing " + ja + "\n", 0), 0u) << u.out;
    EXPECT_EQ(contents(s.a), a0);

    // Reached through the link, the site is still itself: b's journal is
    // b's no longer, a's save is a's (the link resolves to a).
    kit::Result via = run_in(s.b, {"--journals"}, s.state);
    EXPECT_EQ(via.status, 0) << kit::describe(via);
    EXPECT_EQ(via.out.find(jb), std::string::npos) << via.out;
    EXPECT_NE(via.out.find(ja), std::string::npos) << via.out;
}

// A save killed after its journal was on disk and before its first write
// (or while it wrote the journal) changed nothing: --undo does not stop at
// it, saying there is nothing to do, again and again, but passes it over,
// saying so, and undoes the save before it.  (A save that finished is never
// passed over so: its files changed back by other means are told.)
TEST(SiteJournals, ASaveThatWroteNothingBeforeItWasKilledIsPassedOver) {
    TwoSites s;
    const auto a0 = contents(s.a);
    const std::string one = s.save(s.a, "F:\\ONE");
    const auto a1 = clitest::snapshot(s.a);
    const std::string two = s.save(s.a, "F:\\TWO");
    // As if killed before it wrote: the files as the first save left them
    // (the same files, written back in place), its journal without its end.
    for (const auto& [name, e] : a1)
        if (S_ISREG(e.mode)) fixtures::write_file(s.a + name, std::vector<uint8_t>(e.content.begin(), e.content.end()));
    s.drop_end(two);

    kit::Result u = run_in(s.a, {"--undo"}, s.state);
    EXPECT_EQ(u.status, 0) << kit::describe(u);
    EXPECT_NE(u.out.find("Undoing " + one + "\n"), std::string::npos) << u.out;
    EXPECT_NE(u.out.find(two), std::string::npos) << "the one passed over is named\n" << u.out;
    EXPECT_EQ(contents(s.a), a0);
    EXPECT_EQ(u.err, "");
}

// An undo that did not finish (killed between two files) leaves the save
// partly undone: the next --undo takes that save again and puts back the
// rest, where it went on to the save before and wrote that one's old
// settings into the files already put back, leaving the site mixed.  One
// killed after its last file left nothing of the save: that save is passed
// over for the one before, as it would be had the undo finished.
TEST(SiteJournals, AnUndoThatDidNotFinishLeavesItsSaveToBeUndoneAgain) {
    for (bool after_the_last : {false, true}) {
        SCOPED_TRACE(after_the_last ? "killed after its last file" : "killed after its first file");
        TwoSites s;
        const auto a0 = contents(s.a);
        s.save(s.a, "F:\\ONE");
        const auto one = contents(s.a);
        const std::string two = s.save(s.a, "F:\\TWO");
        const auto a2 = clitest::snapshot(s.a);
        kit::Result u = run_in(s.a, {"--undo", two}, s.state);
        ASSERT_EQ(u.status, 0) << kit::describe(u);
        const std::string key = "this undo's journal: ";
        const size_t at = u.out.rfind(key) + key.size();
        const std::string own = u.out.substr(at, u.out.rfind('\n') - at);
        // The files it had not reached still hold the second save's
        // settings; its journal has no end.
        if (!after_the_last)
            for (const char* name : {"/VELMRUN.SOM", "/payroll.som"})
                fixtures::write_file(s.a + name,
                                     std::vector<uint8_t>(a2.at(name).content.begin(), a2.at(name).content.end()));
        s.drop_end(own);

        kit::Result again = run_in(s.a, {"--undo"}, s.state);
        EXPECT_EQ(again.status, 0) << kit::describe(again);
        EXPECT_EQ(again.out.rfind("Undoing " + two + "\n", 0), 0u) << again.out;
        EXPECT_EQ(contents(s.a), after_the_last ? a0 : one) << again.out;
    }
}

// A journal directory others could touch: each refused with its reason,
// naming the directory and XDG_STATE_HOME, and nothing written anywhere.
TEST(SiteJournals, APlaceOthersCouldTouchIsRefused) {
    struct Case {
        const char* what;
        bool needs_root;
        // Makes the state directory under root; returns XDG_STATE_HOME and
        // the directory the refusal names.
        std::function<std::pair<std::string, std::string>(const std::string& root)> make;
        bool save_refused;   // else only --undo and --journals are
    } cases[] = {
        {"others can write in it", false,
         [](const std::string& root) {
             std::filesystem::create_directory(root + "/st");
             chmod((root + "/st").c_str(), 0777);
             return std::pair{root + "/st", root + "/st"};
         },
         true},
        {"a symbolic link", false,
         [](const std::string& root) {
             std::filesystem::create_directory(root + "/real");
             std::filesystem::create_directory_symlink(root + "/real", root + "/st");
             return std::pair{root + "/st", root + "/st"};
         },
         true},
        {"tarnsetr/ of another user", true,
         [](const std::string& root) {
             std::filesystem::create_directories(root + "/st/tarnsetr");
             chmod((root + "/st").c_str(), 0700);
             chmod((root + "/st/tarnsetr").c_str(), 0700);
             EXPECT_EQ(chown((root + "/st/tarnsetr").c_str(), NOBODY, NOBODY), 0);
             return std::pair{root + "/st", root + "/st/tarnsetr"};
         },
         true},
        {"a FIFO named as a journal", false,
         [](const std::string& root) {
             std::filesystem::create_directories(root + "/st/tarnsetr");
             chmod((root + "/st").c_str(), 0700);
             chmod((root + "/st/tarnsetr").c_str(), 0700);
             EXPECT_EQ(mkfifo((root + "/st/tarnsetr/2099-01-01T000000.000000Z.journal").c_str(), 0600), 0);
             return std::pair{root + "/st", root + "/st/tarnsetr/2099-01-01T000000.000000Z.journal"};
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && geteuid() != 0) {
            std::printf("[ skipped  ] %s: needs root to give a directory to another user\n", c.what);
            continue;
        }
        fixtures::TempDir tmp;
        const std::string root = std::filesystem::canonical(tmp.path()).string();
        const std::string site = root + "/site";
        std::filesystem::create_directory(site);
        clitest::example_site(site);
        const auto [xdg, named] = c.make(root);
        const auto site0 = clitest::snapshot(site), state0 = clitest::snapshot(xdg);
        std::vector<std::vector<std::string>> refused{{"--undo"}, {"--journals"}};
        if (c.save_refused) refused.push_back({"--network-type=3"});
        for (const auto& args : refused) {
            kit::Result r = run_in(site, args, xdg);
            EXPECT_EQ(r.status, 1) << args[0] << ": " << kit::describe(r);
            EXPECT_NE(r.err.find(named), std::string::npos) << args[0] << ": " << r.err;
            EXPECT_NE(r.err.find("XDG_STATE_HOME"), std::string::npos) << args[0] << ": " << r.err;
            EXPECT_EQ(r.out, "") << args[0];
        }
        EXPECT_EQ(clitest::snapshot(site), site0);
        EXPECT_EQ(clitest::snapshot(xdg), state0);
    }
}

// With HOME another user's home (sudo keeping HOME), nothing is made in it.
TEST(SiteJournals, NoDirectoryIsMadeInAnotherUsersHome) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
    fixtures::TempDir tmp;
    const std::string root = std::filesystem::canonical(tmp.path()).string();
    const std::string site = root + "/site", home = root + "/home";
    std::filesystem::create_directory(site);
    std::filesystem::create_directory(home);
    ASSERT_EQ(chown(home.c_str(), NOBODY, NOBODY), 0);
    clitest::example_site(site);
    const auto site0 = clitest::snapshot(site);
    kit::Result r = run_in(site, {"--network-type=3"}, std::nullopt, home);
    EXPECT_EQ(r.status, 1) << kit::describe(r);
    EXPECT_EQ(r.err, "tarnsetr: HOME (" + home + ") belongs to another user (uid 65534): no directory is made in it; "
                     "set XDG_STATE_HOME to a directory of your own that only you can write\n");
    EXPECT_TRUE(std::filesystem::is_empty(home));
    EXPECT_EQ(clitest::snapshot(site), site0);
}

}  // namespace
