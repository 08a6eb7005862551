// Host names found again ignoring the case of the letters A-Z, as the
// program compares paths: the names in one array and an open-addressed
// index of them (a search may return a hundred thousand names, and each is
// looked up once or twice).  Folding only A-Z gives the same result on the
// host's UTF-8 bytes as on the program's code page 437.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcemu {

class FoldedNames {
public:
    // Room for count names without growing.
    explicit FoldedNames(size_t count = 0);
    // Adds a name; when one that differs from it only in letter case is
    // there already, adds nothing (host keeps its text) and returns that one.
    const std::string* insert(std::string&& host);
    // The name that is this one ignoring letter case, or null.
    const std::string* find(const std::string& host) const;
    const std::vector<std::string>& all() const { return names_; }

private:
    void rebuild(size_t count);
    size_t slot_of(const std::string& host) const;

    std::vector<std::string> names_;
    std::vector<uint32_t> slots_;   // 1 + the index of a name; 0 empty
};

}  // namespace pcemu
