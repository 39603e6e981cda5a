// Resource ids of the print queue dialog and the Printing page.
#pragma once

#define IDD_PRINT_QUEUE 150

// Controls of the print queue dialog.
#define IDC_PQ_BUTTON 1212
#define IDC_PQ_HEADING 1213
#define IDC_PQ_FILE 1214
#define IDC_PQ_COPIES 1215
#define IDC_PQ_STATUS 1216

// Texts of the print queue dialog.
#define IDS_PQ_CANCEL 3300
#define IDS_PQ_DONE 3301
#define IDS_PQ_PRINTING_WAIT 3302
#define IDS_PQ_CANCELING_WAIT 3303
#define IDS_PQ_PRINTING_COPY 3304
#define IDS_PQ_COMPLETED_COPY 3305
#define IDS_PQ_FAILED_AT_COPY 3306
#define IDS_PQ_CANCELED_AT_COPY 3307
#define IDS_PQ_ANNOTATION 3308
#define IDS_FILE_CANNOT_BE_OPENED 5017
