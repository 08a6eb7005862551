// The release builds. The package as a Debian packager checks it: built from the sources
// in a build tree of its own (release flags, stripped) and given to lintian,
// which must find no error and no warning.  The hardening and stripping
// findings lintian gives only as information fail the test too: they are
// what the release build's flags are for.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/fixtures.h"
#include "process.h"

using kit::describe;
using kit::run;

namespace fs = std::filesystem;

TEST(Package, LintianFindsNothingInTheReleasePackage) {
    for (const char* tool : {"lintian", "dpkg-deb", "dpkg-shlibdeps"})
        ASSERT_TRUE(kit::have_program(tool)) << tool << " is needed to build and check the package";
    fixtures::TempDir tmp;
    const std::string build = tmp / "build";
    const std::string out = tmp / "out";
    auto r = run({TARNSETR_CMAKE, "-S", TARNSETR_SOURCE_DIR, "-B", build, "-DCMAKE_BUILD_TYPE=Release"});
    ASSERT_EQ(r.status, 0) << describe(r);
    r = run({TARNSETR_CMAKE, "--build", build, "--target", "tarnsetr", "-j", "4"});
    ASSERT_EQ(r.status, 0) << describe(r);
    r = run({TARNSETR_CPACK, "-G", "DEB", "-B", out, "--config", build + "/CPackConfig.cmake"});
    ASSERT_EQ(r.status, 0) << describe(r);
    std::string deb;
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty()) << r.out;

    kit::RunOptions o;
    o.env["LC_ALL"] = "C.UTF-8";
    r = run({"lintian", "--display-info", "--pedantic", "--color", "never", "--fail-on", "none", deb}, o);
    ASSERT_EQ(r.status, 0) << describe(r);
    std::istringstream in(r.out);
    std::string line, findings;
    while (std::getline(in, line)) {
        bool error_or_warning = line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0;
        bool build_flags = line.find(" hardening-") != std::string::npos ||
                           line.find(" unstripped-") != std::string::npos ||
                           line.find(" binary-has-unneeded-section") != std::string::npos;
        if (error_or_warning || build_flags) findings += line + "\n";
    }
    EXPECT_EQ(findings, "") << "lintian's whole report:\n" << r.out << r.err;
    // Every tag lintian gave, whatever its level, for whoever reads the log.
    std::cout << "lintian " << fs::path(deb).filename().string() << ":\n" << r.out;
}

// The one-binary build for copying to a server: every archive linked in the
// order they need each other, no shared library and no program interpreter
// left, and the binary runs.
TEST(Build, StaticOptionMakesABinaryWithNoSharedLibrary) {
    // The compiler names the archive with its directory only where it is.
    auto probe = run({"g++", "-print-file-name=libncursesw.a"});
    if (probe.status != 0 || probe.out.find('/') == std::string::npos)
        GTEST_SKIP() << "the static ncursesw archive (libncurses-dev) is not installed";
    ASSERT_TRUE(kit::have_program("file")) << "file is needed to tell how the binary is linked";
    fixtures::TempDir tmp;
    const std::string build = tmp / "build";
    auto r = run({TARNSETR_CMAKE, "-S", TARNSETR_SOURCE_DIR, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                  "-DTARNSETR_STATIC=ON"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err.find("linking shared"), std::string::npos) << r.err;
    r = run({TARNSETR_CMAKE, "--build", build, "--target", "tarnsetr", "-j", "4"});
    ASSERT_EQ(r.status, 0) << describe(r);
    r = run({"file", "-b", build + "/tarnsetr"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("statically linked"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("interpreter"), std::string::npos) << r.out;
    r = run({build + "/tarnsetr", "--version"});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out.rfind(std::string("tarnsetr ") + TARNSETR_VERSION, 0), 0u) << r.out;
}
