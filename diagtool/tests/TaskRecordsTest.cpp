/*
 * Checks the default values, copying and Reset of PrintJobRecord, above all who owns the image, a
 * SAFEARRAY held in a variant. The helpers build such an array and look inside it, and
 * ExpectDefaults gives a new record and a reset one the same list of values to meet. It leaves
 * imagePlanes out, because the image may be locked when Reset runs.
 */
#include <gtest/gtest.h>

#include "task/TaskRecords.h"

namespace {

// The access call locks the array while the bytes are copied in. It has to be released before the
// return, since a locked array cannot be destroyed.
vrk::Variant BytesVariant(std::initializer_list<uint8_t> bytes) {
    vrk::Variant v;
    V_VT(&v) = VT_ARRAY | VT_UI1;
    V_ARRAY(&v) = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    uint8_t* data = nullptr;
    SafeArrayAccessData(V_ARRAY(&v), reinterpret_cast<void**>(&data));
    std::copy(bytes.begin(), bytes.end(), data);
    SafeArrayUnaccessData(V_ARRAY(&v));
    return v;
}

SAFEARRAY* ArrayOf(const vrk::Variant& v) {
    return V_ARRAY(v.get());
}

uint8_t FirstByte(const vrk::Variant& v) {
    uint8_t value = 0;
    LONG index = 0;
    SafeArrayGetElement(ArrayOf(v), &index, &value);
    return value;
}

void ExpectDefaults(const PrintJobRecord& record) {
    EXPECT_EQ(record.index, -1);
    EXPECT_EQ(record.jobId, -1);
    EXPECT_TRUE(record.fileName.IsEmpty());
    EXPECT_EQ(record.pageWidth, 2464);
    EXPECT_EQ(record.pageHeight, 3024);
    EXPECT_EQ(record.copies, 1);
    EXPECT_EQ(record.sharpening, 18);
    EXPECT_EQ(record.lamination, 0xFFFF);
    EXPECT_EQ(record.useCutList, 0);
    EXPECT_TRUE(record.cutList.empty());
    EXPECT_EQ(record.jobStatus, 16);
    EXPECT_EQ(record.collateCopy, 1);
    EXPECT_TRUE(record.annotation.IsEmpty());
}

}  // namespace

TEST(PrintJobRecordTest, StartsWithItsDefaults) {
    PrintJobRecord record;
    ExpectDefaults(record);
    EXPECT_EQ(record.imagePlanes.vt(), VT_EMPTY);
}

TEST(PrintJobRecordTest, CopiesOwnTheirImage) {
    PrintJobRecord source;
    source.fileName = L"photo.jpg";
    source.cutList = {100, 200};
    source.jobId = 7;
    source.collateCopy = 3;
    source.annotation = L"Printer SN: 42";
    source.imagePlanes = BytesVariant({1, 2, 3});

    PrintJobRecord copy(source);
    EXPECT_EQ(std::wstring(copy.fileName), L"photo.jpg");
    EXPECT_EQ(copy.cutList, source.cutList);
    EXPECT_EQ(copy.jobId, 7);
    EXPECT_EQ(copy.collateCopy, 3);
    EXPECT_EQ(std::wstring(copy.annotation), L"Printer SN: 42");
    ASSERT_EQ(copy.imagePlanes.vt(), VT_ARRAY | VT_UI1);
    // Equal pointers would mean two records freeing one array.
    EXPECT_NE(ArrayOf(copy.imagePlanes), ArrayOf(source.imagePlanes));

    // Resetting the copy first, and further down the source, shows from both sides that neither
    // record's image depends on the other.
    copy.Reset();
    ASSERT_EQ(source.imagePlanes.vt(), VT_ARRAY | VT_UI1);
    EXPECT_EQ(FirstByte(source.imagePlanes), 1);

    PrintJobRecord assigned;
    assigned = source;
    source.Reset();
    EXPECT_EQ(FirstByte(assigned.imagePlanes), 1);
    EXPECT_EQ(assigned.cutList.size(), 2u);
}

TEST(PrintJobRecordTest, ResetWithALockedImageStillRestoresEveryOtherField) {
    PrintJobRecord record;
    record.imagePlanes = BytesVariant({9});
    record.jobId = 12;
    record.copies = 4;
    record.fileName = L"x.tif";
    record.cutList = {1};
    // The lock makes freeing the array fail with DISP_E_ARRAYISLOCKED. Reset must not stop there
    // and leave old values, such as job id 12, in place.
    ASSERT_EQ(SafeArrayLock(ArrayOf(record.imagePlanes)), S_OK);

    record.Reset();
    ExpectDefaults(record);

    // Released last, so that the array can be freed again.
    SafeArrayUnlock(ArrayOf(record.imagePlanes));
}
