// Test-only: the seam where a test makes DOS calls fail and counts them.
// The program never injects a fault; in its runs every call is counted and
// none is made to fail.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace pcemu {

// The kinds of DOS call a test can make fail, each with its name.
enum class DosCall {
    Open, Read, Write, Seek, Close, FindFirst, FindNext, Stat, GetCwd, GetCurDir, Alloc,
    Count_
};
constexpr std::array<const char*, static_cast<size_t>(DosCall::Count_)> DOS_CALL_NAMES = {
    "Open", "Read", "Write", "Seek", "Close", "FindFirst", "FindNext", "Stat", "GetCwd", "GetCurDir", "Alloc",
};
static_assert(DOS_CALL_NAMES.back() != nullptr, "a name for every kind of call");
constexpr const char* dos_call_name(DosCall call) {
    return call == DosCall::Count_ ? "" : DOS_CALL_NAMES[static_cast<size_t>(call)];
}

// How an injected fault fails the call.
enum class FaultKind {
    Fail,          // an ordinary failure of the call
    DeviceError,   // a device error on the drive of the call (the critical-error hook runs)
    NotDisk,       // a device error on a device that is not a disk
};

// Test hook: fail the nth call (1-based, counted from now) of the given kind, once.
// A repeated call after Retry counts as a new call.
void inject_fault(DosCall call, int nth, FaultKind kind = FaultKind::Fail);
void clear_faults();
// Test hook: calls of each kind made since the last clear_faults().
int call_count(DosCall call);

// For the DOS view: count one attempt at a call, and the fault injected
// for it, if any.
std::optional<FaultKind> count_attempt(DosCall call);

}  // namespace pcemu
