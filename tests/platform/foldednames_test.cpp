// The index of found names by letter case: twins are told, whatever the
// index has grown to.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/foldednames.h"

namespace {

TEST(FoldedNames, TwinsAreFoundAcrossGrowth) {
    pcemu::FoldedNames names;   // no room reserved: the index grows many times
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(names.insert("File" + std::to_string(i) + ".Som"), nullptr) << i;
    ASSERT_EQ(names.all().size(), 3000u);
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
        const std::string* f = names.find(c.probe);
        if (c.found) {
            ASSERT_NE(f, nullptr) << c.probe;
            EXPECT_EQ(*f, c.found) << c.probe;
        } else {
            EXPECT_EQ(f, nullptr) << c.probe;
        }
    }
    // A twin is not added and the name kept is told.
    const std::string* twin = names.insert("FILE42.SOM");
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(*twin, "File42.Som");
    EXPECT_EQ(names.all().size(), 3000u);
}

}  // namespace
