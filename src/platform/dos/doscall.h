// The call engine of the DOS view: how one attempt at a call ends, which
// host errors are device errors, and run_call, which makes every DOS call,
// hands device errors to the critical-error handler and acts on its answer.
#pragma once

#include <string>

#include "platform/dos/doserror.h"
#include "platform/dos/dosfault.h"

namespace pcemu {

// How one attempt at a call ended.
struct Outcome {
    enum Kind { Ok, Fail, Device } kind = Ok;
    unsigned ax = 0;     // of a device error: the drive, and DOS_CE_NOT_DISK
    unsigned code = 0;   // of a device error: DOS_CE_*
    int err = 0;         // the host's errno of a failure, when it came from one
};

Outcome ok();
Outcome fail();
Outcome device(int drive, unsigned code);

// Errors that mean the medium or the device behind a path is absent or
// broken, rather than that the path or the request is wrong.
bool is_device_errno(int e);
// A host error as an outcome: a device error on the drive with the code,
// or an ordinary failure that keeps the errno.
Outcome from_errno(int e, int drive, unsigned code);
// A host error in words, as a host cause tells it: the system's text in
// lower case ("no such file or directory", "permission denied").
std::string errno_text(int e);
// Note the host cause of a failure from errno and turn it into an outcome.
Outcome host_errno(const std::string& path, int e, int drive, unsigned code);

// The steps of run_call, for its template below.
void forget_host_failure();
Outcome injected(FaultKind kind, int drive);
// A device error goes to the critical-error handler: true when it answers
// Retry.  Abort ends the process with code 2; without a handler (or from
// inside it) the call fails.
bool retry_after(const Outcome& device_error);

// Make one DOS call: each attempt is counted (and may meet an injected
// fault); a device error goes to the critical-error handler, whose Retry
// makes a fresh attempt.  True when the call succeeded.
template <class Attempt>
bool run_call(DosCall call, int drive, Attempt&& attempt) {
    for (;;) {
        std::optional<FaultKind> fault = count_attempt(call);
        forget_host_failure();
        Outcome o = fault ? injected(*fault, drive) : attempt();
        if (o.kind == Outcome::Ok) return true;
        if (o.kind == Outcome::Fail || !retry_after(o)) return false;
    }
}

}  // namespace pcemu
