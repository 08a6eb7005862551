// Files whose host paths are longer than PATH_MAX: drive D: mapped to a
// directory whose own path is just short of it (made one name at a time
// with mkdirat), so that the path of every file in it is too long for any
// single call.  The save writes them, and the save's own journal puts them
// back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "process.h"
#include "som.h"
#include "support/fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A chain of directories below a base, each level's descriptor kept so
// that files can be made and read at the bottom and everything removed
// again from the bottom up.
class DeepDir {
public:
    // Names of up to 200 'd's below base until the path is `length` bytes.
    DeepDir(const std::string& base, size_t length) : path_(base) {
        levels_.push_back(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        while (path_.size() + 2 <= length) {
            const std::string name(std::min<size_t>(200, length - path_.size() - 1), 'd');
            names_.push_back(name);
            EXPECT_EQ(mkdirat(levels_.back(), name.c_str(), 0755), 0);
            levels_.push_back(openat(levels_.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            EXPECT_GE(levels_.back(), 0);
            path_ += "/" + name;
        }
    }
    ~DeepDir() {
        for (size_t i = levels_.size(); i-- > 1;) {
            DIR* d = fdopendir(dup(levels_[i]));
            while (dirent* e = d ? readdir(d) : nullptr)
                if (e->d_name[0] != '.') unlinkat(levels_[i], e->d_name, 0);
            if (d) closedir(d);
            close(levels_[i]);
            unlinkat(levels_[i - 1], names_[i - 1].c_str(), AT_REMOVEDIR);
        }
        close(levels_[0]);
    }
    const std::string& path() const { return path_; }
    void write(const std::string& name, const Bytes& b) const {
        int fd = openat(levels_.back(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
        close(fd);
    }
    Bytes read(const std::string& name) const {
        Bytes b(4096);
        int fd = openat(levels_.back(), name.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n = fd < 0 ? -1 : pread(fd, b.data(), b.size(), 0);
        if (fd >= 0) close(fd);
        b.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return b;
    }

private:
    std::string path_;
    std::vector<int> levels_;
    std::vector<std::string> names_;   // of each level below the base
};

TEST(LongPath, FilesWhosePathsAreLongerThanPathMaxAreSavedAndTheirJournalUndoesThem) {
    fixtures::TempDir tmp;
    const std::string state = tmp.mkdir("state");
    DeepDir deep(tmp.mkdir("deep"), PATH_MAX - 4);
    ASSERT_EQ(deep.path().size(), static_cast<size_t>(PATH_MAX - 4));
    ASSERT_GT((deep.path() + "/A.SOM").size(), static_cast<size_t>(PATH_MAX));
    const char* const names[] = {"A.SOM", "B.SOM"};
    Bytes old[2];
    for (int i = 0; i < 2; ++i) {
        old[i] = fixtures::som_bytes(1 + i, "E:\\OLD\\", 300 + 100 * static_cast<size_t>(i), static_cast<uint32_t>(5 + i));
        deep.write(names[i], old[i]);
    }
    kit::RunOptions o;
    o.cwd = tmp.path();
    o.env["XDG_STATE_HOME"] = state;
    o.env["ASAN_OPTIONS"] = "detect_leaks=0";
    kit::Result save = kit::run(
        {TARNSETR_BINARY, "--drive", "D:=" + deep.path(), "--network-type=3", "--control-dir=F:\\NET", "D:\\"}, o);
    ASSERT_EQ(save.status, 0) << kit::describe(save).substr(0, 3000);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(deep.read(names[i]), kit::som::updated(old[i], 3, "F:\\NET\\")) << names[i];

    std::string journal;
    for (const auto& e : std::filesystem::directory_iterator(state + "/tarnsetr")) journal = e.path();
    kit::Result undo = kit::run({TARNSETR_BINARY, "--undo", journal}, o);
    EXPECT_EQ(undo.status, 0) << kit::describe(undo).substr(0, 3000);
    EXPECT_NE(undo.out.find("2 restored, 0 already held their old settings, 0 skipped"), std::string::npos)
        << undo.out.substr(0, 3000);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(deep.read(names[i]), old[i]) << names[i];
}

}  // namespace
