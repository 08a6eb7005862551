// Whole runs: the settings typed into the form reach the header of every
// SOM file found, and nothing else of any file changes.
#include <gtest/gtest.h>

#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "driver/TARNSET.h"
#include "platform/cp437.h"
#include "platform/dos/dosfault.h"
#include "platform/dos/dosname.h"
#include "platform/dos/drives.h"
#include "platform/dos/hostcause.h"
#include "platform/options.h"
#include "platform/frontends/headless.h"
#include "som.h"
#include "support/fixtures.h"

namespace {

namespace keys = pcemu::keys;
using pcemu::Key;
using Bytes = std::vector<uint8_t>;

// Three SOM files: one in each of two named directories and one in the
// start-up directory, found in that order.  The last one's settings are the
// ones the form shows.
struct Site {
    fixtures::TempDir tmp;
    std::string dirs[3];
    std::string paths[3];
    // The files as read back from disk before the run, the baseline for the later comparisons.
    Bytes before[3];

    // The default size of 162 is the smallest these tests see accepted; a file of 161 bytes ends
    // the run before the form.
    Site(int lasttype, const std::string& lastdir, size_t lastsize = 162, const std::string& under = "") {
        const char* names[] = {"ONE.SOM", "TWO.SOM", "THREE.SOM"};
        const char* subdirs[] = {"A", "B", "C"};
        const int types[] = {2, 8, lasttype};
        const std::string olddirs[] = {"E:\\A234567\\B234567\\C234567\\D234567\\E23\\", "F:\\LONGER\\PATH\\TO\\THE\\OLD\\NET",
                                       lastdir};
        // The first two files are longer than the last, so data after the header is covered by the
        // whole-file comparisons too.
        const size_t sizes[] = {512, 1000, lastsize};
        for (int i = 0; i < 3; ++i) {
            dirs[i] = tmp.mkdir(under + subdirs[i]);
            paths[i] = dirs[i] + "/" + names[i];
            fixtures::write_som(paths[i], types[i], olddirs[i], sizes[i], static_cast<uint32_t>(11 + i));
            before[i] = fixtures::read_file(paths[i]);
        }
    }

    std::vector<std::string> found;   // the paths of the files found, as the program has them

    // The list screen takes any key, then the form gets the rest.
    int run(pcemu::HeadlessPC& pc, const std::vector<Key>& formkeys) {
        // The action sits in the key queue ahead of ENTER, so it runs inside the program, once the
        // search has filled SOMFILES, which counts from 1. It captures this and appends to found,
        // so use a Site for one run and keep it in place until that run ends.
        pc.push_key(keys::act([this] {
            for (int32_t i = 1; i <= SOM_CNT; ++i) found.push_back(SOMFILES[i]);
        }));
        pc.push_key(keys::ENTER);
        pc.push_keys(formkeys);
        // The first two directories are passed as arguments and the third is the start-up
        // directory, which gives the order A, B, C.
        return pcemu::run_headless(pc, {dirs[0], dirs[1]}, dirs[2]);
    }
    Bytes now(int i) const { return fixtures::read_file(paths[i]); }
};

// Keys that replace both fields (the type field holds one character).
std::vector<Key> retype(char type, const std::string& dir) {
    // BACKSPACE removes the single type character and CTRL_BACKSPACE erases the whole directory,
    // whatever its length. Without them the new text would meet the values shown from the last
    // file.
    std::vector<Key> ks{keys::BACKSPACE, keys::chr(static_cast<unsigned char>(type)), keys::ENTER,
                        keys::CTRL_BACKSPACE};
    for (const auto& k : keys::text(dir)) ks.push_back(k);
    ks.push_back(keys::F2);
    return ks;
}

// What the cancel path wrote from column 2 of row 2 on, running on into the
// rows below.
std::string cancel_text(const pcemu::HeadlessPC& pc, size_t len) {
    // The first piece is columns 2 to 80 of row 2, 79 characters; further rows add 80 each until
    // len is reached.
    std::string s = pc.text(2, 2, 79);
    for (int row = 3; row <= 25 && s.size() < len; ++row) s += pc.row_text(row);
    return s.substr(0, len);
}

// The path under which the program found a file, from its host name.
std::string found_as(const Site& site, const std::string& name) {
    // Only the end of the path is compared, ignoring case, because the program's path need not be
    // spelled like the host's. Callers pass a leading backslash so that the name matches a whole
    // component.
    for (const auto& p : site.found)
        if (p.size() >= name.size() && strcasecmp(p.c_str() + p.size() - name.size(), name.c_str()) == 0) return p;
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the caller goes on with an empty path.
    ADD_FAILURE() << name << " not found";
    return "";
}

// With 64 characters the backslash the program adds brings it to 65, the width of the field; with
// 65 it is already there.
std::string longdir(bool backslash) {
    std::string d = "C:";
    for (int i = 0; i < 6; ++i) d += "\\ABCDEFGH";
    return d + "\\ABCDEFG" + (backslash ? "\\" : "");   // 64 or 65 characters
}

TEST(Update, EveryFileGetsTheSameSettingsAndKeepsEverythingElse) {
    struct Case {
        const char* name;
        int lasttype;
        std::string lastdir;
        std::vector<Key> keys;
        // The code stored in the header, not the choice typed: '7' gives 10, '8' gives 4 and '9'
        // gives 0.
        int code;
        // The directory as stored: a missing closing backslash is added and letter case is kept,
        // so "d:" becomes "d:\". An empty directory stays empty.
        std::string stored;
    } cases[] = {
        {"backslash appended", 1, "E:\\OLD\\CONTROL\\", retype('3', "D:\\NET"), 3, "D:\\NET\\"},
        {"backslash kept", 1, "E:\\OLD\\CONTROL\\", retype('7', "D:\\NET\\"), 10, "D:\\NET\\"},
        {"drive only, lower case", 1, "E:\\OLD\\CONTROL\\", retype('8', "d:"), 4, "d:\\"},
        {"no network, no directory", 1, "E:\\OLD\\CONTROL\\", retype('9', ""), 0, ""},
        {"longest directory", 1, "E:\\OLD\\CONTROL\\", retype('4', longdir(true)), 6, longdir(true)},
        {"longest with backslash added", 1, "E:\\OLD\\CONTROL\\", retype('5', longdir(false)), 7, longdir(false) + "\\"},
        {"saved as shown", 6, "E:\\OLD\\CONTROL\\", {keys::F2}, 6, "E:\\OLD\\CONTROL\\"},
        {"unknown code saved as none", 5, "C:\\X", {keys::F2}, 0, "C:\\X\\"},
        {"area without NUL", 2, std::string(66, 'Q'), retype('2', "C:\\N"), 2, "C:\\N\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Site site(c.lasttype, c.lastdir);
        pcemu::HeadlessPC pc;
        EXPECT_EQ(site.run(pc, c.keys), 0);
        // Leftover keys would mean that the run ended before the final F2.
        EXPECT_EQ(pc.keys_left(), 0u);
        // Comparing complete contents catches a change in length or in bytes outside the settings
        // as well as wrong settings. Each file is compared with its own earlier contents, since
        // only the settings become equal.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(site.now(i), kit::som::updated(site.before[i], c.code, c.stored)) << "file " << i;
    }
}

// This holds because the header has a listed code and a directory ending in a backslash; an
// unlisted code or a missing backslash would be rewritten on saving. Only the third file is
// compared, as the others take over its settings.
TEST(Update, SavingUnchangedSettingsLeavesTheHeaderAsItWas) {
    Site site(3, "C:\\NET\\");
    pcemu::HeadlessPC pc;
    EXPECT_EQ(site.run(pc, {keys::F2}), 0);
    EXPECT_EQ(site.now(2), site.before[2]);
}

TEST(Update, EscConfirmedWritesNothing) {
    Site site(1, "C:\\NET\\");
    pcemu::HeadlessPC pc;
    // Both fields are edited before ESC, so settings written in spite of the cancel would show up
    // in the files.
    std::vector<Key> ks{keys::BACKSPACE, keys::chr('3'), keys::ENTER, keys::chr('X'), keys::ESC, keys::chr('y'),
                        keys::ENTER};
    EXPECT_EQ(site.run(pc, ks), 1);
    EXPECT_EQ(pc.keys_left(), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(site.now(i), site.before[i]) << "file " << i;
}

TEST(Update, AFileErrorEndsTheUpdateAtThatFile) {
    struct Case {
        const char* name;
        std::string prefix;
        std::function<void(Site&)> spoil;   // done to the second file after the header reads
        // The default lets the cases that need no deeper path leave this member out.
        std::string under = "";             // where the three directories lie
    } cases[] = {
        {"open", "Cannot open file ", [](Site& s) { chmod(s.paths[1].c_str(), S_IRUSR); } },
        {"read", "Cannot read file ",
         [](Site& s) { std::filesystem::resize_file(s.paths[1], 100); } },
        {"write", "Insufficient space to copy file ",
         [](Site&) { pcemu::inject_fault(pcemu::DosCall::Write, 2); } },
        {"open, path longer than a row", "Cannot open file ",
         [](Site& s) { chmod(s.paths[1].c_str(), S_IRUSR); }, "DEEPER01/DEEPER02/DEEPER03/DEEPER04/DEEPER05/DEEPER06/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Site site(1, "C:\\NET\\", 162, c.under);
        pcemu::HeadlessPC pc;
        auto ks = retype('3', "D:\\NET");
        // At the front of the form's keys the action runs after the list screen is dismissed: the
        // headers have been read by then, but no file has been updated.
        ks.insert(ks.begin(), keys::act([&] { c.spoil(site); }));
        EXPECT_EQ(site.run(pc, ks), 1);
        const std::string want = c.prefix + found_as(site, "\\TWO.SOM") + " ";
        if (!c.under.empty()) {
            // Guards the case itself: with a shorter path the message would fit in the 79 cells of
            // row 2 and prove nothing about running on.
            EXPECT_GT(want.size(), 100u) << "a message longer than a row is not cut";
        }
        EXPECT_EQ(cancel_text(pc, want.size()), want);
        EXPECT_EQ(site.now(0), kit::som::updated(site.before[0], 3, "D:\\NET\\")) << "an earlier file keeps its new settings";
        // The read case is left out because the test itself cut that file to 100 bytes, so it can
        // no longer equal its earlier contents.
        if (std::string(c.name).rfind("read", 0) != 0) {
            EXPECT_EQ(site.now(1), site.before[1]) << "the failing file keeps its header";
        }
        EXPECT_EQ(site.now(2), site.before[2]) << "a later file is not touched";
    }
}

// The short file is the last one found, whose settings the form would show. The run fails before
// the form, so the queued form keys change nothing, and even the two complete files found earlier
// stay as they were.
TEST(Update, AShortFileEndsTheRunBeforeTheForm) {
    for (size_t size : {0, 13, 100, 161}) {
        SCOPED_TRACE(size);
        Site site(1, "C:\\NET\\", size);
        pcemu::HeadlessPC pc;
        EXPECT_EQ(site.run(pc, retype('3', "D:\\NET")), 1);
        const std::string want = "Cannot read file " + found_as(site, "\\THREE.SOM") + " ";
        EXPECT_EQ(cancel_text(pc, want.size()), want);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(site.now(i), site.before[i]) << "file " << i;
    }
}

}  // namespace
