#include "platform/dos/foldednames.h"

#include "platform/ascii.h"
#include "platform/dos/dospath.h"

namespace pcemu {

FoldedNames::FoldedNames(size_t count) {
    names_.reserve(count);
    rebuild(count);
}

const std::string* FoldedNames::insert(std::string&& host) {
    if (4 * (names_.size() + 1) > 3 * slots_.size()) rebuild(names_.size() + 1);
    size_t i = slot_of(host);
    if (slots_[i]) return &names_[slots_[i] - 1];
    names_.push_back(std::move(host));
    slots_[i] = static_cast<uint32_t>(names_.size());
    return nullptr;
}

const std::string* FoldedNames::find(const std::string& host) const {
    size_t i = slot_of(host);
    return slots_[i] ? &names_[slots_[i] - 1] : nullptr;
}

// An index at most three quarters full, so a probe always ends at an
// empty one, and soon.
void FoldedNames::rebuild(size_t count) {
    size_t n = 16;
    while (3 * n < 4 * count) n *= 2;
    slots_.assign(n, 0);
    for (size_t k = 0; k < names_.size(); ++k) slots_[slot_of(names_[k])] = static_cast<uint32_t>(k + 1);
}

// The slot holding the name, or the empty one where it would go.
size_t FoldedNames::slot_of(const std::string& host) const {
    uint64_t h = 1469598103934665603ull;   // FNV-1a over the folded bytes
    for (unsigned char c : host) h = (h ^ ascii_lower(c)) * 1099511628211ull;
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask)
        if (!slots_[i] || ascii_iequal(names_[slots_[i] - 1], host)) return i;
}

}  // namespace pcemu
