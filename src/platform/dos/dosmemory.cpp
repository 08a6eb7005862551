// DOS memory: blocks from the host's heap, each known until it is released
// or the process ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos/dosreset.h"
#include "platform/dos/dosfault.h"
#include "platform/pc.h"

namespace pcemu {
namespace {

// The blocks handed out, by address, in an open-addressed table at most
// three quarters full (the search of a big site takes a block for every
// file found): a slot of eight bytes a block, with no allocation of its own.
class Blocks {
public:
    void insert(void* p) {
        if (4 * (count_ + 1) > 3 * slots_.size()) grow();
        slots_[find(p)] = p;
        ++count_;
    }
    // Whether p was one; it is one no more.
    bool erase(void* p) {
        if (slots_.empty()) return false;
        size_t i = find(p);
        if (slots_[i] != p) return false;
        // The blocks after it in its run move up where their own place
        // allows, so that no search stops short at the emptied slot.
        const size_t mask = slots_.size() - 1;
        for (size_t j = (i + 1) & mask; slots_[j]; j = (j + 1) & mask) {
            const size_t home = place(slots_[j]);
            const bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
            if (!stays) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = nullptr;
        --count_;
        return true;
    }
    void free_all() {
        for (void* p : slots_) std::free(p);
        slots_.clear();
        count_ = 0;
    }

private:
    size_t place(const void* p) const {
        const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 32) & (slots_.size() - 1);
    }
    // The slot holding p, or the empty one where it would go.
    size_t find(const void* p) const {
        const size_t mask = slots_.size() - 1;
        size_t i = place(p);
        while (slots_[i] && slots_[i] != p) i = (i + 1) & mask;
        return i;
    }
    void grow() {
        std::vector<void*> old(slots_.empty() ? 64 : 2 * slots_.size(), nullptr);
        old.swap(slots_);
        for (void* p : old)
            if (p) slots_[find(p)] = p;
    }
    std::vector<void*> slots_;
    size_t count_ = 0;
};

Blocks& blocks() {
    static Blocks b;
    return b;
}

}  // namespace

void memory_end() { blocks().free_all(); }

}  // namespace pcemu

void* dos_alloc(size_t size) {
    // Memory has no device: every injected fault is simply no memory.
    if (pcemu::count_attempt(pcemu::DosCall::Alloc)) return nullptr;
    void* block = std::malloc(size ? size : 1);
    if (block) pcemu::blocks().insert(block);
    return block;
}

void dos_free(void* block) {
    // One that is not ours: DOS refuses it.
    if (block && pcemu::blocks().erase(block)) std::free(block);
}

char* dos_strdup(const char* text) {
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(dos_alloc(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}
