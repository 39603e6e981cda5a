// Reads the server's type library back the way clients see it and checks it
// against the published interface: slots, dispatch ids, invoke kinds, help
// strings, coclasses and the 19 enumerations.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "SdkTestSupport.h"

namespace vrk::sdk::test {
namespace {

using vrk::Bstr;
using vrk::ComPtr;

// Short names keep the tables below readable. A property that can be read and written takes two
// rows, G and then P, with the same dispatch id.
constexpr INVOKEKIND M = INVOKE_FUNC, G = INVOKE_PROPERTYGET, P = INVOKE_PROPERTYPUT;

// One row stands for one vtable function, not for one name.
struct Member {
    const wchar_t* name;
    MEMBERID id;
    INVOKEKIND kind;
};

// The expected shape of one dual interface. The members are those it adds itself; inherited ones
// are covered by firstSlot and by the row of the base.
struct Interface {
    const wchar_t* name;
    const IID* iid;
    const wchar_t* base;
    const wchar_t* help;
    // Number of vtable slots taken by the bases. IUnknown has 3 and IDispatch adds 4, hence 7;
    // IPrinterBase adds 33 functions, so interfaces derived from it start at 40.
    int firstSlot;
    std::vector<Member> members;  // in slot order
};

// Row order is vtable order and must not be sorted by dispatch id: CalSlot has id 43 but closes
// IPrinterBase, and IsOpen has id 44 but is second in IPrinter. IPrinter shares one id space with
// its base, so its ids 24 to 42 and 44 avoid the base's 1 to 23 and 43. ILexantoBuilder adds no
// member, hence its empty list.
const std::vector<Interface>& interfaces() {
    static const std::vector<Interface> table = {
        {L"IPrinterBase",
         &IID_IPrinterBase,
         L"IDispatch",
         L"IPrinterBase Interface",
         7,
         {{L"PrintCopies", 1, G},
          {L"PrintCopies", 1, P},
          {L"Lamguard", 2, G},
          {L"Lamguard", 2, P},
          {L"Sharpening", 3, G},
          {L"Sharpening", 3, P},
          {L"Rotation", 4, G},
          {L"Rotation", 4, P},
          {L"Mirroring", 5, G},
          {L"Mirroring", 5, P},
          {L"PixelFormat", 6, G},
          {L"PixelFormat", 6, P},
          {L"MarkingMedia", 7, G},
          {L"MarkingMedia", 7, P},
          {L"PaperType", 8, G},
          {L"PaperType", 8, P},
          {L"Open", 9, M},
          {L"Close", 10, M},
          {L"BeginJob", 11, M},
          {L"SetImageSizePixels", 12, M},
          {L"SetImageOffsetPixels", 13, M},
          {L"BeginPage", 14, M},
          {L"SendBand", 15, M},
          {L"SendBandInterleaved", 16, M},
          {L"SendImageFile", 17, M},
          {L"SendImageBuffer", 18, M},
          {L"EndPage", 19, M},
          {L"EndJob", 20, M},
          {L"SetCalTable", 21, M},
          {L"SetCutList", 22, M},
          {L"GetCutList", 23, M},
          {L"CalSlot", 43, G},
          {L"CalSlot", 43, P}}},
        {L"IPrinter",
         &IID_IPrinter,
         L"IPrinterBase",
         L"IPrinter Interface",
         40,
         {{L"QWPInterface", 24, G},       {L"IsOpen", 44, G},
          {L"SendLexantoFile", 25, M},    {L"EnumeratePrinters", 26, M},
          {L"GetCalTable", 27, M},        {L"CancelJob", 28, M},
          {L"GetPrinterStatus", 29, M},   {L"GetMediaStatus", 30, M},
          {L"GetJobStatus", 31, M},       {L"GetJobQueueStatus", 32, M},
          {L"GetSensorStatus", 33, M},    {L"GetErrorHistory", 34, M},
          {L"GetPrinterVersions", 35, M}, {L"Reset", 36, M},
          {L"UpdateFirmware", 37, M},     {L"SetEMailOptions", 38, M},
          {L"GetEMailOptions", 39, M},    {L"TestEMail", 40, M},
          {L"SetLoggingOptions", 41, M},  {L"GetLoggingOptions", 42, M}}},
        {L"ILexantoBuilder",
         &IID_ILexantoBuilder,
         L"IPrinterBase",
         L"ILexantoBuilder Interface",
         40,
         {}},
        {L"IQWP",
         &IID_IQWP,
         L"IDispatch",
         L"IQWP Interface",
         7,
         {{L"OpenJob", 1, M},
          {L"CloseJob", 2, M},
          {L"GetInputBufferSize", 3, M},
          {L"WriteData", 4, M},
          {L"CancelJob", 5, M},
          {L"TestPrint", 6, M},
          {L"ReadProductID", 7, M},
          {L"ReadStatus", 8, M},
          {L"ReadErrorHistory", 9, M},
          {L"Clear", 10, M},
          {L"ReadEventLog", 11, M},
          {L"ResetDevice", 12, M},
          {L"ResyncProtocol", 13, M},
          {L"DiagSet", 14, M},
          {L"DiagGet", 15, M},
          {L"SendCommand", 16, M}}},
        {L"IUtilities",
         &IID_IUtilities,
         L"IDispatch",
         L"IUtilities Interface",
         7,
         {{L"VariantArrayToIntArray", 1, M},
          {L"VariantArrayToByteArray", 2, M},
          {L"VariantArrayToLongArray", 3, M},
          {L"IntArrayToVariantArray", 4, M},
          {L"ByteArrayToVariantArray", 5, M},
          {L"LongArrayToVariantArray", 6, M}}},
    };
    return table;
}

// The GUID is kept as text in the form StringFromGUID2 writes, with braces and capital letters,
// because the test compares strings.
struct EnumInfo {
    const wchar_t* name;
    const wchar_t* guid;
    const wchar_t* help;
    UINT members;
};

// Adding or removing an enumeration changes this table and also the type count that
// LibraryAttributes expects. A new enumerator changes the member count in its row.
const EnumInfo kEnums[] = {
    {L"PrinterStatusEnum", L"{15BC0759-D989-452B-B4DE-B35F545A6BDD}", L"PrinterStatusEnum", 8},
    {L"JobStatusEnum", L"{9DBFF16C-8443-4CB1-8075-71DAA63C0C55}", L"JobStatusEnum", 5},
    {L"PrintingProgressEnum", L"{32DC3279-E95B-4E3A-A2CB-E8229BED2830}", L"PrintingProgressEnum",
     7},
    {L"ProdIDEnum", L"{05476170-699E-46BA-9121-96A609F00015}", L"ProdIDEnum", 2},
    {L"VersionIndexEnum", L"{ACCBD45F-DAFF-4C50-911C-20EB2ED338CC}", L"Version index", 5},
    {L"ItemCodeEnum", L"{24258A73-4A51-454C-8025-216D0B7FC869}", L"DiagSet and DiagGet Item Codes",
     33},
    {L"TWPM380ErrorEnum", L"{300689E2-5DB6-4F7D-B783-A4C82E6C3B9F}",
     L"HRESULT mappings to printer errors.", 135},
    {L"RotationEnum", L"{1EEE760D-2703-40CA-8739-DCC2E59AC445}", L"Rotation Enum", 2},
    {L"PixelFormatEnum", L"{3923ABA2-9FC0-4360-9F94-2A640DF696F2}", L"PixelFormat Enum", 4},
    {L"MarkingMediaEnum", L"{65167B7B-05CC-45BF-B6C1-F7D1B5D6CC21}", L"Marking Media Enum", 5},
    {L"PaperTypeEnum", L"{9DF193CD-2CC1-47E0-9C10-46C3F41ED483}", L"Paper Type Enum", 5},
    {L"JobTypeEnum", L"{2E585527-7900-4BC1-9B04-01F4D40F5CD5}", L"JobTypeEnum", 2},
    {L"CalibrationSlotEnum", L"{797CB049-321F-482F-8B51-0890A929D51D}", L"Calibration Slot Enum",
     5},
    {L"CancelTypeEnum", L"{B2DAE1F3-57E6-4F75-9361-D55C279B5D50}", L"CancelTypeEnum", 3},
    {L"ProductIDTypeEnum", L"{9A76574B-6BE5-4566-9B0F-A277E3F42002}", L"ProductIDTypeEnum", 2},
    {L"ReadStatusTypeEnum", L"{199C0C36-EEB4-44A7-98DB-7CA0FE4CF3F8}", L"ReadStatusTypeEnum", 7},
    {L"ErrorHistoryTypeEnum", L"{4C294E8B-333B-42D4-96BF-63AC2696C274}", L"ErrorHistoryTypeEnum",
     3},
    {L"ClearEnum", L"{5052E468-8674-43CF-9DF8-F51B32CB3B70}", L"ClearEnum", 3},
    {L"ResetDeviceTypeEnum", L"{92279CD1-C00D-405D-89C7-12F7E82D4975}", L"ResetDeviceTypeEnum", 1},
};

// The value is signed, so error codes come out negative: 0x80040105 is held as -2147221243.
// Expected values need the same cast to LONG.
struct EnumMember {
    LONG value;
    std::wstring help;
};

// Opens the type library afresh for each test and offers lookups by type name. The tests go
// through the type description interfaces and create no object of the server.
class TypeLibrary : public testing::Test {
  protected:
    void SetUp() override {
        // REGKIND_NONE loads the library without registering it, so reading it leaves the registry
        // alone. A failure here keeps the test body from running with a null library.
        ASSERT_EQ(LoadTypeLibEx(dllPath().c_str(), REGKIND_NONE, lib.put()), S_OK);
    }

    // Searches the types one by one, comparing names exactly, case included. An unknown name gives
    // an empty pointer, so callers check the result before using it.
    ComPtr<ITypeInfo> infoOf(const wchar_t* name) {
        for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
            Bstr found;
            // Called on the library with an index, GetDocumentation describes the type at that
            // index; the outputs not needed are passed as null.
            lib->GetDocumentation(static_cast<INT>(i), found.put(), nullptr, nullptr, nullptr);
            if (found.str() == name) {
                ComPtr<ITypeInfo> info;
                lib->GetTypeInfo(i, info.put());
                return info;
            }
        }
        return {};
    }

    // Collects the constants of one enumeration, keyed and therefore ordered by name, not by
    // declaration. An unknown enumeration gives an empty map, on which a later lookup of a member
    // ends at end().
    std::map<std::wstring, EnumMember> enumMembers(const wchar_t* name) {
        std::map<std::wstring, EnumMember> out;
        ComPtr<ITypeInfo> info = infoOf(name);
        if (!info) return out;
        TYPEATTR* attr = nullptr;
        // The attribute block belongs to the type info and goes back through ReleaseTypeAttr of
        // the same object. The loop needs its cVars, so it is released after the loop.
        info->GetTypeAttr(&attr);
        for (UINT i = 0; i < attr->cVars; ++i) {
            VARDESC* var = nullptr;
            info->GetVarDesc(i, &var);
            Bstr member, help;
            info->GetDocumentation(var->memid, member.put(), help.put(), nullptr, nullptr);
            // Enumerators are constants, whose value sits behind lpvarValue. The type is checked
            // because V_I4 reads the union without looking at the tag.
            EXPECT_EQ(V_VT(var->lpvarValue), VT_I4) << member.str();
            // Value and texts are copied into the map before ReleaseVarDesc frees the description
            // they are read through.
            out[member.str()] = {V_I4(var->lpvarValue), help.str()};
            info->ReleaseVarDesc(var);
        }
        info->ReleaseTypeAttr(attr);
        return out;
    }

    ComPtr<ITypeLib> lib;
};

TEST_F(TypeLibrary, LibraryAttributes) {
    TLIBATTR* attr = nullptr;
    // The library attributes have a release call of their own, ReleaseTLibAttr, which also has to
    // come from the object that gave them.
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_TWPM380Lib));
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(attr);
    Bstr name, help;
    // Index -1 asks for the documentation of the library itself instead of one of its types.
    lib->GetDocumentation(-1, name.put(), help.put(), nullptr, nullptr);
    EXPECT_EQ(name.str(), L"TWPM380Lib");
    EXPECT_EQ(help.str(), L"TWPM380 1.0 Type Library");
    // Four coclasses, five interfaces and 19 enumerations make 28. A dual interface counts once,
    // although it can be viewed as a dispatch half and a vtable half.
    EXPECT_EQ(lib->GetTypeInfoCount(), 4u + 5u + 19u);
}

// Starts at the dispatch half of each interface, checks its flags and help string, then crosses to
// the vtable half for slots, base and functions. The split matters: the vtable half lists just the
// interface's own functions and names its direct base.
TEST_F(TypeLibrary, InterfacesHaveTheirSlotsIdsAndKinds) {
    for (const auto& expected : interfaces()) {
        // Adds the interface name to each failure message in this pass, since the checks below are
        // the same for all rows.
        SCOPED_TRACE(expected.name);
        ComPtr<ITypeInfo> dispatch;
        // For a dual interface the lookup by GUID yields the dispatch half, which is why
        // TKIND_DISPATCH is expected next.
        ASSERT_EQ(lib->GetTypeInfoOfGuid(*expected.iid, dispatch.put()), S_OK);
        TYPEATTR* attr = nullptr;
        dispatch->GetTypeAttr(&attr);
        EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
        EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
        EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FNONEXTENSIBLE);
        dispatch->ReleaseTypeAttr(attr);
        Bstr help;
        dispatch->GetDocumentation(MEMBERID_NIL, nullptr, help.put(), nullptr, nullptr);
        EXPECT_EQ(help.str(), expected.help);

        // Clients bind to the vtable part.
        HREFTYPE vtableRef = 0;
        // Index -1 is the special value that leads from the dispatch half of a dual interface to
        // its vtable half. The handle it gives is resolved by the GetRefTypeInfo of the same type
        // info.
        ASSERT_EQ(dispatch->GetRefTypeOfImplType(-1, &vtableRef), S_OK);
        ComPtr<ITypeInfo> vtable;
        ASSERT_EQ(dispatch->GetRefTypeInfo(vtableRef, vtable.put()), S_OK);
        vtable->GetTypeAttr(&attr);
        EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
        EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
        // Both numbers are copied out because the attribute block is gone after ReleaseTypeAttr.
        const UINT funcs = attr->cFuncs;
        // cbSizeVft is in bytes, so dividing by the pointer size makes the table hold for 32-bit
        // and 64-bit builds alike. IUtilities has 7 + 6 slots, which is 104 bytes in a 64-bit
        // process, and 104 / 8 = 13.
        const UINT slots = attr->cbSizeVft / sizeof(void*);
        vtable->ReleaseTypeAttr(attr);
        EXPECT_EQ(funcs, expected.members.size());
        // The vtable size includes inherited slots while cFuncs does not: IPrinter has 20
        // functions of its own but 40 + 20 = 60 slots.
        EXPECT_EQ(slots, expected.firstSlot + expected.members.size());
        HREFTYPE baseRef = 0;
        // On the vtable half, index 0 is the interface it derives from.
        ASSERT_EQ(vtable->GetRefTypeOfImplType(0, &baseRef), S_OK);
        ComPtr<ITypeInfo> base;
        ASSERT_EQ(vtable->GetRefTypeInfo(baseRef, base.put()), S_OK);
        Bstr baseName;
        base->GetDocumentation(MEMBERID_NIL, baseName.put(), nullptr, nullptr, nullptr);
        EXPECT_EQ(baseName.str(), expected.base);

        // The count check above lets the test go on after a mismatch, so the loop is bounded by
        // both counts and stays inside the table.
        for (UINT i = 0; i < funcs && i < expected.members.size(); ++i) {
            const Member& member = expected.members[i];
            FUNCDESC* func = nullptr;
            ASSERT_EQ(vtable->GetFuncDesc(i, &func), S_OK);
            Bstr name, doc;
            // The getter and the setter of a property share one member id, so the lookup gives the
            // same name and help string for both rows.
            vtable->GetDocumentation(func->memid, name.put(), doc.put(), nullptr, nullptr);
            EXPECT_EQ(name.str(), member.name);
            EXPECT_EQ(func->memid, member.id) << name.str();
            EXPECT_EQ(func->invkind, member.kind) << name.str();
            // oVft is a byte offset into the whole vtable, inherited slots included. The third
            // function of IUtilities has i = 2 and slot 7 + 2 = 9, offset 72 in a 64-bit process.
            EXPECT_EQ(func->oVft / static_cast<SHORT>(sizeof(void*)),
                      expected.firstSlot + static_cast<int>(i))
                << name.str();
            // The vtable half shows the real return type, HRESULT; the dispatch half would show
            // the type of the retval parameter instead.
            EXPECT_EQ(func->elemdescFunc.tdesc.vt, VT_HRESULT) << name.str();
            // Help strings follow one pattern built from kind and name: "method Open" for a
            // method, "property Rotation" for both accessors of a property.
            std::wstring help =
                (member.kind == M ? L"method " : L"property ") + std::wstring(member.name);
            // The one exception to the pattern: the expected help string of ReadErrorHistory
            // carries a different name from the member.
            if (std::wstring(member.name) == L"ReadErrorHistory") help = L"method GetErrorHistory";
            EXPECT_EQ(doc.str(), help);
            vtable->ReleaseFuncDesc(func);
        }
    }
}

// ILexantoBuilder has no members of its own, so the name can be resolved through IPrinterBase
// alone. The expected 15 is the id SendBand has in the table of that base.
TEST_F(TypeLibrary, LateBindingSeesInheritedMembers) {
    ComPtr<ITypeInfo> dispatch;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_ILexantoBuilder, dispatch.put()), S_OK);
    // GetIDsOfNames takes pointers to non-const text, so the name is a local array and not a
    // literal.
    wchar_t name[] = L"SendBand";
    LPOLESTR names[] = {name};
    MEMBERID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(names, 1, &id), S_OK);
    EXPECT_EQ(id, 15);
}

// Looks each coclass up by CLSID and follows its first implemented interface to the name clients
// get by default.
TEST_F(TypeLibrary, Coclasses) {
    const struct {
        const wchar_t* name;
        const CLSID* clsid;
        const wchar_t* help;
        const wchar_t* defaultInterface;
        // Tells whether the type library marks the class as one that clients may create. QWP is
        // the row that expects the mark to be absent.
        bool creatable;
    } cases[] = {
        {L"Printer", &CLSID_Printer, L"Printer Class", L"IPrinter", true},
        {L"LexantoBuilder", &CLSID_LexantoBuilder, L"LexantoJobBuilder Class", L"ILexantoBuilder",
         true},
        {L"QWP", &CLSID_QWP, L"QWP Class", L"IQWP", false},
        {L"Utilities", &CLSID_Utilities, L"Utilities Class", L"IUtilities", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(lib->GetTypeInfoOfGuid(*c.clsid, info.put()), S_OK);
        TYPEATTR* attr = nullptr;
        info->GetTypeAttr(&attr);
        EXPECT_EQ(attr->typekind, TKIND_COCLASS);
        // The comparison with 0 turns the masked flag bit into a bool, so that it can be compared
        // with the expected one.
        EXPECT_EQ((attr->wTypeFlags & TYPEFLAG_FCANCREATE) != 0, c.creatable);
        info->ReleaseTypeAttr(attr);
        Bstr name, help;
        info->GetDocumentation(MEMBERID_NIL, name.put(), help.put(), nullptr, nullptr);
        EXPECT_EQ(name.str(), c.name);
        EXPECT_EQ(help.str(), c.help);
        INT flags = 0;
        // The interface at index 0 must carry the default flag; its name is then read through the
        // reference below.
        info->GetImplTypeFlags(0, &flags);
        EXPECT_TRUE(flags & IMPLTYPEFLAG_FDEFAULT);
        HREFTYPE ref = 0;
        info->GetRefTypeOfImplType(0, &ref);
        ComPtr<ITypeInfo> iface;
        info->GetRefTypeInfo(ref, iface.put());
        Bstr ifaceName;
        iface->GetDocumentation(MEMBERID_NIL, ifaceName.put(), nullptr, nullptr, nullptr);
        EXPECT_EQ(ifaceName.str(), c.defaultInterface);
    }
}

// Checks identity, size and help string of each enumeration, requires some help text on each
// enumerator, and then compares selected members exactly.
TEST_F(TypeLibrary, EnumerationsWithMemberHelpStrings) {
    for (const auto& expected : kEnums) {
        SCOPED_TRACE(expected.name);
        ComPtr<ITypeInfo> info = infoOf(expected.name);
        // An enumeration that is not found ends the test here, before the empty pointer is used.
        ASSERT_TRUE(info);
        TYPEATTR* attr = nullptr;
        info->GetTypeAttr(&attr);
        EXPECT_EQ(attr->typekind, TKIND_ENUM);
        wchar_t guid[40];
        // The text form of a GUID takes 38 characters and a terminator, so 40 are enough.
        StringFromGUID2(attr->guid, guid, 40);
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two wchar_t pointers would compare
        // addresses.
        EXPECT_STREQ(guid, expected.guid);
        EXPECT_EQ(attr->cVars, expected.members);
        info->ReleaseTypeAttr(attr);
        Bstr help;
        info->GetDocumentation(MEMBERID_NIL, nullptr, help.put(), nullptr, nullptr);
        EXPECT_EQ(help.str(), expected.help);
        for (const auto& [name, member] : enumMembers(expected.name)) {
            EXPECT_FALSE(member.help.empty()) << name;
        }
    }

    // Members whose values or spellings a client relies on.
    const struct {
        const wchar_t* enumName;
        const wchar_t* member;
        // Literals such as 0x80040105 do not fit a LONG and are unsigned, so brace initialization
        // would refuse them as narrowing without the cast.
        LONG value;
        // Compared character for character, so texts such as "Optionsitem code." must match the
        // type library exactly as they stand.
        const wchar_t* help;
    } members[] = {
        {L"PrinterStatusEnum", L"PrinterStatusTempOutRange", 9, L"Heating or Cooling"},
        {L"PrinterStatusEnum", L"PrinterStatusError", 255, L"Error"},
        {L"PrintingProgressEnum", L"PrintingProgressLaminate", 5, L"Laminate plane printing"},
        {L"ProdIDEnum", L"ProdIDEngineDSPVersion", 0x80, L"Product DSP and engine versions."},
        {L"ItemCodeEnum", L"ItemCodeOptions", 0x15, L"Optionsitem code."},
        {L"ItemCodeEnum", L"ItemCodeHeadTemp", 0x1F, L"Head temp item code."},
        {L"ItemCodeEnum", L"ItemCodeMatteLevel", 0x24, L"Matte Level."},
        {L"RotationEnum", L"Rot90CW", 1, L"Rotation clockwise 90 degrees (90)."},
        {L"PixelFormatEnum", L"Pixel24RGBInterleaved", 3, L"Pixel format RGB interleaved"},
        {L"MarkingMediaEnum", L"MarkingYMCX8x12Matte", 4, L"Marking Media YMCX 8x12 Matte"},
        {L"PaperTypeEnum", L"Paper8_5Photo", 3, L"Paper Type 8.5\" Photgraphic"},
        {L"PaperTypeEnum", L"PaperA4Photo", 4, L"Paper Type A4 Photgraphic"},
        {L"JobTypeEnum", L"JobConfig", 1, L"Configuration job."},
        {L"CalibrationSlotEnum", L"CalSlotRecv2Matte", 4,
         L"Version 2 matte media calibration slot."},
        {L"CancelTypeEnum", L"CancelAll", 2, L"Cancel all."},
        {L"ProductIDTypeEnum", L"ProductIDPrinterSpecific", 0x80, L"M380 Specific"},
        {L"ReadStatusTypeEnum", L"ReadStatusFirmwareUpdate", 0x82, L"Firmware update"},
        {L"ErrorHistoryTypeEnum", L"ErrorHistoryUser", 1, L"User error history"},
        {L"ClearEnum", L"ClearInterfaceErrorHistory", 7, L"Clear interface error history."},
        {L"ResetDeviceTypeEnum", L"ResetDeviceWarm", 1, L"Warm reset"},
        {L"TWPM380ErrorEnum", L"TWPM380ErrJobAlreadyOpen", static_cast<LONG>(0x80040105),
         L"Job already open (occurs if 2 opens without a close)."},
        {L"TWPM380ErrorEnum", L"TWPM380ErrInvalidJobParam", static_cast<LONG>(0x80040401),
         L"A command parameter is invalid or unsupported."},
        {L"TWPM380ErrorEnum", L"TWPM380ErrDeviceNotResponding", static_cast<LONG>(0x80048002),
         L"Device not responding."},
        {L"TWPM380ErrorEnum", L"TWPM380ErCmdBldrMaxNumParamsExceeded",
         static_cast<LONG>(0x8004950C), L"Lexanto max number of parameters exceeded."},
    };
    for (const auto& m : members) {
        // The map is held in a local because the iterator found below points into it.
        const auto all = enumMembers(m.enumName);
        const auto found = all.find(m.member);
        // This has to be an ASSERT: the next lines dereference the iterator, which must not be
        // end().
        ASSERT_NE(found, all.end()) << m.member;
        EXPECT_EQ(found->second.value, m.value) << m.member;
        EXPECT_EQ(found->second.help, m.help) << m.member;
    }
    // The gaps of the item codes stay gaps.
    for (const auto& [name, member] : enumMembers(L"ItemCodeEnum")) {
        // In hexadecimal the gaps are 0x1E, 0x22 and 0x23; their neighbours 0x1F and 0x24 are
        // expected as members above.
        EXPECT_TRUE(member.value != 30 && member.value != 34 && member.value != 35) << name;
    }
}

// Ties two resources of the DLL together: for each error code the type library's help string must
// equal the message table's text, apart from the listed exceptions. A new error code therefore
// needs an entry in both.
TEST_F(TypeLibrary, ErrorEnumMatchesTheMessageTable) {
    // Loaded as a data file, the DLL is mapped for its resources without running its code, which
    // is all FormatMessageW needs.
    HMODULE dll = LoadLibraryExW(dllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(dll, nullptr);
    // Where the help string differs from the message text.
    const std::map<std::wstring, std::wstring> differing = {
        {L"TWPM380ErrMarkMediaEmpty", L"Out of ribbon."},
        {L"TWPM380ErrPageMediaEmpty", L"Out of paper."},
        {L"TWPM380ErrPageMediaJam", L"The paper is jammed."},
        {L"TWPM380ErrInvalidSerialNumber", L"Invalid Serial Number."},
        {L"TWPM380ErrPageAlreadyBegan", L"BeginPage has already been called."},
    };
    // Counts the exceptions met in the loop, so that the check at the end notices a listed name
    // that is no longer in the enumeration.
    size_t differingSeen = 0;
    for (const auto& [name, member] : enumMembers(L"TWPM380ErrorEnum")) {
        SCOPED_TRACE(name);
        // The upper half 0x8004 is a failure HRESULT of FACILITY_ITF, the range in which an
        // interface defines its own codes.
        EXPECT_EQ(static_cast<ULONG>(member.value) & 0xFFFF0000u, 0x80040000u);
        // rfind with position 0 can match at the very start only, so a result of 0 means that the
        // name begins with the prefix. One name is spelled with Er and gets the shorter prefix.
        EXPECT_EQ(
            name.rfind(
                name == L"TWPM380ErCmdBldrMaxNumParamsExceeded" ? L"TWPM380Er" : L"TWPM380Err", 0),
            0u);
        wchar_t text[512] = {};
        // The message id keeps the low 16 bits of the code under 0xC0000000: 0x80040105 is looked
        // up as 0xC0000105. Inserts are ignored because no arguments are passed.
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, dll,
            0xC0000000u | (static_cast<ULONG>(member.value) & 0xFFFF), 0, text, 512, nullptr);
        // A failed lookup gives length 0. More than two characters are required so that size() - 2
        // below cannot wrap around and some text is left.
        ASSERT_GT(length, 2u);
        std::wstring message(text, length);
        ASSERT_EQ(message.substr(message.size() - 2), L"\r\n");
        // Message table texts end in a line break and help strings do not, so it is cut off before
        // the comparison.
        message.resize(message.size() - 2);
        const auto other = differing.find(name);
        if (other != differing.end()) {
            ++differingSeen;
            EXPECT_EQ(member.help, other->second);
            // An exception has to stay a real difference: once both texts agree, this fails and
            // the entry should leave the map.
            EXPECT_NE(member.help, message);
        } else {
            EXPECT_EQ(member.help, message);
        }
    }
    EXPECT_EQ(differingSeen, differing.size());
    // The texts the event log uses besides the codes.
    wchar_t text[64] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        dll, 0xC0000001u, 0, text, 64, nullptr);
    // %r is a bare CR even with inserts ignored.
    EXPECT_EQ(std::wstring(text, length), L"%1\r\r\n");
    FreeLibrary(dll);
}

}  // namespace
}  // namespace vrk::sdk::test
