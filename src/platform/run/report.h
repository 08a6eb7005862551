// What a run tells once it is over: one line on standard error for every
// way out that is not a save, and the report of the files (text lines or
// one JSON document) on standard output.  Both are written by the hook that
// runs after the front end has handed the terminal back (set_after_end),
// from what the run left: the screen, the ledger of files, the host cause
// of the last failed call and the entries the search passed over.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/hostcause.h"
#include "platform/machine.h"
#include "platform/frontends/screens.h"
#include "platform/run/printable.h"

namespace pcemu {

// What a run does, as its JSON document's "mode" names it: a run on the
// form, a save or a check of settings given on the command line, an audit
// (--check alone), an undo or its check, the listing of journals.
enum class RunMode { Interactive, Set, Check, Audit, Undo, UndoCheck, Journals };

struct ReportOptions {
    RunMode mode = RunMode::Interactive;
    bool json = false;
    bool verbose = false;
    // The values given for the form's two fields, to name them in a message.
    std::optional<std::string> network_type;
    std::optional<std::string> control_dir;
};

// Set up the report for this run and install the hook that writes it.
void start_report(const ReportOptions& options);

// A run refused before the program started (a command line that cannot
// be read, a bad --drive, a value that cannot be typed, no place for the
// undo journal, an unusable current directory, no terminal), when --json
// was asked: the document of a run that looked at no file, with "refused"
// true, the status and the message's first line.  mode is none when the
// command line could not be read.  The standard-error line is the caller's.
void report_refusal(std::optional<RunMode> mode, int status, const std::string& message);

// The head every JSON document begins with: the opening brace and the
// members "mode" (null when mode is none), "status", "message" (null when
// empty) and "refused", each on a line of its own and followed by a comma.
std::string json_document_head(std::optional<RunMode> mode, int status, const std::string& message, bool refused);

// A setting in a JSON document: {"choice", "label", "code", "control_dir"},
// the form's choice (null for an empty type field) and its label as the
// report's words name them (settingtext.h); dir in code page 437.
std::string setting_json(int code, const std::string& cp437_dir);

// The hook itself: writes the standard-error line and the report for a run
// that ended with this code; returns the code.
int report_after_end(int code);

// The JSON report of tarnsetr --undo, in the shape of a save's: mode
// "undo" ("undo-check": what an undo would restore, nothing written), the files it looked at
// from the ledger (before: as found; after: with the old settings put
// back), the files it skipped and why, the journal it undid ("undoes") and
// its own journal, null when it kept none.  Returns the errno of a write
// that failed, or 0.
int undo_json_report(bool check, int status, const std::string& message, const std::vector<SkippedEntry>& skipped,
                     const std::string& undoes, const std::string& own_journal);

// Test hook: where the report's lines go: by default straight to the process's standard
// output (fd 1) and error (fd 2); a test may catch them instead.
using ReportSink = void (*)(int fd, const std::string& text);
void set_report_sink(ReportSink sink);

// ------------------------------------------------- what the run showed

// Called whenever the program waits for a key, with the screen it shows:
// the report remembers what kind of screen the run last waited on (the
// empty list, the device-error box and its drive, ...), and returns it.
Wait note_key_wait(const Video& video);

// A run ended by its front end rather than by the program (a field the
// form refused, a screen no answer is known for): the line for standard
// error, without "tarnsetr: ".
void note_run_failure(const std::string& message);

// A front end that passes everything to another and tells note_key_wait
// what the screen showed at each key wait.
std::unique_ptr<Frontend> watched(std::unique_ptr<Frontend> inner);

// ------------------------------------------------------------ helpers

// Text from the screen, code page 437, as the screen shows it (dos_text)
// with blanks and empty cells trimmed at both ends.
std::string screen_text(const std::string& cp437);

}  // namespace pcemu
