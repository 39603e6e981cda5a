// Resource ids of the diagnostic program. The string ids are fixed: a language
// resource library replaces the texts under the same numbers.
#pragma once

#define IDS_OFFSET_CUTTER_OUT_OF_RANGE 2512
#define IDS_OFFSET_PAGE_OUT_OF_RANGE 2513
#define IDS_ERROR_FORMAT 5000
#define IDS_COMMUNICATION_LOST 5008
#define IDS_TIMEOUT 5012
#define IDS_CLEAR_HISTORY_FAILED 5013
#define IDS_LOGGING_LOCATIONS_NOT_ACCESSIBLE 5018
#define IDS_CLICK_REFRESH 5021
#define IDS_UNKNOWN_ERROR_NO_CODE 5022
#define IDS_UNDEFINED_ERROR_CODE 5023
#define IDS_IGNORING_NONFATAL_ERROR 5103
#define IDS_CLEAR_HISTORY_SUCCEEDED 5700
#define IDS_SERIAL_NUMBER_CHANGED 5702
#define IDS_LOGGING_ENABLED 6004
#define IDS_LOGGING_OFF 6005
#define IDS_PRINTER_ERROR_CODE 7000
// 7001 to 7135: one text per SDK error code, in the order of the SDK's error enum.
#define IDS_PRINTER_ERROR_FIRST 7001
#define IDS_PRINTER_ERROR_LAST 7135
