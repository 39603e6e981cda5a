// The program's one application object. The framework's entry point runs it.
#include "app/TallwindDiagTool.h"

CTallwindDiagToolApp theApp;
