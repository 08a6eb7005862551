// DOS names: which host names can stand as one component of a DOS path.
#pragma once

#include <string>

namespace pcemu {

// A host name as one DOS name component: true with its code page 437 form,
// or false with the reason in words (it is not code page 437, or it holds a
// character DOS forbids in a name: \ / : * ? " < > |, codes 0-31 and 127).
// Such a name is not visible: never returned by a search, never matched.
// The code page 437 form is set whenever there is one, forbidden
// characters and all.
bool dos_name(const std::string& host, std::string& cp437, std::string* why = nullptr);
// Whether a code page 437 component holds no character DOS forbids in a name.
bool dos_component_ok(const std::string& cp437);

}  // namespace pcemu
