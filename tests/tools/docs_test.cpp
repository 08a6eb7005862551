// docs/architecture.md kept level with the tree: its table of the
// platform's files names every file of src/platform in its folder and no
// file that is not there, and its table of test seams names every header
// that marks a test hook, and every test-only environment variable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path SOURCE = TARNSETR_SOURCE_DIR;
const fs::path PLATFORM = SOURCE / "src/platform";

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of the page's section that begins with this heading, up to the
// next heading.
std::vector<std::string> section(const std::string& page, const std::string& heading) {
    std::istringstream in(page);
    std::vector<std::string> lines;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) inside = line == "## " + heading;
        else if (inside) lines.push_back(line);
    }
    return lines;
}

// Every source file under src/platform, as a path relative to it.
std::set<std::string> platform_files() {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(PLATFORM)) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".h" || ext == ".cpp"))
            files.insert(fs::relative(e.path(), PLATFORM).string());
    }
    return files;
}

// The files the table places: a row whose tier names a folder ("(`dos/`)")
// begins that folder, "(root)" the root; each `name.h` or `name.cpp` in a
// row is a file of the folder.
std::set<std::string> placed_files(const std::vector<std::string>& table) {
    static const std::regex folder(R"(\(`([a-z]+)/`\))");
    static const std::regex file(R"(`([a-z0-9]+\.(h|cpp))`)");
    std::set<std::string> files;
    std::string dir;
    for (const std::string& line : table) {
        if (line.rfind("| ", 0) != 0) continue;
        const std::string tier = line.substr(0, line.find('|', 1));
        std::smatch m;
        if (std::regex_search(tier, m, folder)) dir = m[1].str() + "/";
        else if (tier.find("(root)") != std::string::npos) dir = "";
        const std::string names = line.substr(tier.size());
        const std::string files_cell = names.substr(0, names.find('|', 1));
        for (std::sregex_iterator it(files_cell.begin(), files_cell.end(), file), end; it != end; ++it)
            files.insert(dir + (*it)[1].str());
    }
    return files;
}

}  // namespace

TEST(Docs, ArchitecturePlacesEveryPlatformFile) {
    const std::string page = read_all(SOURCE / "docs/architecture.md");
    const std::set<std::string> placed = placed_files(section(page, "The platform's files"));
    const std::set<std::string> present = platform_files();
    ASSERT_FALSE(present.empty()) << PLATFORM;
    for (const std::string& f : present)
        EXPECT_TRUE(placed.count(f)) << "docs/architecture.md does not place src/platform/" << f;
    for (const std::string& f : placed)
        EXPECT_TRUE(present.count(f)) << "docs/architecture.md places src/platform/" << f << ", which is not there";
}

// A header with a "// Test hook:" mark is in the table of test seams, and
// so is every TARNSETR_TEST_ variable the platform reads; a header the
// table names carries the mark.
TEST(Docs, ArchitectureListsEveryTestHook) {
    const std::string page = read_all(SOURCE / "docs/architecture.md");
    std::string seams;
    for (const std::string& line : section(page, "Test seams")) seams += line + "\n";
    ASSERT_NE(seams.find("| Seam |"), std::string::npos) << "no table of test seams";
    static const std::regex variable(R"(TARNSETR_TEST_[A-Z_]+)");
    int marked = 0;
    for (const std::string& f : platform_files()) {
        const std::string text = read_all(PLATFORM / f);
        const bool hook = text.find("// Test hook:") != std::string::npos;
        const bool named = seams.find("`" + f + "`") != std::string::npos;
        if (f.ends_with(".h")) {
            marked += hook;
            EXPECT_EQ(hook, named) << "src/platform/" << f << (hook ? " marks a test hook the table does not name"
                                                                    : " is named by the table but marks no test hook");
        }
        for (std::sregex_iterator it(text.begin(), text.end(), variable), end; it != end; ++it)
            EXPECT_NE(seams.find((*it)[0].str()), std::string::npos)
                << "src/platform/" << f << " reads " << (*it)[0].str() << ", which the table does not name";
    }
    EXPECT_GT(marked, 0);
}
