// The DOS process: Ctrl-Break checking, a line on standard output, and the
// end, where every service lets go of what the process held.
#include <cstdlib>
#include <string>

#include "platform/dos/dosreset.h"
#include "platform/run/journal.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace pcemu {

void dos_process_end() {
    handles_end();
    journal_close();
    memory_end();
    held_end();
    search_end();
    call_engine_end();
}

}  // namespace pcemu

int dos_get_break() { return pcemu::frontend().interrupt_key() ? 1 : 0; }
void dos_set_break(int on) { pcemu::frontend().set_interrupt_key(on != 0); }

void dos_puts(const char* text) { pcemu::frontend().write_stdout(std::string(text) + "\n"); }

void dos_exit(int code) {
    // Everything written is flushed before the run reports how it ended.
    code = pcemu::journal_finish_run(code);
    pcemu::dos_process_end();
    pcemu::frontend().end(code, pcemu::video());
    std::abort();   // a front end's end() never comes back
}
