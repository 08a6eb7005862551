// Test-only: injected faults and call counts (dosfault.h).
#include "platform/dos/dosfault.h"

#include <vector>

namespace pcemu {
namespace {

struct Fault {
    DosCall call;
    int at;   // the count of calls of its kind at which it strikes
    FaultKind kind;
};

struct Seam {
    std::array<int, static_cast<size_t>(DosCall::Count_)> counts{};
    std::vector<Fault> faults;
};

Seam& seam() {
    static Seam s;
    return s;
}

}  // namespace

void inject_fault(DosCall call, int nth, FaultKind kind) {
    if (call == DosCall::Count_ || nth < 1) return;
    // The count is stored as an absolute one: with 3 calls already counted, nth = 2 strikes at the
    // 5th.
    seam().faults.push_back(Fault{call, seam().counts[static_cast<size_t>(call)] + nth, kind});
}

void clear_faults() {
    seam().faults.clear();
    seam().counts.fill(0);
}

int call_count(DosCall call) {
    if (call == DosCall::Count_) return 0;
    return seam().counts[static_cast<size_t>(call)];
}

std::optional<FaultKind> count_attempt(DosCall call) {
    Seam& s = seam();
    // Counted before the search, so the first attempt after clear_faults() is number 1.
    const int n = ++s.counts[static_cast<size_t>(call)];
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
        if (it->call == call && it->at == n) {
            FaultKind k = it->kind;
            // The kind is copied first because erase invalidates the iterator, and the loop is
            // left at once. Of two faults set for the same count, only the one injected first
            // strikes, since the count has then moved past the other.
            s.faults.erase(it);
            return k;
        }
    }
    return std::nullopt;
}

}  // namespace pcemu
