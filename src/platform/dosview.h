// The DOS view of the Linux file system as a front end sees it, all in one
// include: the options, the drives, the host causes of failures, code page
// 437 and DOS names, and the test seam.  A file that needs only one of them
// includes that header alone.
#pragma once

#include "platform/cp437.h"
#include "platform/dosfault.h"
#include "platform/dosname.h"
#include "platform/drives.h"
#include "platform/hostcause.h"
#include "platform/options.h"
