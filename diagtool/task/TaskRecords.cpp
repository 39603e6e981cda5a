#include "task/TaskRecords.h"

PrintJobRecord::PrintJobRecord() {
    VariantInit(&imagePlanes);
    Reset();
}

PrintJobRecord::PrintJobRecord(const PrintJobRecord& other) {
    VariantInit(&imagePlanes);
    Reset();
    *this = other;
}

PrintJobRecord::~PrintJobRecord() {
    VariantClear(&imagePlanes);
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
    VariantClear(&imagePlanes);
}

PrintJobRecord& PrintJobRecord::operator=(const PrintJobRecord& other) {
    if (this == &other) return *this;
    // Copy the image first, so a failure leaves this record as it was.
    VARIANT planes;
    VariantInit(&planes);
    if (const HRESULT hr = VariantCopy(&planes, const_cast<VARIANT*>(&other.imagePlanes));
        FAILED(hr))
        throw ComError(hr);
    if (const HRESULT hr = VariantClear(&imagePlanes); FAILED(hr)) {
        VariantClear(&planes);
        throw ComError(hr);
    }
    imagePlanes = planes;

    index = other.index;
    jobId = other.jobId;
    fileName = other.fileName;
    sourceId = other.sourceId;
    pageWidth = other.pageWidth;
    pageHeight = other.pageHeight;
    imageWidth = other.imageWidth;
    imageHeight = other.imageHeight;
    offsetX = other.offsetX;
    offsetY = other.offsetY;
    copies = other.copies;
    copyPrinting = other.copyPrinting;
    collateCopy = other.collateCopy;
    rotation = other.rotation;
    sharpening = other.sharpening;
    markingMedia = other.markingMedia;
    paperType = other.paperType;
    mirroring = other.mirroring;
    lamination = other.lamination;
    useCutList = other.useCutList;
    cutList = other.cutList;
    jobStatus = other.jobStatus;
    printingProgress = other.printingProgress;
    annotation = other.annotation;
    return *this;
}
