// Host names found again ignoring the case of the letters A-Z, as the
// program compares paths: the names' bytes one after another in one text,
// where each begins, and an open-addressed index of them (a search may
// return a hundred thousand names, and each is looked up once or twice).
// Folding only A-Z gives the same result on the host's UTF-8 bytes as on
// the program's code page 437.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pcemu {

class FoldedNames {
public:
    static constexpr size_t NONE = SIZE_MAX;
    // Room for count names of bytes bytes in all without growing.
    explicit FoldedNames(size_t count = 0, size_t bytes = 0);
    // Adds a name; when one that differs from it only in letter case is
    // there already, adds nothing (host keeps its text) and returns that
    // one (valid until the next name is added).
    std::optional<std::string_view> insert(std::string_view host);
    // The place of the name that is this one ignoring letter case, or NONE.
    size_t find_index(std::string_view host) const;
    // That name itself.
    std::optional<std::string_view> find(std::string_view host) const;
    // How many names there are, and the one in place i (in the order added).
    size_t size() const { return starts_.size(); }
    std::string_view name(size_t i) const {
        const size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
        return std::string_view(text_).substr(starts_[i], end - starts_[i]);
    }

private:
    void rebuild(size_t count);
    size_t slot_of(std::string_view host) const;

    std::string text_;              // every name's bytes, one after another
    std::vector<uint32_t> starts_;  // where each name begins in text_
    std::vector<uint32_t> slots_;   // 1 + the place of a name; 0 empty
};

}  // namespace pcemu
