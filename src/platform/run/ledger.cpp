#include "platform/run/ledger.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

namespace pcemu {
namespace {

// Each record by device and inode: a site of many files is opened twice
// over, and each open finds its record at once.  An open-addressed table of
// record numbers (4 bytes a slot, at most half full) rather than a node per
// file: the records themselves hold the device and inode.
class FileIndex {
public:
    // The record of (dev, ino) in files, or the slot where its number goes.
    uint32_t* slot(const std::deque<FileRecord>& files, dev_t dev, ino_t ino) {
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash(dev, ino) & mask;; i = (i + 1) & mask) {
            uint32_t& s = slots_[i];
            if (s == EMPTY) return &s;
            const FileRecord& r = files[s];
            if (r.dev == dev && r.ino == ino) return &s;
        }
    }
    // Room for one more record, the table doubled when half full.
    void make_room(const std::deque<FileRecord>& files) {
        if (2 * (files.size() + 1) <= slots_.size()) return;
        std::vector<uint32_t> bigger(slots_.size() * 2, EMPTY);
        slots_.swap(bigger);
        for (uint32_t n = 0; n < files.size(); ++n) *slot(files, files[n].dev, files[n].ino) = n;
    }
    void clear() { slots_.assign(INITIAL, EMPTY); }
    static constexpr uint32_t EMPTY = UINT32_MAX;

private:
    static constexpr size_t INITIAL = 64;
    static size_t hash(dev_t dev, ino_t ino) {
        uint64_t h = (static_cast<uint64_t>(dev) * 0x9E3779B97F4A7C15ull) ^ static_cast<uint64_t>(ino);
        return static_cast<size_t>((h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull >> 17);
    }
    std::vector<uint32_t> slots_ = std::vector<uint32_t>(INITIAL, EMPTY);
};

struct Ledger {
    std::deque<FileRecord> files;
    FileIndex index;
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
    if (uint32_t* s = l.index.slot(l.files, dev, ino); *s != FileIndex::EMPTY) return l.files[*s];
    l.index.make_room(l.files);
    *l.index.slot(l.files, dev, ino) = static_cast<uint32_t>(l.files.size());
    FileRecord r;
    r.host_path = host_path;
    r.dos_path = dos_path;
    r.dev = dev;
    r.ino = ino;
    r.size = size;
    l.files.push_back(std::move(r));
    return l.files.back();
}

FileRecord* ledger_find(dev_t dev, ino_t ino) {
    Ledger& l = ledger();
    const uint32_t* s = l.index.slot(l.files, dev, ino);
    return *s == FileIndex::EMPTY ? nullptr : &l.files[*s];
}

void ledger_close_kept() {
    for (auto& r : ledger().files) r.kept.reset();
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
