// The status display's texts in the program's English string table, as the
// decoding tests expect them and the string-table test pins them.
#pragma once

#include <map>
#include <string>

#include "resource.h"

inline const std::map<unsigned, std::wstring> kStatusDisplayTexts = {
    {IDS_STATUS_CAPTION, L"Printer status"},
    {IDS_STATUS_CAPTION_SUSPENDED, L"Printer status suspended"},
    {IDS_OPEN_STATUS, L"&Open Status >"},
    {IDS_CLOSE_STATUS, L"< Cl&ose Status"},
    {IDS_SENSOR_OK, L"OK"},
    {IDS_SENSOR_UNKNOWN, L"Unknown"},
    {IDS_SENSOR_STALLED, L"Stalled"},
    {IDS_SENSOR_EMPTY, L"Empty"},
    {IDS_SENSOR_CHECK_PAPER, L"Check paper"},
    {IDS_SENSOR_CLOSED, L"Closed"},
    {IDS_SENSOR_OPEN, L"Open"},
    {IDS_SENSOR_STOPPED, L"Stopped"},
    {IDS_SENSOR_MOVING, L"Moving"},
    {IDS_SENSOR_BLOCKED, L"Blocked"},
    {IDS_SENSOR_UNBLOCKED, L"Unblocked"},
    {IDS_SENSOR_PRESENT, L"Present"},
    {IDS_SENSOR_NOT_PRESENT, L"Not present"},
    {IDS_RIBBON_YELLOW, L"Yellow"},
    {IDS_RIBBON_MAGENTA, L"Magenta"},
    {IDS_RIBBON_CYAN, L"Cyan"},
    {IDS_RIBBON_LAMINATE, L"Laminate"},
    {IDS_MEDIA_START_OF_PLANE, L"Start of plane"},
    {IDS_MEDIA_END_OF_PLANE, L"End of plane"},
    {IDS_MEDIA_PARKED, L"Parked"},
    {IDS_MEDIA_EJECTED, L"Ejected"},
    {IDS_TEMP_NOT_AVAILABLE, L"n/a"},
    {IDS_SENSOR_ERROR, L"Error"},
    {IDS_CAM_HOME, L"Home/Loading"},
    {IDS_CAM_NOT_HOME, L"Not Home"},
    {1300, L"???"},
    {1301, L"YMCX 8x10 Glossy"},
    {1302, L"YMCX 8x10 Matte"},
    {1303, L"YMCX 8x12 Glossy"},
    {1304, L"YMCX 8x12 Matte"},
    {1400, L"???"},
    {1401, L"7 in"},
    {1402, L"8 in"},
    {1403, L"8.5 in"},
    {1404, L"210 mm"},
    {IDS_STATE_READY, L"Ready"},
    {IDS_STATE_INITIALIZING, L"Initializing"},
    {IDS_STATE_PRINTING, L"Printing"},
    {IDS_STATE_CANCELING, L"Canceling"},
    {IDS_STATE_OCP_IN_USE, L"OCP In Use"},
    {IDS_STATE_TEMP_OUT_OF_RANGE, L"Temp Out of Rng"},
    {IDS_STATE_ERROR, L"Error"},
    {IDS_STATE_STANDBY, L"Standby"},
};
