#include "platform/run/ledger.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace pcemu {
namespace {

struct FileKeyHash {
    size_t operator()(const std::pair<dev_t, ino_t>& k) const {
        return std::hash<uint64_t>()(static_cast<uint64_t>(k.first) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(k.second));
    }
};

struct Ledger {
    std::deque<FileRecord> files;
    // Each record by device and inode: a site of many files is opened
    // twice over, and each open finds its record at once.
    std::unordered_map<std::pair<dev_t, ino_t>, size_t, FileKeyHash> index;
    bool check = false;
    bool audit = false;
};

Ledger& ledger() {
    static Ledger l;
    return l;
}

}  // namespace

const std::deque<FileRecord>& ledger_files() { return ledger().files; }

void set_check_mode(bool on, bool audit) {
    ledger().check = on;
    ledger().audit = on && audit;
}
bool check_mode() { return ledger().check; }
bool audit_mode() { return ledger().audit; }

void ledger_reset() {
    Ledger& l = ledger();
    l.files.clear();
    l.index.clear();
}

FileRecord& ledger_opened(const std::string& host_path, const std::string& dos_path, dev_t dev, ino_t ino,
                          off_t size) {
    Ledger& l = ledger();
    auto [it, fresh] = l.index.emplace(std::make_pair(dev, ino), l.files.size());
    if (!fresh) return l.files[it->second];
    FileRecord r;
    r.host_path = host_path;
    r.dos_path = dos_path;
    r.dev = dev;
    r.ino = ino;
    r.size = size;
    l.files.push_back(std::move(r));
    return l.files.back();
}

void ledger_read(FileRecord& rec, long offset, const uint8_t* bytes, size_t count) {
    // Only a read of the whole header from its start tells what the file held.
    if (rec.have_before || offset != 0 || count < HEADER_SIZE) return;
    std::copy(bytes, bytes + HEADER_SIZE, rec.before.begin());
    rec.have_before = true;
}

void ledger_visit(const std::function<void(FileRecord&)>& fn) {
    for (auto& r : ledger().files) fn(r);
}

void ledger_write(FileRecord& rec, long offset, const uint8_t* bytes, size_t count) {
    if (offset < 0 || static_cast<size_t>(offset) >= HEADER_SIZE || !rec.have_before) return;
    if (!rec.have_after) rec.after = rec.before;
    size_t n = std::min(count, HEADER_SIZE - static_cast<size_t>(offset));
    std::copy(bytes, bytes + n, rec.after.begin() + offset);
    rec.have_after = true;
}

}  // namespace pcemu
