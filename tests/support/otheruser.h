// Runs of the program as another user (nobody) from a test run as root:
// what such a run needs from the build tree, copied to a place that user
// can reach, since the build tree may be out of its reach (a clone in a
// 0700 home directory).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/fixtures.h"

namespace fixtures {

constexpr uid_t NOBODY = 65534;

// A directory of mode 0755 whose every parent others may search, holding a
// copy of the program and of the leak suppressions its sanitized build
// reads at exit; removed with everything in it when the object goes.
class ForNobody {
public:
    ForNobody();
    ForNobody(const ForNobody&) = delete;
    ForNobody& operator=(const ForNobody&) = delete;
    // "" when ready, else why not (to skip on).
    const std::string& why_not() const { return why_not_; }
    // The words before the program's own arguments that run the copy as
    // nobody with no groups, with the environment given set.
    std::vector<std::string> argv(const std::vector<std::string>& env = {}) const;

private:
    TempDir dir_;
    std::string binary_, suppressions_, why_not_;
};

}  // namespace fixtures
