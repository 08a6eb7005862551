#include "platform/dos/foldednames.h"

#include "platform/ascii.h"
#include "platform/dos/dospath.h"

namespace pcemu {

FoldedNames::FoldedNames(size_t count, size_t bytes) {
    starts_.reserve(count);
    text_.reserve(bytes);
    rebuild(count);
}

std::optional<std::string_view> FoldedNames::insert(std::string_view host) {
    if (5 * (size() + 1) > 4 * slots_.size()) rebuild(size() + 1);
    size_t i = slot_of(host);
    if (slots_[i]) return name(slots_[i] - 1);
    starts_.push_back(static_cast<uint32_t>(text_.size()));
    text_.append(host);
    slots_[i] = static_cast<uint32_t>(size());
    return std::nullopt;
}

size_t FoldedNames::find_index(std::string_view host) const {
    size_t i = slot_of(host);
    return slots_[i] ? slots_[i] - 1 : NONE;
}

std::optional<std::string_view> FoldedNames::find(std::string_view host) const {
    const size_t i = find_index(host);
    if (i == NONE) return std::nullopt;
    return name(i);
}

// An index with more slots than names (at most four fifths full), so a
// probe always ends at an empty one.  Most opens find their name without
// it (helddirs.cpp tries the name after the last one first), so it is
// kept small rather than sparse.
void FoldedNames::rebuild(size_t count) {
    size_t n = 16;
    while (4 * n < 5 * count) n *= 2;
    slots_.assign(n, 0);
    for (size_t k = 0; k < size(); ++k) slots_[slot_of(name(k))] = static_cast<uint32_t>(k + 1);
}

// The slot holding the name, or the empty one where it would go.
size_t FoldedNames::slot_of(std::string_view host) const {
    uint64_t h = 1469598103934665603ull;   // FNV-1a over the folded bytes
    for (unsigned char c : host) h = (h ^ ascii_lower(c)) * 1099511628211ull;
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask)
        if (!slots_[i] || ascii_iequal(name(slots_[i] - 1), host)) return i;
}

}  // namespace pcemu
