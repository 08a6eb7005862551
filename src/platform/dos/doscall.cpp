/*
 * Turns the result of one attempt at a DOS call, whether a host errno or an injected fault, into
 * an Outcome, and decides whether a device error earns another attempt. One static Engine holds
 * the handler, the flag that it is running and the last host failure. run_call clears that failure
 * before each attempt, so a cause noted by an earlier attempt does not outlive a retry. Only
 * outcomes of kind Device reach retry_after.
 */
#include "platform/dos/doscall.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/dos/dospath.h"
#include "platform/dos/dosreset.h"
#include "platform/dos/hostcause.h"
#include "platform/pc.h"

namespace pcemu {
namespace {

struct Engine {
    CRITHANDLER handler = nullptr;
    bool in_handler = false;
    std::optional<HostFailure> failure;
};

Engine& engine() {
    static Engine e;
    return e;
}

struct HandlerGuard {
    HandlerGuard() { engine().in_handler = true; }
    ~HandlerGuard() { engine().in_handler = false; }
    HandlerGuard(const HandlerGuard&) = delete;
    HandlerGuard& operator=(const HandlerGuard&) = delete;
};

}  // namespace

Outcome ok() { return {}; }
Outcome fail() { return {Outcome::Fail, 0, 0}; }
Outcome device(int drive, unsigned code) {
    // The mask keeps the drive within the low byte, clear of the flag in bit 15.
    return {Outcome::Device, static_cast<unsigned>(drive) & 0xFF, code};
}

// A network share adds its connection: a FUSE file system whose server went
// away fails the calls under way with ECONNABORTED and later ones with
// ENOTCONN.
bool is_device_errno(int e) {
    switch (e) {
    case ECONNABORTED:
    case ECONNRESET:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EIO:
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
    case ESTALE:
    case EHOSTDOWN:
    case ETIMEDOUT:
    case ENOTCONN:
        return true;
    default:
        return false;
    }
}

Outcome from_errno(int e, int drive, unsigned code) {
    if (is_device_errno(e)) return device(drive, code);
    Outcome o = fail();
    o.err = e;
    return o;
}

std::string errno_text(int e) { return ascii_folded(std::strerror(e)); }

Outcome host_errno(const std::string& path, int e, int drive, unsigned code) {
    note_host_failure(path, errno_text(e));
    return from_errno(e, drive, code);
}

void forget_host_failure() { engine().failure.reset(); }

Outcome injected(FaultKind kind, int drive) {
    switch (kind) {
    case FaultKind::DeviceError:
        return device(drive, DOS_CE_NOT_READY);
    case FaultKind::NotDisk: {
        Outcome o = device(drive, DOS_CE_GENERAL);
        // Added to the drive already in the low byte: drive 2 gives 0x8002.
        o.ax |= DOS_CE_NOT_DISK;
        return o;
    }
    case FaultKind::Fail:
        break;
    }
    return fail();
}

bool retry_after(const Outcome& o) {
    Engine& e = engine();
    // A device error met by a call the handler itself makes fails that call instead of entering
    // the handler again.
    if (!e.handler || e.in_handler) return false;
    int answer;
    {
        // The guard's block ends before the answer is acted on, so in_handler is already clear
        // when dos_exit is called.
        HandlerGuard guard;
        answer = e.handler(o.code, o.ax, nullptr);
    }
    if (answer == DOS_CE_RETRY) return true;
    if (answer == DOS_CE_ABORT) dos_exit(2);   // Exit: the process ends as DOS ends it, code 2
    // Ignore, like any answer other than Retry and Abort, makes the call fail.
    return false;
}

void call_engine_end() {
    engine().handler = nullptr;
    engine().in_handler = false;
}

const std::optional<HostFailure>& last_host_failure() { return engine().failure; }

void note_host_failure(const std::string& host_path, const std::string& reason) {
    engine().failure = HostFailure{host_path, reason};
}

}  // namespace pcemu

void dos_set_crit_handler(CRITHANDLER handler) { pcemu::engine().handler = handler; }
