// SOMSRCH: the search for SOM files and the list screen that shows them.
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "driver/TARNSET.h"
#include "screen/ISMONO.h"
#include "screen/SCRFILE1.h"
#include "screen/SCRFILE2.h"

char** SOMFILES = nullptr;
int32_t SOM_CNT = 0;
int16_t SOMCOL = 3;
int16_t SOMROW = 7;

namespace {

// Slots in SOMFILES, index 0 included (it is never used).
int32_t SOMCAP = 0;

// The found paths folded to lower case, next to the table, so a duplicate is
// found without a scan of every path collected so far.
std::unordered_set<std::string>& folded_paths() {
    static std::unordered_set<std::string> index;
    return index;
}

// Paths compare equal ignoring the case of the letters A-Z, and only then.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string folded(const std::string& path) {
    std::string f(path);
    for (char& c : f) c = fold(c);
    return f;
}

[[noreturn]] void out_of_memory() { MYCANCEL("Not enough memory to run TarnsetR"); }

// Make room for one more path in SOMFILES.
void grow_table() {
    if (SOM_CNT < SOMCAP) return;
    int32_t cap = SOMCAP < 50 ? 50 : SOMCAP * 2;
    auto** table = static_cast<char**>(dos_alloc(static_cast<size_t>(cap) * sizeof(char*)));
    if (!table) out_of_memory();
    for (int32_t i = 0; i < SOMCAP; ++i) table[i] = SOMFILES[i];
    for (int32_t i = SOMCAP; i < cap; ++i) table[i] = nullptr;
    if (SOMFILES) dos_free(SOMFILES);
    SOMFILES = table;
    SOMCAP = cap;
}

// The list shows paths that fit its line; a longer one is shown with its
// middle left out, so it does not run over the lines below it.
constexpr size_t LISTWIDTH = 78;

std::string list_line(const char* path) {
    std::string p(path);
    if (p.size() <= LISTWIDTH) return p;
    const size_t head = 20, tail = LISTWIDTH - head - 3;
    return p.substr(0, head) + "..." + p.substr(p.size() - tail);
}

// Adds one found path, unless it is already collected.
void collect(std::string& path) {
    ++SOM_CNT;
    NORMNAME(path);
    std::string key = folded(path);
    auto& index = folded_paths();
    if (index.count(key)) {
        --SOM_CNT;
        return;
    }
    char* copy = static_cast<char*>(dos_alloc(path.size() + 2));
    if (!copy) out_of_memory();
    std::memcpy(copy, path.c_str(), path.size() + 1);
    grow_table();
    SOMFILES[SOM_CNT] = copy;
    try {
        index.insert(std::move(key));
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    SHOWSOMNAME(copy);
}

}  // namespace

void SRCHINIT() {
    SOMFILES = nullptr;   // the blocks went back to DOS when the last run ended
    SOMCAP = 0;
    SOM_CNT = 0;
    SOMCOL = 3;
    SOMROW = 7;
    folded_paths().clear();
}

void SOMLISTSCRN() {
    static const char* const TITLE[] = {" The following is a listing of SOM files to be updated. ", ""};
    GOTOCURSE = 0;
    MAINBCKRND(1, 1, 80, 24);
    SETBCKRND(3, 2, 78, 5);
    SETBOX(3, 2, 78, 5, 2);
    SETTEXT(TITLE, 4, 3);
    SETMSGLINE();
    GOTOCURSE = 1;
    DISPLAYSCREEN();
    SOMCOL = 3;
    SOMROW = 7;
}

void SHOWSOMNAME(const char* text) {
    if (SOMROW > 23) return;
    TEXTATTR(PROMPTATTR);
    CURSOR(SOMCOL, SOMROW);
    ++SOMROW;
    con_write_string(list_line(text).c_str());
}

void SRCH_DIR(const std::string& arg) {
    if (!arg.empty() && arg[0] == '-') return;

    std::string d = arg;
    unsigned mode = 0;
    if (!(dos_stat(d.c_str(), mode) == 0 && (mode & DOS_S_IFDIR))) {
        bool accepted = false;
        if (d.size() == 2 && d[1] == ':') {
            // X: is the current directory of drive X.
            char letter = d[0];
            int drive = (letter >= 'a' && letter <= 'z') ? letter - 'a' + 1
                        : (letter >= 'A' && letter <= 'Z') ? letter - 'A' + 1
                                                           : 0;
            std::string cur;
            if (drive == 0 || !dos_getcurdir(drive, cur))
                MYCANCEL(("Directory \"" + arg + "\" does not exist.").c_str());
            d = d + "\\" + cur;
            accepted = true;
        }
        if (d.size() <= 3) {
            size_t bs = d.rfind('\\');
            if (bs == std::string::npos) {
                accepted = false;
            } else {
                d.resize(bs);
                accepted = true;
            }
        }
        if (!accepted) MYCANCEL(("Directory \"" + arg + "\" does not exist.").c_str());
    }

    if (d.size() == 3 && d[2] == '\\') d.resize(2);
    std::string pattern = d + "\\*.som";
    FINDBLOCK block;
    int r = dos_findfirst(pattern.c_str(), 0, &block);
    for (; r == 0; r = dos_findnext(&block)) {
        std::string path = d + "\\" + block.name;
        collect(path);
    }
    // A directory that could not be read to its end is not a directory
    // without SOM files: its files would silently miss the update.
    if (r != DOS_ENMFILE && r != DOS_ENOFILE && r != DOS_ENOPATH) {
        std::string shown = d.empty() ? std::string(1, CURDRIVE) + ":\\" : d;
        if (shown.size() == 2 && shown[1] == ':') shown += "\\";
        MYCANCEL(("Cannot search directory " + shown + " ").c_str());
    }
}

void NORMNAME(std::string& p) {
    if (!p.empty() && p[0] == '\\') {
        p = std::string(1, CURDRIVE) + ":" + p;
    } else if (p.size() < 2 || p[1] != ':') {
        if (!CWDBUF.empty() && CWDBUF.back() == '\\') p = CWDBUF + p;
        else p = CWDBUF + "\\" + p;
    }
}

int LCASECMP(const char* a, const char* b) {
    for (; *a && fold(*a) == fold(*b); ++a, ++b) {
    }
    return static_cast<unsigned char>(fold(*a)) - static_cast<unsigned char>(fold(*b));
}
