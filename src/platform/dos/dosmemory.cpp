// DOS memory: blocks from the host's heap, each known until it is released
// or the process ends.  Small blocks (the search takes one for every file
// found) are carved one after another out of chunks of their own, in
// paragraphs of 16 bytes as DOS hands memory out, each chunk knowing where
// its live blocks begin; a larger one is a block of the heap of its own.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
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

// The small blocks: a chunk's paragraphs handed out in turn, with a bit
// for each paragraph where a live block begins, so that a release is
// refused unless it names such a beginning, and a block released once is
// released no more.  A small block's memory is not handed out again
// before the process ends (the program releases none of them before).
class Paragraphs {
public:
    static constexpr size_t SMALL = 256;   // the largest block taken here
    void* take(size_t size) {
        const size_t n = (std::max<size_t>(size, 1) + PARA - 1) / PARA;
        if (chunks_.empty() || chunks_.back().used + n > PARAS) {
            try {
                chunks_.push_back(Chunk{});
            } catch (const std::bad_alloc&) {
                return nullptr;   // no memory: the program says so
            }
        }
        Chunk& c = chunks_.back();
        const size_t at = c.used;
        c.used += n;
        c.starts[at / 64] |= uint64_t{1} << (at % 64);
        return c.bytes.get() + at * PARA;
    }
    // Whether p began a live block here; it begins one no more.
    bool release(void* p) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (Chunk& c : chunks_) {
            const uint8_t* base = c.bytes.get();
            if (b < base || b >= base + PARAS * PARA) continue;
            const size_t off = static_cast<size_t>(b - base);
            const size_t at = off / PARA;
            const uint64_t bit = uint64_t{1} << (at % 64);
            if (off % PARA || !(c.starts[at / 64] & bit)) return true;   // inside a block: refused
            c.starts[at / 64] &= ~bit;
            return true;
        }
        return false;
    }
    void free_all() { chunks_.clear(); }

private:
    static constexpr size_t PARA = 16;
    static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= PARA, "a chunk starts on a paragraph");
    static constexpr size_t PARAS = 4096;   // 64 KiB a chunk
    struct Chunk {
        // Not zeroed: a page is touched only once a block is taken in it.
        std::unique_ptr<uint8_t[]> bytes{new uint8_t[PARAS * PARA]};
        size_t used = 0;
        std::vector<uint64_t> starts = std::vector<uint64_t>(PARAS / 64, 0);
    };
    std::vector<Chunk> chunks_;
};

Paragraphs& paragraphs() {
    static Paragraphs p;
    return p;
}

}  // namespace

void memory_end() {
    blocks().free_all();
    paragraphs().free_all();
}

}  // namespace pcemu

void* dos_alloc(size_t size) {
    // Memory has no device: every injected fault is simply no memory.
    if (pcemu::count_attempt(pcemu::DosCall::Alloc)) return nullptr;
    if (size <= pcemu::Paragraphs::SMALL) return pcemu::paragraphs().take(size);
    void* block = std::malloc(size);
    if (block) pcemu::blocks().insert(block);
    return block;
}

void dos_free(void* block) {
    // One that is not ours: DOS refuses it.
    if (!block || pcemu::paragraphs().release(block)) return;
    if (pcemu::blocks().erase(block)) std::free(block);
}

char* dos_strdup(const char* text) {
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(dos_alloc(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}
