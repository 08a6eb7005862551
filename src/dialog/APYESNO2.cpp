// The yes/no reader.
#include "dialog/APYESNO2.h"

#include <cstring>

#include "dialog/NEWCOM.h"
#include "platform/pc.h"
#include "screen/ISMONO.h"
#include "screen/SCRFILE1.h"
#include "screen/UTINKEY.h"

// Shows the question on the given row and echoes one typed character there, folded to upper case,
// until Enter is pressed on one that CHKRESP accepts.
int16_t APYESNO2(const char* question, int16_t row) {
    uint8_t answer = ' ';
    TEXTATTR(PROMPTATTR);
    CURSOR(1, row);
    con_write_string(question);
    con_write_string("? [Y/N] ");
    // The answer cell sits right behind "? [Y/N] ".
    int16_t col = static_cast<int16_t>(std::strlen(question) + 9);
    CURSOR(col, row);
    for (;;) {
        SCRNWRITE(answer, 1, col, row);
        int16_t key = KEYBOARD();
        if (key == ENTERKEY) {
            // CHKRESP gives -1 for the initial blank, so there is no default answer.
            int16_t r = CHKRESP(answer);
            if (r >= 0) return r;
        } else if (key >= 33 && key <= 126) {
            answer = static_cast<uint8_t>(key);
            if (answer >= 'a' && answer <= 'z') answer = static_cast<uint8_t>(answer - 'a' + 'A');
        }
    }
}
