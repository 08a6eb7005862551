// Whole runs and the undo journal: it is complete on disk before the first
// header changes, a run that cannot keep one writes nothing, --undo puts
// every file back byte for byte and skips (and names) a file changed since,
// a save of settings the files already hold writes nothing at all, and a
// failed flush turns success into exit 1.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos/dosfault.h"
#include "platform/dos/dosname.h"
#include "platform/dos/drives.h"
#include "platform/dos/hostcause.h"
#include "platform/options.h"
#include "platform/run/flush.h"
#include "platform/frontends/headless.h"
#include "platform/run/journal.h"
#include "platform/run/journaltext.h"
#include "platform/run/ledger.h"
#include "platform/run/undo.h"
#include "support/fixtures.h"
#include "support/runs.h"

namespace {

namespace keys = pcemu::keys;
using Bytes = std::vector<uint8_t>;

const char* const NAMES[] = {"A.SOM", "B.SOM", "C.SOM"};

// The keys that type choice 3 and F:\NET on the form and save.
std::vector<pcemu::Key> save_keys(const std::string& dir = "F:\\NET") {
    std::vector<pcemu::Key> ks{keys::ENTER, keys::CTRL_BACKSPACE, keys::chr('3'), keys::DOWN, keys::CTRL_BACKSPACE};
    for (const auto& k : keys::text(dir)) ks.push_back(k);
    ks.push_back(keys::F2);
    return ks;
}

Bytes updated(Bytes b, int code, const std::string& stored) {
    b[12] = static_cast<uint8_t>(code);
    b[13] = 0;
    std::copy(stored.begin(), stored.end(), b.begin() + 14);
    b[14 + stored.size()] = 0;
    return b;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> journals(const std::string& state) {
    std::vector<std::string> out;
    if (DIR* d = opendir((state + "/tarnsetr").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Three SOM files with different old settings in C:\DATA, and a state
// directory of their own for the journals.
struct JournalSite {
    fixtures::Site site;
    fixtures::TempDir state;
    Bytes before[3];

    JournalSite() {
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        site.dir("DATA");
        const char* dirs[] = {"E:\\OLD\\CONTROL\\DIRECTORY\\", "G:\\X\\", "H:\\LONGER\\PATH\\"};
        for (int i = 0; i < 3; ++i) {
            site.som(std::string("DATA/") + NAMES[i], 1 + i, dirs[i], 200 + 100 * static_cast<size_t>(i),
                     static_cast<uint32_t>(3 + i));
            before[i] = now(i);
        }
    }
    std::string path(int i) const { return site.host(std::string("DATA/") + NAMES[i]); }
    Bytes now(int i) const { return fixtures::read_file(path(i)); }
    int run(pcemu::HeadlessPC& pc) const { return site.run(pc, {}, "DATA"); }
    int save(std::string* err = nullptr) const {
        pcemu::HeadlessPC pc;
        pc.push_keys(save_keys());
        int code = run(pc);
        if (err) *err = pc.err;
        return code;
    }
};

struct UndoOutcome {
    int code;
    std::string out, err;
};

// The undo of a journal; with none named, of the newest one of the site
// (its directory of SOM files).
UndoOutcome undo(const std::string& journal, const std::vector<std::string>& site = {}, bool check = false,
                 bool json = false) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = pcemu::run_undo({journal, site, check, json});
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {code, out, err};
}

// The journal's times in UTC, both forms, as the C library's gmtime gives
// them: the epoch, a leap day, the last second of a year, a century that is
// no leap year, past 2038.
TEST(Journal, TimesAreUtcAsTheCalendarHasThem) {
    for (const time_t t : {time_t{0}, time_t{951782400}, time_t{1709164800}, time_t{1735689599}, time_t{4107542400},
                           time_t{4102444799}, time_t{2147483648}}) {
        SCOPED_TRACE(t);
        tm c{};
        ASSERT_NE(gmtime_r(&t, &c), nullptr);
        char compact[64], full[64];
        std::snprintf(compact, sizeof compact, "%04d-%02d-%02dT%02d%02d%02d", c.tm_year + 1900, c.tm_mon + 1,
                      c.tm_mday, c.tm_hour, c.tm_min, c.tm_sec);
        std::snprintf(full, sizeof full, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.tm_year + 1900, c.tm_mon + 1, c.tm_mday,
                      c.tm_hour, c.tm_min, c.tm_sec);
        const timespec ts{t, 999999999};
        EXPECT_EQ(pcemu::journaltext::utc_time(ts, true), compact);
        EXPECT_EQ(pcemu::journaltext::utc_time(ts, false), full);
    }
}

TEST(Journal, IsOnDiskBeforeTheFirstHeaderChangesAndNamedAfterTheSave) {
    JournalSite js;
    pcemu::HeadlessPC pc;
    // A device error inside the second write holds the run there: the
    // journal already holds every file with its old settings, though only
    // the first has changed.  (That nothing is written without it is the
    // next test.)
    pcemu::inject_fault(pcemu::DosCall::Write, 2, pcemu::FaultKind::DeviceError);
    std::string during;
    pc.push_keys(save_keys());
    pc.push_key(keys::act([&] {
        auto names = journals(js.state.path());
        ASSERT_EQ(names.size(), 1u);
        during = slurp(js.state.path() + "/tarnsetr/" + names[0]);
        EXPECT_EQ(js.now(0), updated(js.before[0], 3, "F:\\NET\\"));
        for (int i = 1; i < 3; ++i) EXPECT_EQ(js.now(i), js.before[i]) << NAMES[i];
    }));
    pc.push_keys({keys::chr('r'), keys::ENTER});
    ASSERT_EQ(js.run(pc), 0) << pc.err;
    EXPECT_NE(during.find("new 12 0300463a5c4e45545c00\n"), std::string::npos) << during;
    const std::string old_bytes[] = {"0100453a5c4f4c445c43", "0200473a5c585c00447d", "0300483a5c4c4f4e4745"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(during.find(" " + old_bytes[i] + " " + js.path(i) + "\n"), std::string::npos)
            << NAMES[i] << " in\n" << during;
        EXPECT_EQ(js.now(i), updated(js.before[i], 3, "F:\\NET\\"));
    }
    EXPECT_EQ(during.find("complete"), std::string::npos);
    const std::string path = pcemu::journal_path();
    ASSERT_FALSE(path.empty());
    EXPECT_NE(slurp(path).find("\ncomplete "), std::string::npos) << "marked complete after the flush";
    EXPECT_NE(pc.err.find("tarnsetr: undo journal: " + path), std::string::npos) << pc.err;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Journal, AJournalThatCannotBeWrittenMakesTheFirstWriteFailWithNothingWritten) {
    JournalSite js;
    pcemu::HeadlessPC pc;
    pcemu::inject_journal_fault(ENOSPC);
    pc.push_keys(save_keys());
    EXPECT_EQ(js.run(pc), 1);
    const std::string want = "Insufficient space to copy file C:\\DATA\\A.SOM ";
    EXPECT_EQ(pc.text(2, 2, static_cast<int>(want.size())), want);
    EXPECT_NE(pc.err.find("cannot write the undo journal"), std::string::npos) << pc.err;
    EXPECT_NE(pc.err.find("No space left on device"), std::string::npos) << pc.err;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(js.now(i), js.before[i]) << NAMES[i];
    EXPECT_EQ(pcemu::journal_path(), "");
    EXPECT_TRUE(journals(js.state.path()).empty()) << "the unused journal is removed";
}

TEST(Journal, NoPlaceForAJournalStopsTheRunBeforeTheScreen) {
    JournalSite js;
    fixtures::write_file(js.state / "file", {1});
    setenv("XDG_STATE_HOME", (js.state / "file").c_str(), 1);
    pcemu::HeadlessPC pc;
    pc.push_keys(save_keys());
    EXPECT_EQ(js.run(pc), 1);
    EXPECT_EQ(pc.keys_read, 0);
    EXPECT_EQ(pc.err.rfind("tarnsetr: cannot make the undo journal's directory " + js.state.path() + "/file: ", 0), 0u)
        << pc.err;
    EXPECT_EQ(std::count(pc.err.begin(), pc.err.end(), '\n'), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(js.now(i), js.before[i]);
}

TEST(Journal, CheckModeKeepsNone) {
    JournalSite js;
    pcemu::set_check_mode(true);
    pcemu::HeadlessPC pc;
    pc.push_keys(save_keys());
    EXPECT_EQ(js.run(pc), 0);
    pcemu::set_check_mode(false);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(js.now(i), js.before[i]);
    EXPECT_TRUE(journals(js.state.path()).empty());
    EXPECT_EQ(pcemu::journal_path(), "");
}

TEST(Undo, PutsEveryFileBackByteForByteAndCanItselfBeUndone) {
    JournalSite js;
    ASSERT_EQ(js.save(), 0);
    const std::string saved = pcemu::journal_path();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(js.now(i), updated(js.before[i], 3, "F:\\NET\\"));

    UndoOutcome u = undo("", {js.site.host("DATA")});   // the newest journal of the site
    EXPECT_EQ(u.code, 0) << u.out << u.err;
    EXPECT_EQ(u.err, "");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(js.now(i), js.before[i]) << NAMES[i];
        EXPECT_NE(u.out.find("restored " + js.path(i) + "\n"), std::string::npos) << u.out;
    }
    EXPECT_NE(u.out.find("3 restored, 0 already held their old settings, 0 skipped"), std::string::npos) << u.out;
    ASSERT_EQ(journals(js.state.path()).size(), 2u) << "the undo keeps a journal of its own";

    // Undoing the same journal again finds the old settings in place.
    UndoOutcome again = undo(saved);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.out.find("0 restored, 3 already held"), std::string::npos) << again.out;
    EXPECT_EQ(journals(js.state.path()).size(), 2u) << "an undo that changes nothing leaves no journal";

    // The undo's own journal, named, redoes the save.
    const std::vector<std::string> all = journals(js.state.path());
    const std::string saved_name = saved.substr(saved.rfind('/') + 1);
    const std::string own = js.state.path() + "/tarnsetr/" + (all[0] == saved_name ? all[1] : all[0]);
    UndoOutcome redo = undo(own);
    EXPECT_EQ(redo.code, 0) << redo.err;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(js.now(i), updated(js.before[i], 3, "F:\\NET\\")) << NAMES[i];
}

TEST(Undo, AFileChangedOrReplacedSinceIsSkippedAndNamed) {
    JournalSite js;
    ASSERT_EQ(js.save(), 0);
    const std::string saved = pcemu::journal_path();
    // B is changed in place by someone else; C is replaced by another file.
    Bytes b = js.now(1);
    b[12] = 9;
    fixtures::write_file(js.path(1), b);
    Bytes c = js.now(2);
    ASSERT_EQ(rename(js.path(2).c_str(), (js.path(2) + ".old").c_str()), 0);
    fixtures::write_file(js.path(2), c);

    UndoOutcome u = undo(saved);
    EXPECT_EQ(u.code, 1);
    EXPECT_EQ(js.now(0), js.before[0]);
    EXPECT_EQ(js.now(1), b) << "a file changed since is left alone";
    EXPECT_EQ(js.now(2), c);
    EXPECT_NE(u.err.find("tarnsetr: skipped " + js.path(1) +
                         ": it holds choice 9, None (stored code 9, not in the form's list), directory \"F:\\NET\\\", not what that run wrote"),
              std::string::npos)
        << u.err;
    EXPECT_NE(u.err.find("tarnsetr: skipped " + js.path(2) + ": it is no longer the file that run wrote"),
              std::string::npos)
        << u.err;
    EXPECT_NE(u.out.find("1 restored, 0 already held their old settings, 2 skipped"), std::string::npos) << u.out;
}

// --undo --check writes nothing, not even a journal of its own, and tells
// what the undo would do; --json gives it as the document a save gives:
// each file with the settings found and those put back, the skipped file
// with its reason, the counts, the journal undone and the undo's own.
TEST(Undo, CheckAndJsonTellWhatIsPutBackInTheShapeOfASave) {
    JournalSite js;
    ASSERT_EQ(js.save(), 0);
    const std::string saved = pcemu::journal_path();
    Bytes b = js.now(1);
    b[12] = 9;
    fixtures::write_file(js.path(1), b);
    const Bytes a = js.now(0), c = js.now(2);

    UndoOutcome check = undo(saved, {}, true, false);
    EXPECT_EQ(check.code, 1) << "a file that cannot be put back fails the check too";
    EXPECT_NE(check.out.find("would restore " + js.path(0) + "\n"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("2 would be restored, 0 already hold their old settings, 1 skipped; check, nothing written"),
              std::string::npos) << check.out;
    UndoOutcome doc = undo(saved, {}, true, true);
    EXPECT_EQ(js.now(0), a);
    EXPECT_EQ(js.now(2), c);
    EXPECT_EQ(journals(js.state.path()).size(), 1u) << "a check keeps no journal";
    const std::string skipped_why = "it holds choice 9, None (stored code 9, not in the form's list), directory \\\"F:\\\\NET\\\\\\\", not what that run wrote";
    for (const std::string& part :
         {std::string("\"mode\": \"undo-check\""), std::string("\"status\": 1"),
          "\"message\": \"skipped " + js.path(1),
          "{\"path\": \"" + js.path(0) + "\", \"dos_path\": \"\", \"before\": {\"choice\": 3, \"label\": \"IBM PC LAN\", "
          "\"code\": 3, \"control_dir\": \"F:\\\\NET\\\\\"}, \"after\": {\"choice\": 1, \"label\": \"Novell\", \"code\": 1, "
          "\"control_dir\": \"E:\\\\OLD\\\\CONTROL\\\\DIRECTORY\\\\\"}, \"changed\": true",
          "\"skipped\": [\n    {\"path\": \"" + js.path(1) + "\", \"reason\": \"" + skipped_why + "\"}",
          std::string("\"counts\": {\"files\": 2, \"changed\": 2, \"unchanged\": 0}"),
          "\"undoes\": \"" + saved + "\"", std::string("\"journal\": null\n}\n")})
        EXPECT_NE(doc.out.find(part), std::string::npos) << part << "\n" << doc.out;
    EXPECT_EQ(doc.out.find("would restore"), std::string::npos) << "no text lines in the JSON document";

    UndoOutcome real = undo(saved, {}, false, true);
    EXPECT_EQ(real.code, 1) << real.err;
    EXPECT_EQ(js.now(0), js.before[0]);
    EXPECT_EQ(js.now(1), b);
    const auto names = journals(js.state.path());
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& part : {std::string("\"mode\": \"undo\""), std::string("\"changed\": 2"),
                                    "\"journal\": \"" + js.state.path() + "/tarnsetr/" + names[1] + "\""})
        EXPECT_NE(real.out.find(part), std::string::npos) << part << "\n" << real.out;
}

// A site of more files than a process may hold open at once (here the
// limit is lowered to 64): the undo looks at, journals and writes one file
// at a time, and puts every file back.
TEST(Undo, ASiteOfMoreFilesThanOpenDescriptorsIsRestoredWhole) {
    fixtures::Site site;
    fixtures::TempDir state;
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    site.dir("DATA");
    constexpr int N = 300;
    std::vector<Bytes> before;
    for (int i = 0; i < N; ++i) {
        const std::string name = "DATA/F" + std::to_string(i) + ".SOM";
        site.som(name, 1 + i % 8, "E:\\OLD\\", 200 + static_cast<size_t>(i), static_cast<uint32_t>(i));
        before.push_back(fixtures::read_file(site.host(name)));
    }
    {
        pcemu::HeadlessPC pc;
        pc.push_keys(save_keys());
        ASSERT_EQ(site.run(pc, {}, "DATA"), 0) << pc.err;
    }
    const std::string saved = pcemu::journal_path();
    ASSERT_NE(fixtures::read_file(site.host("DATA/F0.SOM")), before[0]);

    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit low = was;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    UndoOutcome u = undo(saved);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
    EXPECT_EQ(u.code, 0) << u.err.substr(0, 2000);
    EXPECT_NE(u.out.find(std::to_string(N) + " restored, 0 already held their old settings, 0 skipped"),
              std::string::npos)
        << u.out.substr(u.out.size() > 500 ? u.out.size() - 500 : 0);
    std::string not_back;
    for (int i = 0; i < N; ++i)
        if (fixtures::read_file(site.host("DATA/F" + std::to_string(i) + ".SOM")) != before[i])
            not_back += " F" + std::to_string(i);
    EXPECT_EQ(not_back, "") << "not put back byte for byte";
}

// A journal whose lines are not the program's own (edited, or cut inside a
// line other than the last) is refused as a whole: one line naming the
// journal and the line, exit 1, no file touched.
TEST(Undo, AJournalWithALineThatIsNotItsOwnIsRefusedWhole) {
    JournalSite js;
    ASSERT_EQ(js.save(), 0);
    const std::string saved = pcemu::journal_path();
    const std::string text = slurp(saved);
    Bytes after[3];
    for (int i = 0; i < 3; ++i) after[i] = js.now(i);
    // The first line of each kind, and what it is turned into.
    const struct {
        const char* kind;
        std::string (*edit)(const std::string&);
    } cases[] = {
        {"ident ", [](const std::string& l) { return l.substr(0, l.find(" /")); }},   // no real path
        {"ident ", [](const std::string& l) {   // "ident DEV INO UID GID MODE ...": MODE not octal
             std::string e = l;
             e[e.find(' ', e.find(' ', e.find(' ', e.find(' ', e.find(' ') + 1) + 1) + 1) + 1) + 1] = '9';
             return e;
         }},
        {"ident ", [](const std::string&) { return std::string("ident 1 2 0 0 644 -5 0123456789abcdef /x"); }},
        {"file ", [](const std::string& l) { return l.substr(0, l.rfind(' ')); }},     // no path
        {"file ", [](const std::string& l) {   // "file DEV INO OLDHEX PATH": OLDHEX not hex
             std::string e = l;
             e[e.find(' ', e.find(' ', e.find(' ') + 1) + 1) + 1] = 'g';
             return e;
         }},
        {"file ", [](const std::string& l) { return "file +" + l.substr(5); }},        // a sign the program never writes
        {"new ", [](const std::string& l) { return l + "0"; }},                       // odd hex
        {"begun ", [](const std::string&) { return std::string("resumed later"); }},
    };
    for (const auto& c : cases) {
        size_t at = text.find(std::string("\n") + c.kind);
        ASSERT_NE(at, std::string::npos) << c.kind << " in\n" << text;
        size_t end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, end - at - 1);
        const std::string edited = c.edit(line);
        SCOPED_TRACE(edited);
        const std::string path = js.state.path() + "/edited.journal";
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << text.substr(0, at + 1) << edited << text.substr(end);
        }
        chmod(path.c_str(), 0600);
        const int lineno = static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at) + 1, '\n')) + 1;
        UndoOutcome u = undo(path);
        EXPECT_EQ(u.code, 1);
        EXPECT_EQ(u.err, "tarnsetr: " + path + ", line " + std::to_string(lineno) + ": not a journal line\n");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(js.now(i), after[i]) << NAMES[i];
    }
}

// A crash while a line was being added leaves the journal's last line
// without its newline: the journal is read without that line (here the
// run's "complete"), and undone.
TEST(Undo, AJournalWhoseLastLineWasCutShortIsReadWithoutIt) {
    JournalSite js;
    ASSERT_EQ(js.save(), 0);
    const std::string text = slurp(pcemu::journal_path());
    const size_t last = text.rfind('\n', text.size() - 2) + 1;
    ASSERT_EQ(text.compare(last, 9, "complete "), 0) << text;
    const std::string path = js.state.path() + "/cut.journal";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text.substr(0, last + 5);
    }
    chmod(path.c_str(), 0600);
    UndoOutcome u = undo(path);
    EXPECT_EQ(u.code, 0) << u.out << u.err;
    EXPECT_NE(u.out.find("(that run did not finish)"), std::string::npos) << u.out;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(js.now(i), js.before[i]) << NAMES[i];
}

// A file changed by someone else after the run first read it (while the
// form was up) is journaled as it stood when the update read it again, so
// the undo gives back that, not the older bytes.
TEST(Undo, AFileChangedWhileTheFormWasUpIsPutBackAsTheUpdateFoundIt) {
    JournalSite js;
    Bytes meanwhile = js.before[1];
    meanwhile[12] = 7;
    meanwhile[15] = 'Z';
    pcemu::HeadlessPC pc;
    auto ks = save_keys();
    ks.insert(ks.end() - 1, keys::act([&] { fixtures::write_file(js.path(1), meanwhile); }));
    pc.push_keys(ks);
    ASSERT_EQ(js.run(pc), 0) << pc.err;
    const std::string text = slurp(pcemu::journal_path());
    EXPECT_NE(text.find(" 0700475a"), std::string::npos) << "the bytes the update found:\n" << text;
    EXPECT_EQ(js.now(1), updated(meanwhile, 3, "F:\\NET\\"));
    UndoOutcome u = undo(pcemu::journal_path());
    EXPECT_EQ(u.code, 0) << u.err;
    EXPECT_EQ(js.now(0), js.before[0]);
    EXPECT_EQ(js.now(1), meanwhile);
    EXPECT_EQ(js.now(2), js.before[2]);
}

TEST(Undo, OnlyTheCallersOwnJournalIsFollowedAndOnlySomFilesAreWritten) {
    JournalSite js;
    fixtures::write_file(js.state / "x.journal", {'h', 'i', '\n'});
    UndoOutcome u = undo(js.state / "x.journal");
    EXPECT_EQ(u.code, 1);
    EXPECT_NE(u.err.find("is not an undo journal"), std::string::npos) << u.err;
    UndoOutcome none = undo("");
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("no undo journal"), std::string::npos) << none.err;

    // A journal others may change is not followed, and one that names a
    // file that is not a SOM file (though it holds the bytes named) does not
    // get it written.
    const std::string other = js.state / "notes.txt";
    fixtures::write_som(other, 3, "F:\\NET\\");
    const Bytes other_bytes = fixtures::read_file(other);
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    auto hex = [](const Bytes& b, size_t from, size_t n) {
        std::string h;
        char two[3];
        for (size_t k = from; k < from + n; ++k) {
            std::snprintf(two, sizeof two, "%02x", b[k]);
            h += two;
        }
        return h;
    };
    const std::string numbers = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " ";
    char ident[128];
    std::snprintf(ident, sizeof ident, "%u %u %o %lld %016llx ", st.st_uid, st.st_gid, st.st_mode,
                  static_cast<long long>(st.st_size), static_cast<unsigned long long>(pcemu::journaltext::shape_hash(other_bytes.data())));
    const std::string forged = "tarnsetr undo journal 1\nnew 12 " + hex(other_bytes, 12, 10) + "\nident " + numbers +
                               ident + other + "\nfile " + numbers + std::string(20, '0') + " " + other + "\n";
    const std::string forged_path = js.state / "forged.journal";
    fixtures::write_file(forged_path, Bytes(forged.begin(), forged.end()));
    chmod(forged_path.c_str(), 0666);
    UndoOutcome shared = undo(forged_path);
    EXPECT_EQ(shared.code, 1);
    EXPECT_NE(shared.err.find("that only you can change"), std::string::npos) << shared.err;
    chmod(forged_path.c_str(), 0600);
    UndoOutcome named = undo(forged_path);
    EXPECT_EQ(named.code, 1);
    EXPECT_NE(named.err.find("skipped " + other + ": it is not a SOM file"), std::string::npos) << named.err;
    EXPECT_EQ(fixtures::read_file(other), other_bytes) << "the other file is untouched";

    // Nor when only its path is a SOM file's name and the real path the
    // undo walks to (an ident line that lies) is not.
    const std::string posing = js.state / "notes.som";
    const std::string lying = "tarnsetr undo journal 1\nnew 12 " + hex(other_bytes, 12, 10) + "\nident " + numbers +
                              ident + other + "\nfile " + numbers + std::string(20, '0') + " " + posing + "\n";
    fixtures::write_file(forged_path, Bytes(lying.begin(), lying.end()));
    UndoOutcome posed = undo(forged_path);
    EXPECT_EQ(posed.code, 1);
    EXPECT_NE(posed.err.find("skipped " + posing + ": it is not a SOM file"), std::string::npos) << posed.err;
    EXPECT_EQ(fixtures::read_file(other), other_bytes) << "the other file is untouched";
}

TEST(Resave, SettingsTheFilesAlreadyHoldAreNotWrittenAgain) {
    JournalSite js;
    ASSERT_EQ(js.save(), 0);
    // Modification times far in the past, to see that nothing touches them.
    timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(utimensat(AT_FDCWD, js.path(i).c_str(), old_times, 0), 0);
    const auto before_journals = journals(js.state.path());
    Bytes saved[3];
    for (int i = 0; i < 3; ++i) saved[i] = js.now(i);

    long writes0 = pcemu::file_write_calls();
    std::string err;
    {
        pcemu::HeadlessPC pc;
        pc.push_keys(save_keys());
        ASSERT_EQ(js.run(pc), 0);
        err = pc.err;
        EXPECT_EQ(pcemu::call_count(pcemu::DosCall::Write), 3) << "the program still made its three writes";
    }
    EXPECT_EQ(pcemu::file_write_calls(), writes0) << "no write(2) at all";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(js.now(i), saved[i]);
        struct stat st;
        ASSERT_EQ(stat(js.path(i).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << NAMES[i];
    }
    EXPECT_EQ(journals(js.state.path()), before_journals) << "nothing changed, so no journal";
    EXPECT_EQ(pcemu::journal_path(), "");
    EXPECT_EQ(err.find("undo journal"), std::string::npos) << err;

    // With one file put back, only that one is written, and the journal
    // records the other two as unchanged.
    fixtures::write_file(js.path(1), js.before[1]);
    writes0 = pcemu::file_write_calls();
    ASSERT_EQ(js.save(), 0);
    EXPECT_EQ(pcemu::file_write_calls() - writes0, 1);
    std::string text = slurp(pcemu::journal_path());
    EXPECT_NE(text.find("same " ), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8)
        << "head, begun, new, 1 file with its shape, 2 same, complete:\n" << text;
    for (int i : {0, 2}) {
        struct stat st;
        ASSERT_EQ(stat(js.path(i).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << NAMES[i];
    }
}

TEST(Flush, AFailedFlushTurnsSuccessIntoExitOneNamingTheJournal) {
    JournalSite js;
    pcemu::HeadlessPC pc;
    pcemu::inject_flush_fault(EIO);
    pc.push_keys(save_keys());
    EXPECT_EQ(js.run(pc), 1);
    const std::string path = pcemu::journal_path();
    ASSERT_FALSE(path.empty());
    EXPECT_NE(pc.err.find("tarnsetr: what was written could not be flushed to stable storage (syncfs on the file "
                          "system of " + js.path(0) + ": Input/output error); undo journal: " + path),
              std::string::npos)
        << pc.err;
    std::string text = slurp(path);
    EXPECT_EQ(text.find("complete"), std::string::npos);
    EXPECT_NE(text.find("\nended 1 "), std::string::npos) << text;
}

// The cancel path after a failed write flushes what was written before it
// (here the flush is made to fail, which shows that it was attempted).
TEST(Flush, TheCancelPathFlushesWhatWasWritten) {
    JournalSite js;
    pcemu::HeadlessPC pc;
    pcemu::inject_fault(pcemu::DosCall::Write, 2);
    pcemu::inject_flush_fault(EIO);
    pc.push_keys(save_keys());
    EXPECT_EQ(js.run(pc), 1);
    EXPECT_EQ(js.now(0), updated(js.before[0], 3, "F:\\NET\\"));
    EXPECT_EQ(js.now(1), js.before[1]);
    EXPECT_NE(pc.err.find("could not be flushed to stable storage"), std::string::npos) << pc.err;
    EXPECT_NE(slurp(pcemu::journal_path()).find("\nended 1 "), std::string::npos);
}

}  // namespace

// A flush that could keep no descriptor of the file system it must flush
// (every descriptor the process may have is in use) fails with that
// reason, not with the one of a descriptor it never had.
TEST(Flush, WithNoDescriptorLeftTheReasonIsTooManyOpenFiles) {
    fixtures::TempDir tmp;
    const std::string file = tmp.path() + "/F.SOM";
    fixtures::write_file(file, Bytes(200, 7));
    pcemu::flush_reset();
    int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit low = was;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int f; (f = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(f);
    const int open_errno = errno;
    const int after = pcemu::flush_after_write(fd, st.st_dev, file);
    for (int f : filler) close(f);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
    ASSERT_EQ(open_errno, EMFILE);
    EXPECT_EQ(after, 0);
    std::string reason;
    EXPECT_FALSE(pcemu::flush_written(reason));
    EXPECT_EQ(reason, "syncfs on the file system of " + file + ": Too many open files");
    close(fd);
}

namespace {

// A file whose owner, group or mode are not those the journal recorded at
// the save is not the file the save wrote (or someone took it over since):
// it is skipped, named with the reason, and left as it is; the others are
// restored.
TEST(Undo, AFileWhoseOwnerGroupOrModeChangedIsSkippedWithTheReason) {
    const struct {
        const char* what;
        void (*change)(const std::string&);
        const char* reason;
    } cases[] = {
        {"owner", [](const std::string& p) { ASSERT_EQ(chown(p.c_str(), 4321, -1), 0); }, "its owner is now 4321, not 0"},
        {"group", [](const std::string& p) { ASSERT_EQ(chown(p.c_str(), -1, 4321), 0); }, "its group is now 4321, not 0"},
        {"mode", [](const std::string& p) { ASSERT_EQ(chmod(p.c_str(), 0666), 0); }, "its mode is now 0666, not 0644"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JournalSite js;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(chmod(js.path(i).c_str(), 0644), 0);
        ASSERT_EQ(js.save(), 0);
        const std::string saved = pcemu::journal_path();
        c.change(js.path(1));
        const Bytes changed = js.now(1);
        UndoOutcome u = undo(saved);
        EXPECT_EQ(u.code, 1);
        EXPECT_NE(u.err.find("tarnsetr: skipped " + js.path(1) + ": " + c.reason + " as when it was saved"),
                  std::string::npos)
            << u.err;
        EXPECT_EQ(js.now(0), js.before[0]);
        EXPECT_EQ(js.now(1), changed);
        EXPECT_EQ(js.now(2), js.before[2]);
    }
}

// A journal of an older run records no owners or real paths: it is refused
// as a whole, saying why, and nothing is written.
TEST(Undo, AJournalWithoutTheFilesIdentitiesIsRefusedWhole) {
    JournalSite js;
    ASSERT_EQ(js.save(), 0);
    std::string text = slurp(pcemu::journal_path());
    std::string older;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("ident ", 0) != 0) older += l + "\n";
    const std::string path = js.state.path() + "/older.journal";
    fixtures::write_file(path, Bytes(older.begin(), older.end()));
    chmod(path.c_str(), 0600);
    Bytes after[3];
    for (int i = 0; i < 3; ++i) after[i] = js.now(i);
    UndoOutcome u = undo(path);
    EXPECT_EQ(u.code, 1);
    EXPECT_EQ(u.err, "tarnsetr: " + path + " was kept by an older tarnsetr, which did not record who owns its files "
                     "and their real paths: it is not undone; nothing was restored\n");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(js.now(i), after[i]) << NAMES[i];
}

}  // namespace
