// The index of found names by letter case: twins are told, whatever the
// index has grown to.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/foldednames.h"

namespace {

TEST(FoldedNames, TwinsAreFoundAcrossGrowth) {
    pcemu::FoldedNames names;   // no room reserved: the index grows many times
    for (int i = 0; i < 3000; ++i) ASSERT_FALSE(names.insert("File" + std::to_string(i) + ".Som")) << i;
    ASSERT_EQ(names.size(), 3000u);
    struct Case {
        const char* probe;
        const char* found;   // null: none
    } cases[] = {
        {"FILE0.SOM", "File0.Som"},
        {"file2999.som", "File2999.Som"},
        {"File1500.Som", "File1500.Som"},
        {"file3000.som", nullptr},
        {"File1.Som ", nullptr},
        {"F\xc3\x8dLE1.SOM", nullptr},   // I acute is no I
    };
    for (const auto& c : cases) {
        const auto f = names.find(c.probe);
        if (c.found) {
            ASSERT_TRUE(f) << c.probe;
            EXPECT_EQ(*f, c.found) << c.probe;
        } else {
            EXPECT_FALSE(f) << c.probe;
        }
    }
    // A twin is not added and the name kept is told.
    const auto twin = names.insert("FILE42.SOM");
    ASSERT_TRUE(twin);
    EXPECT_EQ(*twin, "File42.Som");
    EXPECT_EQ(names.size(), 3000u);
    // Every name comes back whole, in the order added.
    for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(names.name(i), "File" + std::to_string(i) + ".Som") << i;
}

}  // namespace
