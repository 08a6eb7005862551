// Handing the command line to the program.
#include <string>
#include <vector>

#include "platform/machine.h"

namespace pcemu {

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

}  // namespace pcemu
