#include "platform/run/ledger.h"

#include <unistd.h>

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

using Settings = std::array<uint8_t, som::SETTINGS_SIZE>;

struct Ledger {
    std::deque<FileRecord> files;
    FileIndex index;
    // Each set of settings written, once: an update writes the same into
    // every file.
    std::vector<Settings> settings;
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
    l.settings.clear();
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
    // The files were opened one after another, so their descriptors mostly
    // follow each other: each unbroken run of numbers is closed in one call.
    int first = -1, last = -1;
    auto close_run = [&] {
        if (first >= 0) close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0);
    };
    for (auto& r : ledger().files) {
        if (r.kept.get() < 0) continue;
        const int fd = r.kept.release();
        if (first >= 0 && fd == last + 1) {
            last = fd;
            continue;
        }
        close_run();
        first = last = fd;
    }
    close_run();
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

const uint8_t* ledger_after(const FileRecord& rec) {
    return rec.have_after ? ledger().settings[rec.after].data() : nullptr;
}

void ledger_write(FileRecord& rec, long offset, const uint8_t* bytes, size_t count) {
    using som::SETTINGS_AT;
    using som::SETTINGS_END;
    if (offset < 0 || static_cast<size_t>(offset) >= HEADER_SIZE || !rec.have_before) return;
    Settings next;
    if (const uint8_t* was = ledger_after(rec)) std::copy_n(was, next.size(), next.begin());
    else std::copy_n(rec.before.begin() + SETTINGS_AT, next.size(), next.begin());
    // The written bytes that fall on the settings.
    const size_t from = std::max(static_cast<size_t>(offset), SETTINGS_AT);
    const size_t to = std::min(static_cast<size_t>(offset) + count, SETTINGS_END);
    for (size_t i = from; i < to; ++i) next[i - SETTINGS_AT] = bytes[i - static_cast<size_t>(offset)];
    auto& all = ledger().settings;
    // Mostly the settings of the record before; else looked for, or added.
    auto it = !all.empty() && all.back() == next ? all.end() - 1 : std::find(all.begin(), all.end(), next);
    if (it == all.end()) it = all.insert(all.end(), next);
    rec.after = static_cast<uint32_t>(it - all.begin());
    rec.have_after = true;
}

}  // namespace pcemu
