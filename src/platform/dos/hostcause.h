// What the DOS view tells about the host behind its answers: the cause of
// the last failed DOS call, and the entries a search left out.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pcemu {

// The host-side cause of the most recent DOS call that failed: the host
// path it was working on and the reason in words ("read-only: the owner has
// no write permission"), ready to show: a name in it is escaped already
// (printable.h), so it is not escaped again.  Cleared when a DOS call starts; empty when the
// last call succeeded or its failure has no host cause to tell.  The host
// path is empty where there is none (a drive with no host directory, a
// current directory that cannot be read).
struct HostFailure {
    std::string host_path;
    std::string reason;
};
const std::optional<HostFailure>& last_host_failure();
void note_host_failure(const std::string& host_path, const std::string& reason);

// Entries of a searched directory that match the pattern but were not
// returned, each with the reason (a symbolic link, not a regular file, a
// name DOS cannot show, ...), in the order met.
struct SkippedEntry {
    std::string host_path;
    std::string reason;
};
const std::vector<SkippedEntry>& skipped_entries();

}  // namespace pcemu
