// The screens the program waits for a key on, told apart by the texts they
// show: the list, the empty list, the form, the exit question and the
// device-error box.  The report and the unattended front end both read the
// screen this way.
#pragma once

#include <string>

#include "platform/machine.h"

namespace pcemu {

enum class Wait { None, List, NoFile, Form, Confirm, DeviceBox, Other };

// The kind of screen shown; for the device-error box, drive is its drive
// letter.
Wait waiting_on(const Video& v, char& drive);

// The characters of len cells from column col of row row (both from 1),
// as the screen holds them (code page 437); cut at the right edge.
std::string cells(const Video& v, int col, int row, int len);

}  // namespace pcemu
