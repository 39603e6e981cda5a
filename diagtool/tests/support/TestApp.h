// The program's application object in a test program that runs the program's
// windows: each such test program defines it once, as the program itself does,
// and hands it to what it builds.
#pragma once

#include "app/TallwindDiagTool.h"

extern CTallwindDiagToolApp theApp;
