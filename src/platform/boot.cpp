// Starting the program and handing it its command line.
#include "platform/boot.h"

#include "driver/TARNSET.h"   // MAIN, the program's entry, which run_program starts
#include "platform/cp437.h"
#include "platform/dos/dosfault.h"
#include "platform/dos/dosname.h"
#include "platform/dos/drives.h"
#include "platform/dos/hostcause.h"
#include "platform/options.h"
#include "platform/run/printable.h"

namespace pcemu {

namespace {

// The drives as the message about a current directory on none of them
// names them: "drive C: is /srv/site", one for each drive there is.
std::string drives_text() {
    std::string out;
    for (int i = 0; i < NDRIVES; ++i) {
        std::string dir = drive_directory(i);
        if (dir.empty()) continue;
        if (!out.empty()) out += ", ";
        out += std::string("drive ") + static_cast<char>('A' + i) + ": is " + printable(dir);
    }
    return out;
}

}  // namespace

void run_program(const std::vector<std::string>& words) {
    // The words live until the process ends, as DOS keeps the command line.
    static std::vector<std::string> store;
    static std::vector<char*> argv;
    store.clear();
    argv.clear();
    store.push_back("TARNSETR.EXE");
    store.insert(store.end(), words.begin(), words.end());
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    MAIN(static_cast<int>(store.size()), argv.data());
}

int boot(const std::vector<std::string>& args, const std::string& cwd, const BootSteps& steps) {
    std::vector<std::string> argv_store{"tarnsetr"};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_store) argv.push_back(s.data());
    argv.push_back(nullptr);
    PlatformOptions options;
    std::string error;
    if (!parse_platform_options(static_cast<int>(argv_store.size()), argv.data(), options, error)) {
        steps.refuse(error + "\n" + TRY_HELP);
        return 1;
    }
    if (steps.options_taken)
        if (auto code = steps.options_taken(options)) return *code;

    setup_dos_view(options, cwd);
    // A current directory DOS cannot name, or one on no drive, is refused
    // before the terminal is taken over.
    if (auto why = current_directory_refusal()) {
        steps.refuse(*why);
        return 1;
    }
    if (steps.refuse_off_drive && !cwd.empty() && !current_directory_on_drive()) {
        steps.refuse("the current directory " + printable(cwd) + " is on no drive; " + drives_text() +
                     " (change to a directory inside it, or map another drive with --drive)");
        return 1;
    }

    std::vector<std::string> words;
    for (const auto& w : options.words) {
        std::string why;
        auto dos = host_arg_to_dos(w, &why);
        if (!dos) {
            // Refused before the terminal is taken over, like a bad option.
            steps.refuse(printable(w) + ": " + why);
            return 1;
        }
        words.push_back(*dos);
    }

    Adapter adapter = Adapter::Colour;
    Frontend* fe = steps.front_end(options, adapter, error);
    if (!fe) {
        steps.refuse(error);
        return 1;
    }
    if (!steps.attached) attach(fe, adapter);
    run_program(words);
}

}  // namespace pcemu
