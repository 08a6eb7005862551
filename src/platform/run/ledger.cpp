#include "platform/run/ledger.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pcemu {
namespace {

using som::SETTINGS_AT;
using som::SETTINGS_END;
using som::SETTINGS_SIZE;
constexpr size_t REST_SIZE = HEADER_SIZE - SETTINGS_SIZE;   // the header's bytes around the settings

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
            if (r.ino == ino && r.dev() == dev) return &s;
        }
    }
    // Room for one more record, the table doubled when half full.
    void make_room(const std::deque<FileRecord>& files) {
        if (2 * (files.size() + 1) <= slots_.size()) return;
        std::vector<uint32_t> bigger(slots_.size() * 2, EMPTY);
        slots_.swap(bigger);
        for (uint32_t n = 0; n < files.size(); ++n) *slot(files, files[n].dev(), files[n].ino) = n;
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

// Blocks of N bytes kept once each, by number: the files of a site mostly
// hold the same settings, and the same bytes around them.  The blocks stay
// where they are as more are added; an open-addressed table (at most half
// full) finds one again.
template <size_t N>
class Interned {
public:
    using Bytes = std::array<uint8_t, N>;
    uint32_t add(const uint8_t* bytes) {
        Bytes b;
        std::copy_n(bytes, N, b.begin());
        if (!items_.empty() && items_[last_] == b) return last_;   // mostly the block of the file before
        if (2 * (items_.size() + 1) > slots_.size()) grow();
        uint32_t& s = slot(b);
        if (s == 0) {
            items_.push_back(b);
            s = static_cast<uint32_t>(items_.size());
        }
        last_ = s - 1;
        return last_;
    }
    const uint8_t* at(uint32_t i) const { return items_[i].data(); }
    void clear() {
        items_.clear();
        slots_.clear();
        last_ = 0;
    }

private:
    uint32_t& slot(const Bytes& b) {
        uint64_t h = 1469598103934665603ull;   // FNV-1a
        for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
        const size_t mask = slots_.size() - 1;
        for (size_t i = static_cast<size_t>(h ^ (h >> 32)) & mask;; i = (i + 1) & mask) {
            uint32_t& s = slots_[i];
            if (s == 0 || items_[s - 1] == b) return s;
        }
    }
    void grow() {
        slots_.assign(std::max<size_t>(16, slots_.size() * 2), 0);
        for (uint32_t k = 0; k < items_.size(); ++k) slot(items_[k]) = k + 1;
    }
    std::deque<Bytes> items_;
    std::vector<uint32_t> slots_;   // 1 + the number of a block; 0 empty
    uint32_t last_ = 0;
};

// Texts kept once each, by number: the directories' host, DOS and real
// texts, a handful for a whole site.  Each stays where it is as others
// are added (FileRecord::host_dir hands out a reference).
class Texts {
public:
    uint32_t add(std::string_view s) {
        if (last_ < all_.size() && all_[last_] == s) return last_;
        auto [it, fresh] = index_.try_emplace(std::string(s), static_cast<uint32_t>(all_.size()));
        if (fresh) all_.push_back(it->first);
        return last_ = it->second;
    }
    const std::string& at(uint32_t i) const { return all_[i]; }
    void clear() {
        all_.clear();
        index_.clear();
        last_ = 0;
    }

private:
    std::deque<std::string> all_;
    std::unordered_map<std::string, uint32_t> index_;
    uint32_t last_ = 0;
};

// The files' names, each ended by a NUL, one after the other in blocks of
// 16 KiB (a longer name has a block of its own): a name costs its length
// and a number, with no allocation of its own.  A block's memory is only
// touched as names fill it.
class Names {
public:
    uint32_t add(std::string_view s) {
        const size_t need = s.size() + 1;
        if (blocks_.empty() || used_ + need > BLOCK) {
            if (blocks_.size() > UINT16_MAX) throw std::bad_alloc();
            blocks_.push_back(std::unique_ptr<char[]>(new char[std::max(BLOCK, need)]));
            used_ = 0;
        }
        char* at = blocks_.back().get() + used_;
        std::memcpy(at, s.data(), s.size());
        at[s.size()] = '\0';
        const auto ref = static_cast<uint32_t>((blocks_.size() - 1) << 16 | used_);
        used_ += need;
        return ref;
    }
    const char* at(uint32_t ref) const { return blocks_[ref >> 16].get() + (ref & 0xFFFF); }
    void clear() {
        blocks_.clear();
        used_ = 0;
    }

private:
    static constexpr size_t BLOCK = 16 * 1024;   // an offset in it fits the low 16 bits of a number
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = 0;
};

struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};
static_assert(sizeof(Owner) == sizeof(uid_t) + sizeof(gid_t) + sizeof(mode_t), "kept and compared as its bytes");

// A directory of the records: its host text and the DOS text the program
// put before the names in it, each with the separator after it.
struct DirTexts {
    uint32_t host, dos;
};

struct Ledger {
    std::deque<FileRecord> files;
    FileIndex index;
    Texts texts;
    std::vector<DirTexts> dirs;
    uint32_t last_dir = 0;
    Names names;
    // The settings as read and as written (an update writes the same into
    // every file), and the bytes around them as read.
    Interned<SETTINGS_SIZE> settings;
    Interned<SETTINGS_SIZE> written;
    Interned<REST_SIZE> rests;
    Interned<sizeof(Owner)> owners;   // the files' owners, groups and modes
    std::vector<dev_t> devices;       // the files' devices, each once
    bool check = false;
    bool audit = false;

    // The files of a directory come one after the other: its texts are
    // compared with the last directory's, and only looked up when they differ.
    uint32_t dir_of(std::string_view host, std::string_view dos) {
        if (last_dir < dirs.size() && texts.at(dirs[last_dir].host) == host && texts.at(dirs[last_dir].dos) == dos)
            return last_dir;
        const DirTexts d{texts.add(host), texts.add(dos)};
        auto it = std::find_if(dirs.begin(), dirs.end(), [&](const DirTexts& e) { return e.host == d.host && e.dos == d.dos; });
        if (it == dirs.end()) it = dirs.insert(dirs.end(), d);
        return last_dir = static_cast<uint32_t>(it - dirs.begin());
    }
};

Ledger& ledger() {
    static Ledger l;
    return l;
}

// A path cut after its last separator: the directory's text with the
// separator, and the name.
std::pair<std::string_view, std::string_view> cut_path(std::string_view path, const char* separators) {
    // One pass from the end, the few separators compared in place
    // (find_last_of looks each character up with a call of its own).
    auto separator = [separators](char c) {
        for (const char* s = separators; *s; ++s)
            if (*s == c) return true;
        return false;
    };
    size_t at = path.size();
    while (at > 0 && !separator(path[at - 1])) --at;
    return {path.substr(0, at), path.substr(at)};
}

const std::string& no_text() {
    static const std::string empty;
    return empty;
}

}  // namespace

// Where a record's paths are kept.
class LedgerStore {
public:
    static void place(FileRecord& r, const std::string& host_path, const std::string& dos_path) {
        Ledger& l = ledger();
        const auto [hdir, hname] = cut_path(host_path, "/");
        const auto [ddir, dname] = cut_path(dos_path, "\\/:");
        r.dir_ = l.dir_of(hdir, ddir);
        r.name_ = l.names.add(hname);
        r.dos_name_ = dname == hname ? FileRecord::NONE : l.names.add(dname);
    }
};

const std::string& FileRecord::host_dir() const {
    const Ledger& l = ledger();
    return dir_ < l.dirs.size() ? l.texts.at(l.dirs[dir_].host) : no_text();
}

// 56 bytes, the device a number of 24 bits among the flags: a record is
// kept for every file of the site.
static_assert(sizeof(FileRecord) <= 56);

// device_ is 1 + the device's place; 0 before any is set, which reads as
// device 0, as a record made afresh had.
dev_t FileRecord::dev() const {
    const auto& devices = ledger().devices;
    return device_ > 0 && device_ <= devices.size() ? devices[device_ - 1] : 0;
}

void FileRecord::set_dev(dev_t dev) {
    auto& devices = ledger().devices;
    auto it = std::find(devices.begin(), devices.end(), dev);
    if (it == devices.end()) {
        if (devices.size() + 1 >= (1u << 24)) throw std::length_error("more devices than a record can number");
        it = devices.insert(devices.end(), dev);
    }
    device_ = static_cast<uint32_t>(it - devices.begin()) + 1;
}

const char* FileRecord::name() const { return name_ == NONE ? "" : ledger().names.at(name_); }

std::string FileRecord::host_path() const { return host_dir() + name(); }

const std::string& FileRecord::dos_dir() const {
    const Ledger& l = ledger();
    return dir_ < l.dirs.size() ? l.texts.at(l.dirs[dir_].dos) : no_text();
}

const char* FileRecord::dos_name() const {
    if (dir_ >= ledger().dirs.size()) return "";
    return dos_name_ == NONE ? name() : ledger().names.at(dos_name_);
}

std::string FileRecord::dos_path() const { return dos_dir() + dos_name(); }

std::string FileRecord::real() const {
    if (real_ == NONE) return host_path();
    const std::string& text = ledger().texts.at(real_ & ~REAL_WHOLE);
    return real_ & REAL_WHOLE ? text : text + name();
}

void FileRecord::set_real(const std::string& real) {
    const auto [dir, base] = cut_path(real, "/");
    if (base != name()) real_ = ledger().texts.add(real) | REAL_WHOLE;
    else if (dir == host_dir()) real_ = NONE;
    else real_ = ledger().texts.add(dir);
}

Header FileRecord::before() const {
    Header h{};
    if (!have_before) return h;
    const Ledger& l = ledger();
    const uint8_t* rest = l.rests.at(before_rest_);
    std::copy_n(rest, SETTINGS_AT, h.begin());
    std::copy_n(l.settings.at(before_set_), SETTINGS_SIZE, h.begin() + SETTINGS_AT);
    std::copy_n(rest + SETTINGS_AT, HEADER_SIZE - SETTINGS_END, h.begin() + SETTINGS_END);
    return h;
}

const uint8_t* FileRecord::before_rest() const { return have_before ? ledger().rests.at(before_rest_) : nullptr; }

const uint8_t* FileRecord::before_settings() const {
    return have_before ? ledger().settings.at(before_set_) : nullptr;
}

void FileRecord::set_before(const uint8_t* header) {
    Ledger& l = ledger();
    std::array<uint8_t, REST_SIZE> rest;
    std::copy_n(header, SETTINGS_AT, rest.begin());
    std::copy_n(header + SETTINGS_END, HEADER_SIZE - SETTINGS_END, rest.begin() + SETTINGS_AT);
    before_rest_ = l.rests.add(rest.data());
    before_set_ = l.settings.add(header + SETTINGS_AT);
    have_before = true;
}

// The owner of a record, from its number.
Owner owner_of(uint32_t owner) {
    Owner o{0, 0, 0};
    if (owner != UINT32_MAX) std::memcpy(&o, ledger().owners.at(owner), sizeof o);
    return o;
}

uid_t FileRecord::uid() const { return owner_of(owner_).uid; }
gid_t FileRecord::gid() const { return owner_of(owner_).gid; }
mode_t FileRecord::mode() const { return owner_of(owner_).mode; }

void FileRecord::set_owner(uid_t uid, gid_t gid, mode_t mode) {
    const Owner o{uid, gid, mode};
    uint8_t bytes[sizeof o];
    std::memcpy(bytes, &o, sizeof o);
    owner_ = ledger().owners.add(bytes);
}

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
    l.texts.clear();
    l.dirs.clear();
    l.last_dir = 0;
    l.names.clear();
    l.settings.clear();
    l.written.clear();
    l.rests.clear();
    l.owners.clear();
    l.devices.clear();
}

FileRecord& ledger_opened(const std::string& host_path, const std::string& dos_path, dev_t dev, ino_t ino,
                          off_t size) {
    Ledger& l = ledger();
    if (uint32_t* s = l.index.slot(l.files, dev, ino); *s != FileIndex::EMPTY) return l.files[*s];
    l.index.make_room(l.files);
    *l.index.slot(l.files, dev, ino) = static_cast<uint32_t>(l.files.size());
    FileRecord& r = l.files.emplace_back();
    LedgerStore::place(r, host_path, dos_path);
    r.set_dev(dev);
    r.ino = ino;
    r.size = size;
    return r;
}

FileRecord ledger_unlisted(const std::string& host_path, dev_t dev, ino_t ino, off_t size) {
    FileRecord r;
    LedgerStore::place(r, host_path, "");
    r.set_dev(dev);
    r.ino = ino;
    r.size = size;
    return r;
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
    rec.set_before(bytes);
}

void ledger_visit(const std::function<void(FileRecord&)>& fn) {
    for (auto& r : ledger().files) fn(r);
}

const uint8_t* ledger_after(const FileRecord& rec) {
    return rec.have_after ? ledger().written.at(rec.after) : nullptr;
}

void ledger_write(FileRecord& rec, long offset, const uint8_t* bytes, size_t count) {
    if (offset < 0 || static_cast<size_t>(offset) >= HEADER_SIZE || !rec.have_before) return;
    std::array<uint8_t, SETTINGS_SIZE> next;
    const uint8_t* was = ledger_after(rec);
    std::copy_n(was ? was : rec.before_settings(), next.size(), next.begin());
    // The written bytes that fall on the settings.
    const size_t from = std::max(static_cast<size_t>(offset), SETTINGS_AT);
    const size_t to = std::min(static_cast<size_t>(offset) + count, SETTINGS_END);
    for (size_t i = from; i < to; ++i) next[i - SETTINGS_AT] = bytes[i - static_cast<size_t>(offset)];
    rec.after = ledger().written.add(next.data());
    rec.have_after = true;
}

}  // namespace pcemu
