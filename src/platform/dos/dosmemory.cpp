// DOS memory: blocks from the host's heap, each known until it is released
// or the process ends.
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "platform/dos/dosreset.h"
#include "platform/dos/dosfault.h"
#include "platform/pc.h"

namespace pcemu {
namespace {

std::unordered_set<void*>& blocks() {
    static std::unordered_set<void*> b;
    return b;
}

}  // namespace

void memory_end() {
    for (void* b : blocks()) std::free(b);
    blocks().clear();
}

}  // namespace pcemu

void* dos_alloc(size_t size) {
    // Memory has no device: every injected fault is simply no memory.
    if (pcemu::count_attempt(pcemu::DosCall::Alloc)) return nullptr;
    void* block = std::malloc(size ? size : 1);
    if (block) pcemu::blocks().insert(block);
    return block;
}

void dos_free(void* block) {
    auto& blocks = pcemu::blocks();
    auto it = blocks.find(block);
    if (it == blocks.end()) return;   // not ours: DOS refuses it
    blocks.erase(it);
    std::free(block);
}

char* dos_strdup(const char* text) {
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(dos_alloc(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}
