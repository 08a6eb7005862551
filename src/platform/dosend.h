// The end of a DOS process, service by service: what each one lets go of.
#pragma once

namespace pcemu {

void handles_end();   // every handle closed
void memory_end();    // every block still allocated released

}  // namespace pcemu
