// Resource ids of the tab frame, the Identification page and the serial-number
// dialog.
#pragma once

// Page templates and the serial-number dialog.
#define IDD_HISTORY_TAB 130
#define IDD_IDENTIFICATION_TAB 131
#define IDD_TESTS_TAB 132
#define IDD_ADJUSTMENTS_TAB 133
#define IDD_PRINTING_TAB 134
#define IDD_UPDATE_FIRMWARE_TAB 135
#define IDD_SERIAL_NUMBER 136

// Tab captions.
#define IDS_TAB_HISTORY 2200
#define IDS_TAB_IDENTIFICATION 2300
#define IDS_TAB_TESTS 2400
#define IDS_TAB_ADJUSTMENTS 2500
#define IDS_TAB_PRINTING 2600
#define IDS_TAB_UPDATE_FIRMWARE 2700

// Report lines shared by every section.
#define IDS_REPORT_FIELD_FORMAT 2105
#define IDS_REPORT_RULE 2111
#define IDS_REPORT_IDENTIFICATION 2117

// Texts of the pages and the serial-number dialog.
#define IDS_NO_PRINTER_SELECTED 5009
#define IDS_CONFIRM_SERIAL_CAPTION 3100
#define IDS_EDIT_SERIAL_CAPTION 3101
#define IDS_SERIAL_LABEL 3102
#define IDS_CONFIRM_SERIAL_PROMPT 3103
#define IDS_EDIT_SERIAL_PROMPT 3104
#define IDS_SERIAL_BLANK 3105
#define IDS_SERIAL_TOO_LONG 3106
#define IDS_SERIAL_INVALID_CHARACTER 3107

// Controls of the Identification page.
#define IDC_ID_PRINTER_SN_LABEL 1100
#define IDC_ID_HEAD_SN_LABEL 1101
#define IDC_ID_FEE_LABEL 1102
#define IDC_ID_DSP_LABEL 1103
#define IDC_ID_ENGINE_LABEL 1104
#define IDC_ID_SYSTEM_INTERFACE_LABEL 1105
#define IDC_ID_HEAD_LOAD_LABEL 1106
#define IDC_ID_RESET_CONTROLLER_LABEL 1229
#define IDC_ID_PRINTER_SN 1108
#define IDC_ID_HEAD_SN 1109
#define IDC_ID_FEE 1110
#define IDC_ID_DSP 1111
#define IDC_ID_ENGINE 1112
#define IDC_ID_SYSTEM_INTERFACE 1113
#define IDC_ID_HEAD_LOAD 1114
#define IDC_ID_RESET_CONTROLLER 1197
#define IDC_ID_EDIT_SERIAL 1116

// Controls of the serial-number dialog.
#define IDC_SN_YES 1116
#define IDC_SN_NO 1050
#define IDC_SN_OK 1117
#define IDC_SN_CANCEL 1118
#define IDC_SN_ICON 1119
#define IDC_SN_EDIT 1120
#define IDC_SN_LABEL 1121
#define IDC_SN_PROMPT 1122

// The History page's service-mode button, which the tab control shows and hides.
#define IDC_SERVICE_CLEAR_HISTORY 1041
