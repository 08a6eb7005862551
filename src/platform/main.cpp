// tarnsetr: the process entry.  Takes the platform's own options, answers
// --help and --version, opens the terminal and runs the program on it.
#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/dosview.h"
#include "platform/journal.h"
#include "platform/machine.h"
#include "platform/terminal.h"

namespace {

// Help that was asked for goes to stdout, while the refusals in main go to stderr. fputs adds no
// line break, so every line of the literal carries its own.
void usage() {
    std::fputs(
        "Usage: tarnsetr ['-b&w'] [DIRECTORY...] [--drive X:=DIR]...\n"
        "       tarnsetr -DX | '-DXb&w'   [--drive X:=DIR]...\n"
        "       tarnsetr --undo [JOURNAL]\n"
        "       tarnsetr --help | --version\n"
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
        "Platform options (taken out wherever they stand):\n"
        "  --drive X:=DIR  make drive X: the host directory DIR (repeatable);\n"
        "                  without it, C: is the host root /\n"
        "  --undo [JOURNAL] put back the settings a save replaced, from its undo\n"
        "                  journal (the newest in ~/.local/state/tarnsetr when none\n"
        "                  is named)\n"
        "  --help          show this help and exit\n"
        "  --version       show the version and exit\n"
        "\n"
        "Exit codes:\n"
        "  0 settings saved in every file listed\n"
        "  1 cancelled, no SOM file found, a bad argument or a file operation failed\n"
        "  2 aborted after a device error (Exit in the drive-not-ready box)\n"
        "\n"
        "Manual: man tarnsetr (the screens, the keys, the checks, what is written).\n",
        stdout);
}

}  // namespace

// Once run_program is reached, main does not return. The exit codes here cover only the earlier
// ways out: 1 for a refusal, 0 for --help and --version, and run_undo's own result for --undo.
int main(int argc, char** argv) {
    pcemu::PlatformOptions options;
    std::string error;
    // With "--drive D:=/srv SUB" the option and its value are taken out, and options.words keeps
    // only SUB. After a failure options may be half filled, so only error is used.
    if (!pcemu::parse_platform_options(argc, argv, options, error)) {
        std::fprintf(stderr, "tarnsetr: %s\n", error.c_str());
        return 1;
    }
    // The parser sets at most one of help and version, so the order of these two tests decides
    // nothing. Both come before undo: "--undo --help" only prints the help.
    if (options.help) {
        usage();
        return 0;
    }
    if (options.version) {
        std::printf("tarnsetr %s\n", TARNSETR_VERSION);
        return 0;
    }
    // --undo: no terminal, no search; the journal's files are put back.
    if (options.undo) return pcemu::run_undo(options.undo_journal);
    // The undo journal can be kept, or the run stops before the screen is touched.
    if (!pcemu::journal_prepare(error)) {
        std::fprintf(stderr, "tarnsetr: %s\n", error.c_str());
        return 1;
    }
    // Stays empty when getcwd fails, as it does for a path too long for buf; setup_dos_view then
    // gets the empty string.
    std::string cwd;
    {
        char buf[8192];
        if (getcwd(buf, sizeof buf)) cwd = buf;
    }
    pcemu::setup_dos_view(options, cwd);

    // A current directory DOS cannot name is refused before the terminal
    // is taken over.
    if (auto why = pcemu::current_directory_refusal()) {
        std::fprintf(stderr, "tarnsetr: %s\n", why->c_str());
        return 1;
    }

    // Colour is the starting value; what this variable holds after open_terminal is the adapter
    // the machine is reset for.
    pcemu::Adapter adapter = pcemu::Adapter::Colour;
    std::unique_ptr<pcemu::Frontend> fe = pcemu::open_terminal(adapter, error);
    if (!fe) {
        std::fprintf(stderr, "tarnsetr: %s\n", error.c_str());
        return 1;
    }
    // The machine gets a plain pointer and fe keeps ownership. Because run_program never returns,
    // fe is not destroyed at the end of main while the program still uses it.
    pcemu::attach(fe.get(), adapter);
    std::vector<std::string> words;
    // Order is kept, since these words become the program's arguments 1..n.
    for (const auto& w : options.words) words.push_back(pcemu::host_arg_to_dos(w));
    pcemu::run_program(words);
}
