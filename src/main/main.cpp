// tarnsetr: the process entry.  Through boot, takes the platform's own options, answers
// --help and --version, and runs the program: on the terminal, or with the
// unattended front end when the settings are given on the command line or
// only a check is asked for.  The report hook then says on standard error
// how the run ended and on standard output what it did to the files.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "platform/boot.h"
#include "platform/cp437.h"
#include "platform/dos/dosfault.h"
#include "platform/dos/doscall.h"
#include "platform/dos/dosname.h"
#include "platform/dos/drives.h"
#include "platform/dos/hostcause.h"
#include "platform/run/journal.h"
#include "platform/run/journals.h"
#include "platform/run/ledger.h"
#include "platform/machine.h"
#include "platform/options.h"
#include "platform/run/printable.h"
#include "platform/run/report.h"
#include "platform/signals.h"
#include "platform/terminal/terminal.h"
#include "platform/frontends/unattended.h"
#include "platform/run/undo.h"

namespace {

void usage() {
    std::fputs(
        "Usage: tarnsetr [OPTION]... ['-b&w'] [DIRECTORY]...\n"
        "       tarnsetr [OPTION]... -DX | '-DXb&w'\n"
        "       tarnsetr [DIRECTORY]... --undo [--check] [--json] [JOURNAL]\n"
        "       tarnsetr [DIRECTORY]... --journals [--json]\n"
        "Record the network type and the network control directory in the header\n"
        "of every SOM file of a Velmora Runtime installation.\n"
        "\n"
        "The SOM files (*.som in any letter case) of each DIRECTORY, then of the\n"
        "current directory, are listed; a form shows the settings of the last one\n"
        "found, and F2 writes the settings into every file listed.\n"
        "\n"
        "Arguments:\n"
        "  DIRECTORY       a directory to search.  With a / in it, a host path\n"
        "                  (/srv/velmora/site1, site2/); otherwise a DOS path, taken\n"
        "                  as typed ('C:\\DATA', SUB, A:): quote backslashes\n"
        "  '-b&w'          black-and-white display (first argument only; quote it:\n"
        "                  the shell treats & specially)\n"
        "  -DX, '-DXb&w'   as the sole argument: search only the current directory\n"
        "                  (with b&w: in black and white)\n"
        "  other -WORDS    ignored\n"
        "\n"
        "Options (every word that begins with -- is one):\n"
        "  --drive X:=DIR  make drive X: the host directory DIR (repeatable);\n"
        "                  without it, C: is the host root /\n"
        "  --network-type=N   type N (1-9, the form's choice) into the type field\n"
        "  --control-dir=TEXT type TEXT into the directory field ('F:\\NET')\n"
        "                  either or both: no terminal is needed; the form's own\n"
        "                  checks decide, then the files are saved as with F2\n"
        "  --check         write nothing: with the two options above, report what a\n"
        "                  save would change; without them, each file's settings\n"
        "  --json          the report as one JSON document on standard output\n"
        "  --verbose       after a save on the form, a line for every file too\n"
        "  --undo [JOURNAL] put back the settings a save replaced, from its undo\n"
        "                  journal (the newest in ~/.local/state/tarnsetr when none\n"
        "                  is named); with --check only tell what it would put\n"
        "                  back, with --json the report as one JSON document\n"
        "                  journal; with none named, the newest save journal of\n"
        "                  this site (the DIRECTORY arguments given before --undo\n"
        "                  and the current directory) that was not undone yet\n"
        "  --journals      list the undo journals of this site, newest first (with\n"
        "                  --json as one JSON document); they are kept in\n"
        "                  $XDG_STATE_HOME/tarnsetr, else ~/.local/state/tarnsetr\n"
        "  --help          show this help and exit\n"
        "  --version       show the version and exit\n"
        "  --              end of the options: every word after it is an argument\n"
        "\n"
        "Exit codes:\n"
        "  0 settings saved in every file listed (a check: a save would succeed)\n"
        "  1 cancelled, no SOM file found, a bad argument or a file operation failed\n"
        "  2 aborted after a device error (Exit in the drive-not-ready box)\n"
        "\n"
        "Manual: man tarnsetr (the screens, the keys, the checks, what is written).\n",
        stdout);
}

void version() {
    std::printf(
        "tarnsetr %s\n"
        "Copyright (C) 2026 The TarnsetR authors.\n"
        "License MIT: <https://opensource.org/licenses/MIT>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n",
        TARNSETR_VERSION);
}

// How a run refused before the program starts answers: the line on
// standard error, and with --json the document on standard output.  The
// mode is known once the options are read.
struct Refusal {
    bool json = false;
    std::optional<pcemu::RunMode> mode;

    int operator()(const std::string& message) const {
        std::fprintf(stderr, "tarnsetr: %s\n", message.c_str());
        std::fflush(stderr);
        if (json) pcemu::report_refusal(mode, 1, message);
        return 1;
    }
};

pcemu::RunMode mode_of(const pcemu::PlatformOptions& options) {
    const bool setting = options.network_type || options.control_dir;
    return !options.unattended() ? pcemu::RunMode::Interactive
           : !options.check      ? pcemu::RunMode::Set
           : setting             ? pcemu::RunMode::Check
                                 : pcemu::RunMode::Audit;
}

// Why the current directory cannot be named, from getcwd's errno.
std::string unnamed_cwd(int e) {
    return "the current directory cannot be named: " +
           (e == ENAMETOOLONG ? "its path is longer than the system allows (" + pcemu::errno_text(e) + ")"
            : e == ENOENT     ? "it was removed (" + pcemu::errno_text(e) + ")"
                              : pcemu::errno_text(e));
}

// --journals, and --undo with no journal named: the site is the host
// directories the same words would search.
int site_command(const pcemu::PlatformOptions& options, const std::string& cwd, int cwd_errno,
                 const Refusal& refuse) {
    if (cwd.empty()) return refuse(unnamed_cwd(cwd_errno));
    pcemu::setup_dos_view(options, cwd);
    std::vector<std::string> words;
    for (const auto& w : options.words) {
        std::string why;
        auto dos = pcemu::host_arg_to_dos(w, &why);
        if (!dos) return refuse(pcemu::printable(w) + ": " + why);
        words.push_back(*dos);
    }
    const auto site = pcemu::site_directories(words);
    if (options.journals) return pcemu::run_journals(site, options.json);
    return pcemu::run_undo({"", site, options.check, options.json});
}

// A value for a field, as the keys that type it: code page 437 characters
// that are not editing keys.  Empty with a message when it cannot be typed.
bool typeable(const std::string& option, const std::string& value, std::string& cp437, std::string& error) {
    if (!pcemu::utf8_to_cp437(value, cp437)) {
        error = option + "='" + pcemu::printable(value) + "': a character the PC's code page 437 does not have";
        return false;
    }
    for (unsigned char c : cp437)
        if (c < 32 || c == 127) {
            error = option + "='" + pcemu::printable(value) + "': a control character cannot be typed";
            return false;
        }
    return true;
}

// Every directory searched is held open until the run ends (files are
// opened from it), so as many descriptors as the system allows: the usual
// soft limit of 1,024 would stop a run over more directories.
void raise_descriptor_limit() {
    if (rlimit nofile{}; getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur < nofile.rlim_max) {
        nofile.rlim_cur = nofile.rlim_max;
        setrlimit(RLIMIT_NOFILE, &nofile);
    }
}

// What the steps of a run share: the current directory (empty, with the
// errno, when it cannot be named), the keys to type and the report asked
// for, the front end, and how a refusal answers.
struct Run {
    std::string cwd;
    int cwd_errno = 0;
    pcemu::TypingPlan plan;
    pcemu::ReportOptions report;
    std::unique_ptr<pcemu::Frontend> fe;
    Refusal refuse;
};

// A path longer than PATH_MAX could not be opened by its name: such a
// directory is one that cannot be named, as a removed one.
void name_cwd(Run& run) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) run.cwd = buf;
    else run.cwd_errno = errno == ERANGE ? ENAMETOOLONG : errno;
}

// The settings given as options, as the keys that type them; a value that
// cannot be typed refuses the run.
std::optional<int> plan_typing(Run& run, const pcemu::PlatformOptions& options) {
    const std::string help_hint = std::string("\n") + pcemu::TRY_HELP;
    std::string error;
    if (options.network_type) {
        std::string keys;
        if (!typeable(pcemu::NETWORK_TYPE_OPTION, *options.network_type, keys, error))
            return run.refuse(error + help_hint);
        run.plan.network_type = keys;
    }
    if (options.control_dir) {
        std::string keys;
        if (!typeable(pcemu::CONTROL_DIR_OPTION, *options.control_dir, keys, error))
            return run.refuse(error + help_hint);
        run.plan.control_dir = keys;
    }
    return std::nullopt;
}

// Once the options are read: the commands that end the run before the
// program starts (--help, --version, --undo, --journals), else the keys to
// type.
std::optional<int> options_taken(Run& run, const pcemu::PlatformOptions& options) {
    run.refuse.mode = mode_of(options);
    if (options.help) {
        usage();
        return 0;
    }
    if (options.version) {
        version();
        return 0;
    }
    // --undo: no terminal, no search; the journal's files are put back.
    if (options.undo && !options.undo_journal.empty())
        return pcemu::run_undo({options.undo_journal, {}, options.check, options.json});
    if (options.undo || options.journals) return site_command(options, run.cwd, run.cwd_errno, run.refuse);
    return plan_typing(run, options);
}

// The front end the program runs on, with the report and the journal
// made ready; null with the reason when the run stops here.
pcemu::Frontend* front_end(Run& run, const pcemu::PlatformOptions& options, pcemu::Adapter& adapter,
                           std::string& error) {
    // The program always searches the current directory: one that cannot
    // be named stops the run here, with the reason.
    if (run.cwd.empty()) {
        error = unnamed_cwd(run.cwd_errno);
        return nullptr;
    }
    pcemu::ReportOptions& report = run.report;
    report.json = options.json;
    report.verbose = options.verbose;
    report.network_type = options.network_type;
    report.control_dir = options.control_dir;
    report.mode = mode_of(options);

    // Check mode writes nothing and keeps no journal; otherwise the undo
    // journal can be kept, or the run stops before the screen is touched.
    pcemu::set_check_mode(options.check, report.mode == pcemu::RunMode::Audit);
    if (!pcemu::journal_prepare(error)) return nullptr;
    // The report names the journal.
    pcemu::set_journal_announced_by_report(true);

    if (options.unattended()) {
        run.plan.audit = report.mode == pcemu::RunMode::Audit;
        run.fe = std::make_unique<pcemu::UnattendedPC>(run.plan);
    } else {
        run.fe = pcemu::open_terminal(adapter, error);
        if (!run.fe) return nullptr;
        run.fe = pcemu::watched(std::move(run.fe));
    }
    pcemu::start_report(report);
    return run.fe.get();
}

}  // namespace

int main(int argc, char** argv) {
    pcemu::prepare_signals();   // signals: SIGXFSZ ignored, no update begun
    raise_descriptor_limit();
    Run run;
    name_cwd(run);
    run.refuse.json = pcemu::json_requested(argc, argv);

    pcemu::BootSteps steps;
    steps.refuse = [&](const std::string& message) { run.refuse(message); };
    steps.options_taken = [&](const pcemu::PlatformOptions& options) { return options_taken(run, options); };
    steps.front_end = [&](const pcemu::PlatformOptions& options, pcemu::Adapter& adapter, std::string& error) {
        return front_end(run, options, adapter, error);
    };
    return pcemu::boot(std::vector<std::string>(argv + 1, argv + argc), run.cwd, steps);
}
