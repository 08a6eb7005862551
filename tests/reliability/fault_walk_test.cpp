// Fault walks: whole runs in which, run by run, the n-th DOS call of one
// kind fails once, for every n up to the number of such calls a clean run
// makes.  Each run must end the way the program answers that failure, and
// every SOM file must hold either its old bytes or exactly the new settings;
// nothing else in the site may change.
//
// What a failure of each kind does in the standard run (three SOM files in
// C:\DATA, run from there; the header reads open A, B, C, then C twice more;
// the update opens A, B, C and seeks before its read and before its write):
//
//   kind        call failed                         outcome
//   ----------  ----------------------------------  -----------------------------------------------
//   Open        any                                 "Cannot open file F ", exit 1; files before F in
//                                                   the update keep the new settings, F and later
//                                                   are untouched
//   Read        any                                 "Cannot read file F ", exit 1; as Open
//   Seek        before a read                       the read fails: "Cannot read file F ", exit 1
//               before the update's write           the write fails: "Insufficient space to copy
//                                                   file F ", exit 1; the seek never lets bytes
//                                                   land anywhere but the header
//   Write       any                                 "Insufficient space to copy file F ", exit 1
//   Close       any                                 ignored: the run completes, exit 0
//   FindFirst   any                                 the directory could not be read: "Cannot
//                                                   search directory C:\DATA ", exit 1, nothing
//                                                   written (it must not pass for an empty one)
//   FindNext    any                                 the same: the search did not reach the end
//   Stat        of the bare drive C:                fails anyway: exit 0
//               of C:\DATA                          "Directory "C:\DATA" does not exist.", exit 1
//   GetCwd      the start-up directory              "Cannot read the current directory ", exit 1
//   GetCurDir   of drive C (argument C:)            "Directory "C:" does not exist.", exit 1
//   Alloc       1st: the screen buffer              exit 1 before any screen
//               2nd: the program name               the run goes on under its built-in name: exit 0
//               later: a found path or the table    "Not enough memory to run TarnsetR", exit 1
//
// With DeviceError answered by Retry every call is simply repeated and the
// run completes (exit 0) with every header written exactly once; with
// NotDisk every call ends the run through " Device Error " (exit 1).
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>

#include "platform/cp437.h"
#include "platform/dos/dosfault.h"
#include "platform/dos/dosname.h"
#include "platform/dos/drives.h"
#include "platform/dos/hostcause.h"
#include "platform/options.h"
#include "platform/run/flush.h"
#include "reliability.h"
#include "support/runs.h"

namespace {

using pcemu::DosCall;
using pcemu::FaultKind;
using pcemu::Key;
using rel::Bytes;
namespace keys = pcemu::keys;

constexpr int NKINDS = static_cast<int>(DosCall::Count_);
const char* kind_name(int k) { return pcemu::dos_call_name(static_cast<DosCall>(k)); }
const char* const FILES[3] = {"A.SOM", "B.SOM", "C.SOM"};

using Counts = std::array<int, NKINDS>;
Counts counts_now() {
    Counts c{};
    for (int k = 0; k < NKINDS; ++k) c[k] = pcemu::call_count(static_cast<DosCall>(k));
    return c;
}

// Three SOM files in C:\DATA of different sizes, each with its own old
// settings (longer texts than the new one, so the bytes after the new NUL
// must be kept).
struct WalkSite {
    fixtures::Site site;
    Bytes original[3];
    rel::Tree tree;

    WalkSite() {
        site.dir("DATA");
        site.dir("OTHER");
        fixtures::write_som(site.host("OTHER/X.SOM"), 2, "Q:\\", 300, 99);
        const int types[] = {1, 8, 10};
        const char* dirs[] = {"E:\\OLD\\CONTROL\\DIRECTORY\\", "G:\\LONGER\\PATH\\TO\\THE\\NET\\", "H:\\N\\"};
        const size_t sizes[] = {162, 400, 1000};
        for (int i = 0; i < 3; ++i) {
            site.som(std::string("DATA/") + FILES[i], types[i], dirs[i], sizes[i], static_cast<uint32_t>(7 + i));
            original[i] = fixtures::read_file(site.host(std::string("DATA/") + FILES[i]));
        }
        tree = rel::snapshot(site.root);
    }
    void reset() const {
        for (int i = 0; i < 3; ++i) fixtures::write_file(site.host(std::string("DATA/") + FILES[i]), original[i]);
    }
    Bytes now(int i) const { return fixtures::read_file(site.host(std::string("DATA/") + FILES[i])); }
    int run(pcemu::HeadlessPC& pc, bool drive_arg) const {
        return site.run(pc, drive_arg ? std::vector<std::string>{"C:"} : std::vector<std::string>{}, "DATA");
    }

    // Nothing but the three SOM files changed, and those only in content.
    void expect_rest_untouched() const {
        rel::Tree after = rel::snapshot(site.root);
        for (const auto& name : rel::changed(tree, after)) {
            bool som = false;
            for (auto f : FILES) som = som || name == std::string("/DATA/") + f;
            EXPECT_TRUE(som) << name << " changed";
            if (som) {
                EXPECT_EQ(after[name].mode, tree.at(name).mode) << name;
                EXPECT_EQ(after[name].size, tree.at(name).size) << name;
            }
        }
    }
};

// Call counts of a clean run: when the list waits for its key, when the
// form waits for its first key, and at the end.
struct Profile {
    Counts at_list{}, at_form{}, total{};
};

Profile profile(const WalkSite& ws, bool drive_arg) {
    ws.reset();
    Profile p;
    pcemu::HeadlessPC pc;
    pc.push_key(keys::act([&] { p.at_list = counts_now(); }));
    pc.push_key(keys::ENTER);
    pc.push_key(keys::act([&] { p.at_form = counts_now(); }));
    pc.push_keys(rel::form_keys());
    EXPECT_EQ(ws.run(pc, drive_arg), 0);
    p.total = counts_now();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ws.now(i), rel::updated(ws.original[i]));
    return p;
}

struct Expect {
    int exit;
    std::optional<std::string> message;   // row 2 from column 2; "" for a blank row; none: not checked
    std::set<int> updated;                // files holding the new settings; the others are untouched
};

std::string path(int f) { return std::string("C:\\DATA\\") + FILES[f]; }
std::set<int> before(int f) {
    std::set<int> s;
    for (int i = 0; i < f; ++i) s.insert(i);
    return s;
}
const std::set<int> ALL{0, 1, 2};

// The file of the n-th open (and of the n-th read): A, B, C, C, C, then the
// update's A, B, C.
int file_of_open(int n) { return n <= 3 ? n - 1 : n <= 5 ? 2 : n - 6; }

Expect expected(DosCall kind, int n, bool drive_arg) {
    switch (kind) {
    case DosCall::Open:
    case DosCall::Read: {
        int f = file_of_open(n);
        std::string what = kind == DosCall::Open ? "Cannot open file " : "Cannot read file ";
        return {1, what + path(f) + " ", n >= 6 ? before(f) : std::set<int>{}};
    }
    case DosCall::Seek: {
        if (n <= 5) return {1, "Cannot read file " + path(file_of_open(n)) + " ", {}};
        int m = n - 6, f = m / 2;
        if (m % 2 == 0) return {1, "Cannot read file " + path(f) + " ", before(f)};
        return {1, "Insufficient space to copy file " + path(f) + " ", before(f)};
    }
    case DosCall::Write:
        return {1, "Insufficient space to copy file " + path(n - 1) + " ", before(n - 1)};
    case DosCall::Close:
        return {0, std::nullopt, ALL};
    case DosCall::FindFirst:
    case DosCall::FindNext:
        return {1, "Cannot search directory C:\\DATA ", {}};
    case DosCall::Stat:
        if (drive_arg && n == 1) return {0, std::nullopt, ALL};
        return {1, "Directory \"C:\\DATA\" does not exist.", {}};
    case DosCall::GetCwd:
        return {1, "Cannot read the current directory ", {}};
    case DosCall::GetCurDir:
        return {1, "Directory \"C:\" does not exist.", {}};
    case DosCall::Alloc:
        if (n == 1) return {1, std::nullopt, {}};
        if (n == 2) return {0, std::nullopt, ALL};
        return {1, "Not enough memory to run TarnsetR", {}};
    default:
        return {-1, std::nullopt, {}};
    }
}

bool screen_blank(const pcemu::HeadlessPC& pc) {
    for (int row = 1; row <= 25; ++row)
        if (!fixtures::trimmed_row(pc, row).empty()) return false;
    return true;
}

struct Tally {
    Counts faulted{};
    int runs = 0;
};

void fail_walk(bool drive_arg, Tally& tally) {
    WalkSite ws;
    Profile p = profile(ws, drive_arg);
    for (int k = 0; k < NKINDS; ++k) {
        auto kind = static_cast<DosCall>(k);
        for (int n = 1; n <= p.total[k]; ++n) {
            SCOPED_TRACE(std::string(kind_name(k)) + " #" + std::to_string(n) + (drive_arg ? " (argument C:)" : ""));
            ws.reset();
            pcemu::HeadlessPC pc;
            pcemu::inject_fault(kind, n, FaultKind::Fail);
            pc.push_key(keys::ENTER);
            pc.push_keys(rel::form_keys());
            pc.push_key(keys::ESC);   // ends the "Cannot locate" screen; never read otherwise
            Expect e = expected(kind, n, drive_arg);
            EXPECT_EQ(ws.run(pc, drive_arg), e.exit);
            if (e.exit == 0) {
                EXPECT_TRUE(screen_blank(pc)) << "the normal exit leaves a cleared screen";
            }
            if (e.message) {
                if (e.message->empty()) {
                    EXPECT_EQ(fixtures::trimmed_row(pc, 2), "");
                } else {
                    EXPECT_EQ(pc.text(2, 2, static_cast<int>(e.message->size())), *e.message);
                }
                EXPECT_EQ(fixtures::trimmed_row(pc, 3), "  TarnsetR canceled");
            }
            for (int i = 0; i < 3; ++i) {
                Bytes want = e.updated.count(i) ? rel::updated(ws.original[i]) : ws.original[i];
                EXPECT_EQ(ws.now(i), want) << FILES[i];
            }
            ws.expect_rest_untouched();
            ++tally.faulted[k];
            ++tally.runs;
        }
    }
}

TEST(FaultWalk, EveryCallFailingOnceEndsAsTheProgramAnswersIt) {
    Tally t;
    fail_walk(false, t);
    fail_walk(true, t);
    std::string figures;
    for (int k = 0; k < NKINDS; ++k) figures += std::string(kind_name(k)) + "=" + std::to_string(t.faulted[k]) + " ";
    RecordProperty("faulted", figures);
    std::printf("[ figures  ] Fail walk: %d runs: %s\n", t.runs, figures.c_str());
    // Every kind of call was met and failed at least once.
    for (int k = 0; k < NKINDS; ++k) EXPECT_GT(t.faulted[k], 0) << kind_name(k);
}

// The machine of the run under way, for the checks made from its key script.
pcemu::HeadlessPC* g_pc = nullptr;

// The box's answer keys, placed where the program will ask for them: during
// the search (before the list's key), during the header reads (before the
// form's first key) or during the update (after F2).
std::vector<Key> retry_script(const Profile& p, int k, int n, bool& boxed) {
    auto answer = [&boxed] {
        std::vector<Key> ks{keys::act([&boxed] {
            // The answer is awaited in the box for drive C.
            boxed = g_pc->text(17, 12, 41) == " Drive C is not ready : E)xit or R)etry? ";
        })};
        ks.push_back(keys::chr('r'));
        ks.push_back(keys::ENTER);
        return ks;
    };
    std::vector<Key> script;
    auto add = [&](const std::vector<Key>& ks) { script.insert(script.end(), ks.begin(), ks.end()); };
    if (n <= p.at_list[k]) add(answer());
    script.push_back(keys::ENTER);
    if (n > p.at_list[k] && n <= p.at_form[k]) add(answer());
    add(rel::form_keys());
    if (n > p.at_form[k]) add(answer());
    return script;
}

void retry_walk(bool drive_arg, Tally& tally) {
    WalkSite ws;
    Profile p = profile(ws, drive_arg);
    for (int k = 0; k < NKINDS; ++k) {
        auto kind = static_cast<DosCall>(k);
        if (kind == DosCall::Alloc) continue;   // memory has no device
        for (int n = 1; n <= p.total[k]; ++n) {
            SCOPED_TRACE(std::string(kind_name(k)) + " #" + std::to_string(n) + (drive_arg ? " (argument C:)" : ""));
            ws.reset();
            pcemu::HeadlessPC pc;
            g_pc = &pc;
            bool boxed = false;
            pcemu::inject_fault(kind, n, FaultKind::DeviceError);
            pc.push_keys(retry_script(p, k, n, boxed));
            ASSERT_EQ(ws.run(pc, drive_arg), 0);
            g_pc = nullptr;
            EXPECT_TRUE(boxed) << "the box asked for the answer where expected";
            EXPECT_EQ(pc.keys_left(), 0u);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(ws.now(i), rel::updated(ws.original[i])) << FILES[i];
            // Each header written once; a write that met the error wrote nothing and was repeated.
            EXPECT_EQ(pcemu::call_count(DosCall::Write), 3 + (kind == DosCall::Write ? 1 : 0));
            ws.expect_rest_untouched();
            ++tally.faulted[k];
            ++tally.runs;
        }
    }
}

TEST(FaultWalk, EveryCallMeetingADeviceErrorIsRetriedAndTheRunCompletes) {
    Tally t;
    retry_walk(false, t);
    retry_walk(true, t);
    std::string figures;
    for (int k = 0; k < NKINDS; ++k) figures += std::string(kind_name(k)) + "=" + std::to_string(t.faulted[k]) + " ";
    std::printf("[ figures  ] Retry walk: %d runs: %s\n", t.runs, figures.c_str());
}

TEST(FaultWalk, EveryCallMeetingADeviceThatIsNotADiskCancels) {
    int runs = 0;
    for (bool drive_arg : {false, true}) {
        WalkSite ws;
        Profile p = profile(ws, drive_arg);
        for (int k = 0; k < NKINDS; ++k) {
            auto kind = static_cast<DosCall>(k);
            if (kind == DosCall::Alloc) continue;
            for (int n = 1; n <= p.total[k]; ++n) {
                SCOPED_TRACE(std::string(kind_name(k)) + " #" + std::to_string(n));
                ws.reset();
                pcemu::HeadlessPC pc;
                pcemu::inject_fault(kind, n, FaultKind::NotDisk);
                pc.push_key(keys::ENTER);
                pc.push_keys(rel::form_keys());
                ASSERT_EQ(ws.run(pc, drive_arg), 1);
                EXPECT_EQ(fixtures::trimmed_row(pc, 2), "  Device Error");
                // The files updated before the error form a prefix of the list; the
                // rest are untouched, none is half-written.
                bool prefix = true;
                for (int i = 0; i < 3; ++i) {
                    Bytes now = ws.now(i);
                    bool up = now == rel::updated(ws.original[i]);
                    EXPECT_TRUE(up || now == ws.original[i]) << FILES[i];
                    if (up && !prefix) {
                        ADD_FAILURE() << FILES[i] << " updated after an untouched file";
                    }
                    prefix = prefix && up;
                }
                ws.expect_rest_untouched();
                ++runs;
            }
        }
    }
    std::printf("[ figures  ] Not-a-disk walk: %d runs\n", runs);
}

// Each header reaches its file in one write call of the bytes that change:
// one write per file, nothing of a file written before its write starts,
// and a repeated write puts back the settings and not one byte more, so a
// change another program made elsewhere in the header meanwhile stays.
TEST(OneWrite, EachHeaderReachesItsFileInOneWriteOfTheBytesItChanges) {
    constexpr int N = 20;
    fixtures::Site site;
    site.dir("DATA");
    std::vector<Bytes> original;
    auto file = [&](int i) {
        char name[32];
        std::snprintf(name, sizeof name, "DATA/F%02d.SOM", i);
        return site.host(name);
    };
    for (int i = 0; i < N; ++i) {
        site.som(file(i).substr(site.root.size() + 1), 1 + i % 3, "E:\\SOME\\OLD\\PLACE\\", 300, static_cast<uint32_t>(i));
        original.push_back(fixtures::read_file(file(i)));
    }
    {
        pcemu::HeadlessPC pc;
        pc.push_key(keys::ENTER);
        pc.push_keys(rel::form_keys());
        long writes0 = pcemu::file_write_calls();
        ASSERT_EQ(site.run(pc, {}, "DATA"), 0);
        EXPECT_EQ(pcemu::call_count(DosCall::Write), N);
        EXPECT_EQ(pcemu::file_write_calls() - writes0, N) << "one write(2) per file";
        for (int i = 0; i < N; ++i) EXPECT_EQ(fixtures::read_file(file(i)), rel::updated(original[i]));
    }
    for (int k : {1, 7, N}) {
        SCOPED_TRACE(k);
        for (int i = 0; i < N; ++i) fixtures::write_file(file(i), original[i]);
        pcemu::HeadlessPC pc;
        pcemu::inject_fault(DosCall::Write, k, FaultKind::DeviceError);
        Bytes scrambled = original[k - 1];
        for (size_t b = 0; b < scrambled.size(); ++b)
            if (b < kit::som::TYPE_OFS || b >= kit::som::DIR_END) scrambled[b] = static_cast<uint8_t>(~scrambled[b]);
        pc.push_key(keys::ENTER);
        pc.push_keys(rel::form_keys());
        pc.push_key(keys::act([&] {
            // The box is up inside the k-th write: the files before it are
            // complete, it and the later ones untouched.
            for (int i = 0; i < N; ++i)
                EXPECT_EQ(fixtures::read_file(file(i)), i < k - 1 ? rel::updated(original[i]) : original[i]) << i;
            fixtures::write_file(file(k - 1), scrambled);
        }));
        pc.push_keys({keys::chr('r'), keys::ENTER});
        long writes0 = pcemu::file_write_calls();
        ASSERT_EQ(site.run(pc, {}, "DATA"), 0);
        EXPECT_EQ(pcemu::call_count(DosCall::Write), N + 1);
        EXPECT_EQ(pcemu::file_write_calls() - writes0, N) << "the write that met the error made no write(2)";
        EXPECT_EQ(fixtures::read_file(file(k - 1)), rel::updated(scrambled))
            << "the settings written, every other byte as the other program left it";
    }
}

}  // namespace
