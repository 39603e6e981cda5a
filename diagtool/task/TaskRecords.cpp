#include "task/TaskRecords.h"

PrintJobRecord::PrintJobRecord() {
    Reset();
}

void PrintJobRecord::Reset() {
    index = -1;
    jobId = -1;
    fileName.Empty();
    sourceId = 0;
    pageWidth = 2464;
    pageHeight = 3024;
    imageWidth = 0;
    imageHeight = 0;
    offsetX = 0;
    offsetY = 0;
    copies = 1;
    copyPrinting = 0;
    collateCopy = 1;
    rotation = 0;
    sharpening = 18;
    markingMedia = 0;
    paperType = 0;
    mirroring = 0;
    lamination = static_cast<uint16_t>(VARIANT_TRUE);
    useCutList = 0;
    cutList.clear();
    jobStatus = kJobStatusNone;
    printingProgress = 0;
    annotation.Empty();
    // A locked array cannot be cleared; the record then keeps it, and every
    // other field is still back at its default.
    imagePlanes.clear();
}
