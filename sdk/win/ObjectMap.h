// The server's coclasses in map order, with their registration data and the
// function that creates an object (none yet for a coclass whose class is still to
// come; DllGetClassObject then answers CLASS_E_CLASSNOTAVAILABLE).
#pragma once

#include <windows.h>

#include "platform/atl/ServerExports.h"

namespace vrk::sdk {

using ObjectMapEntry = atl::ServerCoclass;

const ObjectMapEntry* objectMapBegin();
const ObjectMapEntry* objectMapEnd();

}  // namespace vrk::sdk
