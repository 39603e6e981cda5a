/*
 * Lists the coclasses the server can create, tying each CLSID, ProgID and description to a static
 * create function. The accessors give the table as a half-open range: objectMapEnd() points one
 * past the last entry and must not be dereferenced.
 */
#include "sdk/win/ObjectMap.h"

#include "TWPM380.h"
#include "sdk/win/LexantoBuilderCom.h"
#include "sdk/win/TallwindPrinterCom.h"
#include "sdk/win/TallwindQWPCom.h"
#include "sdk/win/Utilities.h"

namespace vrk::sdk {

namespace {

const ObjectMapEntry kObjectMap[] = {
    {{&CLSID_Printer, L"TWPM380.Printer", L"Printer Class"}, &CTallwindPrinter::create},
    {{&CLSID_QWP, L"TWPM380.QWP", L"QWP Class"}, &CTallwindQWP::create},
    {{&CLSID_LexantoBuilder, L"TWPM380.LexantoBuilder", L"LexantoBuilder Class"},
     &CTallwindLexantoJobBuilder::create},
    {{&CLSID_Utilities, L"TWPM380.Utilities", L"Utilities Class"}, &CUtilities::create},
};

}  // namespace

const ObjectMapEntry* objectMapBegin() {
    return std::begin(kObjectMap);
}
const ObjectMapEntry* objectMapEnd() {
    return std::end(kObjectMap);
}

}  // namespace vrk::sdk
