// Resource ids of the framework tests' own dialogs, strings and accelerators.
#pragma once

#define IDD_TEST_MAIN 200
#define IDD_TEST_OUTER 201
#define IDD_TEST_INNER 202
#define IDD_TEST_CHILD 203
#define IDD_TEST_COLOURS 204
#define IDD_TEST_VALUES 205
#define IDD_TEST_OWNER_DRAW 206
#define IDD_TEST_LIST_AND_BUTTON 207

#define IDC_TEST_EDIT 1001
#define IDC_TEST_TEXT 1002
#define IDC_TEST_NUMBER 1003
#define IDC_TEST_UNSIGNED 1004
#define IDC_TEST_SHORT 1005
#define IDC_TEST_PLAIN_STATIC 1006
#define IDC_TEST_COLOURED_STATIC 1007
#define IDC_TEST_BUTTON 1008
#define IDC_TEST_CHECK 1009
#define IDC_TEST_LIST 1010

// The program's accelerator table: Ctrl+Alt+S gives command 0x800A.
#define IDR_TEST_ACCELERATORS 182
#define ID_TEST_SERVICE_MODE 0x800A

#define IDS_TEST_PROMPT 300
