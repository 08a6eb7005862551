// Installing the build: cmake --install puts the program, its manual page,
// the bash completion and the documents under a prefix, and cpack makes a
// Debian package that dpkg installs into a scratch root, from where the
// program runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/fixtures.h"
#include "process.h"

using kit::describe;
using kit::run;

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool executable_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The text of an installed manual page, gzipped or not.
std::string installed_page(const std::string& man1, const std::string& name) {
    if (fs::exists(man1 + "/" + name + ".1.gz")) {
        auto r = run({"gzip", "-dc", man1 + "/" + name + ".1.gz"});
        EXPECT_EQ(r.status, 0) << describe(r);
        return r.out;
    }
    return slurp(man1 + "/" + name + ".1");
}

std::string gunzip(const std::string& path) {
    auto r = run({"gzip", "-dc", path});
    EXPECT_EQ(r.status, 0) << path << " " << describe(r);
    return r.out;
}

// An installed tree (PREFIX as /usr or /usr/local): the program answers from
// there, and the manual page, the bash completion and the documents are the
// project's own.  somtool is not installed.
void check_installed_tree(const std::string& prefix) {
    const std::string bin = prefix + "/bin";
    ASSERT_TRUE(executable_file(bin + "/tarnsetr")) << bin;
    EXPECT_FALSE(fs::exists(bin + "/somtool")) << "the sample tool was installed";
    EXPECT_FALSE(fs::exists(prefix + "/share/man/man1/somtool.1.gz"));
    auto r = run({bin + "/tarnsetr", "--version"});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out.rfind(std::string("tarnsetr ") + TARNSETR_VERSION + "\n", 0), 0u) << r.out;
    r = run({bin + "/tarnsetr", "--help"});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("Usage: tarnsetr"), std::string::npos);

    const std::string src = std::string(TARNSETR_SOURCE_DIR) + "/";
    EXPECT_EQ(installed_page(prefix + "/share/man/man1", "tarnsetr"), slurp(src + "docs/tarnsetr.1"));
    EXPECT_EQ(slurp(prefix + "/share/bash-completion/completions/tarnsetr"), slurp(src + "packaging/tarnsetr"));
    const std::string doc = prefix + "/share/doc/tarnsetr/";
    EXPECT_EQ(slurp(doc + "copyright"), slurp(src + "packaging/copyright"));
    if (fs::exists(doc + "changelog.gz")) {
        EXPECT_EQ(gunzip(doc + "changelog.gz"), slurp(src + "packaging/changelog"));
        EXPECT_EQ(gunzip(doc + "README.md.gz"), slurp(src + "README.md"));
    } else {
        ADD_FAILURE() << "no changelog.gz in " << doc;
    }
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

}  // namespace

TEST(Install, PrefixHoldsProgramsAndManualPages) {
    fixtures::TempDir tmp;
    const std::string prefix = tmp / "prefix";
    auto r = run({TARNSETR_CMAKE, "--install", TARNSETR_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(r.status, 0) << describe(r);
    check_installed_tree(prefix);

    // man finds the page in the tree it was installed in.
    if (kit::have_program("man")) {
        r = run({"man", "-M", prefix + "/share/man", "-w", "tarnsetr"});
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.out.rfind(prefix + "/share/man/man1/tarnsetr.1", 0), 0u) << r.out;
    }
}

// A staged install (as a packager makes it) puts nothing outside DESTDIR.
TEST(Install, DestdirStaging) {
    fixtures::TempDir tmp;
    const std::string stage = tmp / "stage";
    kit::RunOptions o;
    o.env["DESTDIR"] = stage;
    const std::string prefix = tmp / "usr";
    auto r = run({TARNSETR_CMAKE, "--install", TARNSETR_BUILD_DIR, "--prefix", prefix}, o);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_FALSE(fs::exists(prefix)) << "installed outside DESTDIR";
    check_installed_tree(stage + prefix);
}

TEST(Package, DebInstallsIntoAScratchRootAndRuns) {
    for (const char* tool : {"dpkg", "dpkg-deb"})
        ASSERT_TRUE(kit::have_program(tool)) << tool << " is needed to build and check the package";
    fixtures::TempDir tmp;
    const std::string out = tmp / "out";
    auto r = run({TARNSETR_CPACK, "-G", "DEB", "-B", out, "--config",
                  std::string(TARNSETR_BUILD_DIR) + "/CPackConfig.cmake"});
    ASSERT_EQ(r.status, 0) << describe(r);

    std::vector<std::string> debs;
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".deb") debs.push_back(e.path().string());
    ASSERT_EQ(debs.size(), 1u) << r.out;
    const std::string deb = debs[0];
    EXPECT_EQ(fs::path(deb).filename().string().rfind(std::string("tarnsetr_") + TARNSETR_VERSION + "_", 0), 0u)
        << deb;

    // The control fields.
    auto field = [&](const std::string& name) {
        auto f = run({"dpkg-deb", "-f", deb, name});
        EXPECT_EQ(f.status, 0) << describe(f);
        return f.out.empty() ? f.out : f.out.substr(0, f.out.size() - 1);
    };
    EXPECT_EQ(field("Package"), "tarnsetr");
    EXPECT_EQ(field("Version"), TARNSETR_VERSION);
    EXPECT_EQ(field("Maintainer"), "TarnsetR developers <dev@tarnsetr.invalid>");
    EXPECT_EQ(field("Section"), "utils");
    auto arch = run({"dpkg", "--print-architecture"});
    EXPECT_EQ(field("Architecture") + "\n", arch.out);
    const std::string depends = field("Depends");
    for (const char* lib : {"libc6", "libncursesw6", "libtinfo6"})
        EXPECT_NE(depends.find(lib), std::string::npos) << "Depends: " << depends;
    EXPECT_NE(field("Description").find("SOM"), std::string::npos);

    // Exactly these files, owned by root, readable by all, and the program
    // executable.
    r = run({"dpkg-deb", "-c", deb});
    ASSERT_EQ(r.status, 0) << describe(r);
    std::map<std::string, std::string> files;   // path: mode
    for (const auto& line : lines(r.out)) {
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
        size_t at = line.find(" ./");
        ASSERT_NE(at, std::string::npos) << line;
        if (line[0] == 'd') {
            EXPECT_EQ(line.substr(0, 10), "drwxr-xr-x") << line;
            continue;
        }
        files[line.substr(at + 1)] = line.substr(0, 10);
    }
    const std::map<std::string, std::string> want{
        {"./usr/bin/tarnsetr", "-rwxr-xr-x"},
        {"./usr/share/man/man1/tarnsetr.1.gz", "-rw-r--r--"},
        {"./usr/share/bash-completion/completions/tarnsetr", "-rw-r--r--"},
        {"./usr/share/doc/tarnsetr/copyright", "-rw-r--r--"},
        {"./usr/share/doc/tarnsetr/changelog.gz", "-rw-r--r--"},
        {"./usr/share/doc/tarnsetr/README.md.gz", "-rw-r--r--"},
        {"./usr/share/doc/tarnsetr/platform.md.gz", "-rw-r--r--"},
    };
    EXPECT_EQ(files, want) << r.out;

    // The changelog's newest entry is this version, so the package and its
    // changelog agree.
    std::string changelog = slurp(std::string(TARNSETR_SOURCE_DIR) + "/packaging/changelog");
    EXPECT_EQ(changelog.substr(0, changelog.find('\n')), std::string("tarnsetr (") + TARNSETR_VERSION + ") unstable; urgency=medium");

    // Install into a scratch root with its own dpkg database.  The root has
    // no libraries registered, so the dependencies are not checked; the
    // binaries run with the host's libraries.
    const std::string root = tmp / "root";
    for (const char* d : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
        fs::create_directories(root + "/" + d);
    std::ofstream(root + "/var/lib/dpkg/status").close();
    kit::RunOptions o;
    // dpkg wants ldconfig and start-stop-daemon in PATH; as non-root it is
    // told to go on without them.
    const char* path = std::getenv("PATH");
    o.env["PATH"] = std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    const std::vector<std::string> dpkg{"dpkg",           "--root=" + root,     "--force-not-root",
                                        "--force-bad-path", "--force-depends",  "--log=/dev/null"};
    auto with = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = dpkg;
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, o);
    };
    r = with({"-i", deb});
    ASSERT_EQ(r.status, 0) << describe(r);
    r = with({"-s", "tarnsetr"});
    EXPECT_NE(r.out.find("Status: install ok installed"), std::string::npos) << describe(r);

    check_installed_tree(root + "/usr");

    // And it goes away again.
    r = with({"-r", "tarnsetr"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_FALSE(fs::exists(root + "/usr/bin/tarnsetr"));
    EXPECT_FALSE(fs::exists(root + "/usr/share/man/man1/tarnsetr.1.gz"));
}
