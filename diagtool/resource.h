// Resource ids of the diagnostic program. The string ids are fixed: a language
// resource library replaces the texts under the same numbers.
#pragma once

#define IDS_ERROR_FORMAT 5000
#define IDS_UNKNOWN_ERROR_NO_CODE 5022
#define IDS_UNDEFINED_ERROR_CODE 5023
#define IDS_PRINTER_ERROR_CODE 7000
// 7001 to 7135: one text per SDK error code, in the order of the SDK's error enum.
#define IDS_PRINTER_ERROR_FIRST 7001
#define IDS_PRINTER_ERROR_LAST 7135
