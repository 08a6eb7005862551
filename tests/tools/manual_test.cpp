// The manual pages: they render without a warning, and the tarnsetr page
// documents every option the program takes and every exit code.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/process.h"

using tooltest::describe;
using tooltest::run;

namespace {

const std::string DOCS = std::string(TARNSETR_SOURCE_DIR) + "/docs/";

std::string render(const std::string& page) {
    tooltest::Options o;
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
    if (!tooltest::have_program("groff")) GTEST_SKIP() << "groff is not installed";
    for (const char* page : {"tarnsetr.1", "somtool.1"}) {
        for (const char* device : {"-Tps", "-Tascii", "-Tutf8"}) {
            auto r = run({"groff", "-man", device, "-ww", "-z", DOCS + page});
            EXPECT_EQ(r.status, 0) << page << " " << device << " " << describe(r);
            EXPECT_EQ(r.err, "") << page << " " << device;
        }
        if (tooltest::have_program("man")) {
            auto r = run({"man", "--warnings", "-l", DOCS + page});
            EXPECT_EQ(r.status, 0) << page << " " << describe(r);
            EXPECT_EQ(r.err, "") << page;
            EXPECT_NE(r.out.find("NAME"), std::string::npos) << page;
        }
    }
}

TEST(Manual, TarnsetrPageCoversOptionsScreensAndExitCodes) {
    if (!tooltest::have_program("groff")) GTEST_SKIP() << "groff is not installed";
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
    for (const char* example : {"somtool example /tmp/site", "cd /tmp/site && tarnsetr",
                                "tarnsetr /srv/velmora/site1 site2/",
                                "tarnsetr --drive F:=/srv/velmora 'F:\\SITE1'", "somtool show *.SOM"})
        EXPECT_NE(text.find(example), std::string::npos) << "no example " << example;
}

// Every option the help names is documented in the manual.
TEST(Manual, HelpAndManualAgree) {
    if (!tooltest::have_program("groff")) GTEST_SKIP() << "groff is not installed";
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
