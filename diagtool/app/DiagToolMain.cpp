// The program's one application object. The framework's entry point runs it.
#include "diagtool/TallwindDiagTool.h"

CTallwindDiagToolApp theApp;
