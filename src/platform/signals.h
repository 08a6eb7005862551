// What the process does with the signals it can be sent, from one table:
// which of them end it (and how the terminal is put back first), which are
// ignored, and the update, during which a signal that would end the process
// is held until the update has finished.
//
// A request to end is a signal from outside whose default action ends the
// process (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, ... and the real-time
// signals); a crash signal is a fault of the process itself (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP).
#pragma once

#include <string>

#include <termios.h>

namespace pcemu {

// "SIGTERM", "SIGRTMIN+3", or "signal 99".
std::string signal_name(int sig);

// At the start of every run, whatever shows it: SIGXFSZ is ignored, and no
// update has begun and no signal is noted.
void prepare_signals();

// A front end is about to take the terminal over: the handlers go in (so
// that a terminal library installs none of its own).  `quit_now` ends the
// process from a safe point of the program (the full hand-back, then the
// signal's default action); it is called when a noted signal is found
// pending as the update begins.  A signal ignored when the process started
// stays ignored.  `terminal`: a front end shows the terminal, so a resize
// and Ctrl-Z (SIGTSTP) are handled too; without one they keep their default
// actions.  False with a message when the handlers cannot be set up.
bool catch_signals(void (*quit_now)(int sig), bool terminal, std::string& error);
// The terminal is taken over.  `restore` are the bytes that give the screen
// back (plain attributes, the cursor on, the alternate screen left), written
// to `screen_fd` (the terminal the screen is drawn on, by default standard
// output), and `modes` the terminal's modes as found, set on standard input:
// what a handler does when the process must end before a safe point.
void terminal_taken(const std::string& restore, const termios& modes, int screen_fd = 1);
// The terminal has been handed back: a handler has nothing left to restore,
// and a request to end outside the update now ends the process at once.
void terminal_released();
// Every action as it was before catch_signals (SIGXFSZ stays ignored).
void release_signals();

// The read end of the pipe written whenever a signal is noted: a key wait
// that polls it wakes up.  -1 before catch_signals.
int signal_wake_fd();
void drain_signal_wake();

// A request to end noted outside the update and not yet acted on (0: none).
int pending_quit();
// A SIGWINCH or SIGTSTP noted since the last call.
bool take_resize();
bool take_suspend();
// Stop the process as SIGTSTP would, and catch SIGTSTP again once continued.
void suspend_process();
// End the process with the signal's default action, so that its wait status
// tells the truth.  Called only from a safe point of the program (never from
// a handler), it first runs the hook set by set_signal_end, once.
[[noreturn]] void end_by_signal(int sig);
// What end_by_signal does first (the report of a --json run); null: nothing.
void set_signal_end(void (*hook)(int sig));

// The update begins: called before each write to a SOM file (only the
// first counts).  From here until the process ends, the first request to
// end is held and the program runs on to its normal end; a second one stops
// the update at the next file.  One noted just before is acted on now,
// before anything is written.
void begin_update();
bool update_begun();
// Test hook: the first request to end during the update (0: none).
int held_signal();
bool stop_requested();   // a second one arrived: no further file is to be started
// The lines for standard error after the update: the held signal, and how
// many files were written when a second one stopped it.  Empty when no
// signal arrived during the update.
std::string update_signal_report();

}  // namespace pcemu
