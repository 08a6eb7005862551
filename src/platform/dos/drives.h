// The DOS view's drives as a front end sets them up: each drive a host
// directory, the current directory, and host paths turned into DOS paths.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/options.h"

namespace pcemu {

// Set up the drives and the current directory from the options and the
// host's current directory (empty: it cannot be read).  Drive C: is the host
// root unless --drive maps it elsewhere.
void setup_dos_view(const PlatformOptions& options, const std::string& host_cwd);

// The host directory of drive 0 (A:) to 25 (Z:); empty for a drive that
// does not exist.
std::string drive_directory(int drive);
// False when the host's current directory lies on no drive (or could not
// be read): relative paths then find nothing.
bool current_directory_on_drive();
// Why the current directory set up last cannot be used: a component of it
// below its drive is a name DOS cannot show (it would be taken apart, or
// could not be spelled, in every path built from it).  One line without a
// line break and with control bytes escaped, naming the host path; nothing
// when it can be used.  The process entry refuses to start on it.
std::optional<std::string> current_directory_refusal();

// An argument that contains "/" and does not begin with "-" is a host path:
// returns the DOS path of the same place, on the drive whose directory holds
// it most closely.  Anything else comes back as typed.  Needs the drives set
// up (setup_dos_view).  A host path with a component DOS cannot name (one
// holding a backslash would become several DOS components, and ".." among
// them could lead anywhere) has no DOS form: nullopt, with the reason in
// *why ("x\..\etc is a name DOS cannot show: ...").
std::optional<std::string> host_arg_to_dos(const std::string& arg, std::string* why = nullptr);

// The host directories a run with these program words (DOS paths, as
// host_arg_to_dos gives them) would search: each directory argument in
// order, then the current directory, as far as they can be found.  The
// program's switches (-b&w, -DX) name none.  Needs the drives set up.
std::vector<std::string> site_directories(const std::vector<std::string>& words);

}  // namespace pcemu
