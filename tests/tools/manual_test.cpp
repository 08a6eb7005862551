// The manual pages: they render without a warning, and the tarnsetr page
// documents every option the program takes and every exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "process.h"
#include "support/fixtures.h"
#include "tools/cli_support.h"

using kit::describe;
using kit::run;

namespace {

const std::string DOCS = std::string(TARNSETR_SOURCE_DIR) + "/docs/";

std::string render(const std::string& page) {
    kit::RunOptions o;
    o.env["LC_ALL"] = "C";
    auto r = run({"groff", "-man", "-Tascii", "-P-c", "-P-b", "-P-u", "-ww", DOCS + page}, o);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    return r.out;
}

// Lines joined and runs of blanks made one, so that a phrase is found
// wherever the page broke or padded it.
std::string flat(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') c = ' ';
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    return out;
}

}  // namespace

TEST(Manual, PagesRenderWithoutWarnings) {
    if (!kit::have_program("groff")) GTEST_SKIP() << "groff is not installed";
    for (const char* page : {"tarnsetr.1", "somtool.1"}) {
        for (const char* device : {"-Tps", "-Tascii", "-Tutf8"}) {
            auto r = run({"groff", "-man", device, "-ww", "-z", DOCS + page});
            EXPECT_EQ(r.status, 0) << page << " " << device << " " << describe(r);
            EXPECT_EQ(r.err, "") << page << " " << device;
        }
        if (kit::have_program("man")) {
            auto r = run({"man", "--warnings", "-l", DOCS + page});
            EXPECT_EQ(r.status, 0) << page << " " << describe(r);
            EXPECT_EQ(r.err, "") << page;
            EXPECT_NE(r.out.find("NAME"), std::string::npos) << page;
        }
    }
}

TEST(Manual, TarnsetrPageCoversOptionsScreensAndExitCodes) {
    if (!kit::have_program("groff")) GTEST_SKIP() << "groff is not installed";
    const std::string text = flat(render("tarnsetr.1"));
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "CHECKS", "WHAT IS WRITTEN", "OPTIONS",
                                "THE DOS VIEW OF LINUX", "EXIT STATUS", "ENVIRONMENT", "TERMINALS",
                                "EXAMPLES", "SEE ALSO"})
        EXPECT_NE(text.find(section), std::string::npos) << "no section " << section;
    for (const char* option : {"--drive X:=dir", "'-b&w'", "-DX", "--help", "--version"})
        EXPECT_NE(text.find(option), std::string::npos) << "no option " << option;
    // The nine choices of the form with the code each stores.
    for (const char* row : {"1 Novell 1", "2 3Com 3+ 2", "3 IBM PC LAN 3", "4 AT&T StarGROUP 6", "5 Banyan 7",
                            "6 MS LAN Manager 8", "7 DEC Pathworks 10", "8 Other 4", "9 None 0"})
        EXPECT_NE(text.find(row), std::string::npos) << "no choice " << row;
    // The program's own messages, quoted with their blanks.
    for (const char* message :
         {"\" Field may not be blank \"", "\" Choose a number from 1 to 9 \"",
          "\"Missing drive specification \"", "\"Invalid directory name\"", "\" Directory name too long \"",
          "\"Do you wish to exit ? [Y/N] \"", "\" Drive X is not ready : E)xit or R)etry? \"",
          "\" Press Esc to exit \"", "\" Press any key to continue, Esc to exit \"",
          "\"Cannot locate SOM file \""})
        EXPECT_NE(text.find(message), std::string::npos) << "no message " << message;
    for (const char* status : {"EXIT STATUS 0 F2", " 1 Cancelled", " 2 Aborted"})
        EXPECT_NE(text.find(status), std::string::npos) << "no exit status " << status;
    for (const char* example : {"cd /srv/velmora/site1 && tarnsetr --check", "tarnsetr --verbose",
                                "tarnsetr /srv/velmora/site1 site2/",
                                "tarnsetr --drive F:=/srv/velmora 'F:\\SITE1'"})
        EXPECT_NE(text.find(example), std::string::npos) << "no example " << example;
}

// Every option the help names is documented in the manual.
TEST(Manual, HelpAndManualAgree) {
    if (!kit::have_program("groff")) GTEST_SKIP() << "groff is not installed";
    const std::string text = flat(render("tarnsetr.1"));
    auto r = run({TARNSETR_BINARY, "--help"});
    ASSERT_EQ(r.status, 0) << describe(r);
    std::istringstream in(r.out);
    std::string word;
    int options = 0;
    while (in >> word) {
        if (word.rfind("--", 0) != 0) continue;
        std::string name = word.substr(0, word.find_first_of("=,.)]"));
        ++options;
        EXPECT_NE(text.find(name), std::string::npos) << "the manual lacks " << name;
    }
    EXPECT_GE(options, 3);
}

// Both pages name the authors, where to report bugs and the licence, in the
// words of --version and of LICENSE, and carry a full date.
TEST(Manual, AuthorsBugsCopyrightAndDate) {
    if (!kit::have_program("groff")) GTEST_SKIP() << "groff is not installed";
    auto version = run({TARNSETR_BINARY, "--version"});
    ASSERT_EQ(version.status, 0) << describe(version);
    std::ifstream license_file(std::string(TARNSETR_SOURCE_DIR) + "/LICENSE");
    std::string license_head;
    std::getline(license_file, license_head);
    EXPECT_EQ(license_head, "MIT License");
    for (const char* page : {"tarnsetr.1", "somtool.1"}) {
        const std::string text = flat(render(page));
        for (const char* section : {"AUTHOR", "REPORTING BUGS", "COPYRIGHT"})
            EXPECT_NE(text.find(std::string(" ") + section + " "), std::string::npos) << page << " lacks " << section;
        for (const char* phrase :
             {"Written by The TarnsetR authors.", "Copyright (C) 2026 The TarnsetR authors.",
              "License MIT: <https://opensource.org/licenses/MIT>.",
              "This is free software: you are free to change and redistribute it.",
              "There is NO WARRANTY, to the extent permitted by law.", "Report bugs to", "tarnsetr --version"})
            EXPECT_NE(text.find(phrase), std::string::npos) << page << " lacks: " << phrase;
        // Whatever --version says after its first line (the copyright and
        // licence), the page says too.
        std::istringstream lines(version.out);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            if (!line.empty()) {
                EXPECT_NE(text.find(flat(line)), std::string::npos) << page << " lacks: " << line;
            }
        }
        // The .TH line's date is a whole date, year-month-day.
        std::ifstream source(DOCS + page);
        std::string th;
        while (std::getline(source, th) && th.rfind(".TH ", 0) != 0) {
        }
        EXPECT_TRUE(std::regex_search(th, std::regex("^\\.TH [A-Z]+ 1 \"20[0-9]{2}-[01][0-9]-[0-3][0-9]\" ")))
            << page << ": " << th;
    }
}

// Every field of every JSON document the program prints, and every mode,
// is named where the manual lists the fields.  The runs: a save, a check,
// an audit, an undo checked and done, the journal listing before and after
// it and a refusal, all under a directory whose name is not UTF-8, so that
// every host path brings its *_bytes field.
TEST(Manual, EveryJsonFieldIsDocumented) {
    if (!kit::have_program("groff")) GTEST_SKIP() << "groff is not installed";
    if (!kit::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    const std::string text = flat(render("tarnsetr.1"));
    const size_t from = text.find("Every document, of whatever run"), to = text.find("Forty sites from cron");
    ASSERT_LT(from, to) << "the list of the documents' fields";
    const std::string fields = text.substr(from, to - from);

    fixtures::TempDir tmp;
    const std::string root = std::filesystem::canonical(tmp.path()).string() + "/r\xff";
    std::filesystem::create_directories(root + "/site");
    std::filesystem::create_directories(root + "/state");
    fixtures::write_som(root + "/site/A.SOM", 1, "F:\\NET\\");
    fixtures::write_file(root + "/site/b\xff.som", std::vector<uint8_t>(162, 0));
    const std::vector<std::vector<std::string>> runs = {
        {"--network-type=3", "--json"}, {"--check", "--network-type=2", "--json"}, {"--check", "--json"},
        {"--journals", "--json"},       {"--undo", "--check", "--json"},            {"--undo", "--json"},
        {"--journals", "--json"},       {"--json", "--dry-run"},
    };
    const std::string keys =
        "(lambda f: [d['mode']] + f(f, d))(lambda f, o: sorted(set(list(o) + [x for v in o.values() for x in f(f, v)]))"
        " if isinstance(o, dict) else [x for v in o for x in f(f, v)] if isinstance(o, list) else [])";
    std::set<std::string> seen;
    for (const auto& args : runs) {
        std::vector<std::string> argv{TARNSETR_BINARY, "--drive", "C:=" + root};
        argv.insert(argv.end(), args.begin(), args.end());
        kit::RunOptions o;
        o.cwd = root + "/site";
        o.env["XDG_STATE_HOME"] = root + "/state";
        auto r = run(argv, o);
        auto p = clitest::python_json(r.out, keys);
        ASSERT_EQ(p.status, 0) << describe(r) << describe(p);
        for (const auto& k : clitest::lines(p.out)) seen.insert(k);
    }
    // Fields that only some runs have, present here: the set is complete.
    for (const char* k : {"path_bytes", "journal_bytes", "journal_directory_bytes", "undoes_bytes", "undone_by_bytes",
                          "differs_from_form", "reason", "undone_by"})
        EXPECT_TRUE(seen.count(k)) << k << " is in no document";
    for (const auto& k : seen)
        EXPECT_TRUE(std::regex_search(fields, std::regex("(^|[^a-z_-])" + k + "([^a-z_-]|$)")))
            << k << " is not among the manual's fields";
}

