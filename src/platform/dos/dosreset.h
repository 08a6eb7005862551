// What each DOS service lets go of when the drives are set up anew and when
// a process ends.
#pragma once

namespace pcemu {

// A new set-up of the drives: the held directories and the entries the
// search left out are forgotten (the identities of the directories
// searched stay until the process ends).
void held_setup_reset();
void search_setup_reset();

// The end of a process.
void handles_end();      // every handle closed
void memory_end();       // every block still allocated released
void held_end();         // every held directory closed, every identity forgotten
void search_end();       // the transfer area back to the default one
void call_engine_end();  // the critical-error handler forgotten

}  // namespace pcemu
