// Build-time generator of the SDK's resources, run under Wine:
//
//   TypeLibGen typelib <widl.tlb> <out.tlb>
//     widl cannot give enum members a help string, so the library widl compiled is
//     rewritten through ICreateTypeLib2 member by member, and every enum member gets
//     the help string of the enum table it was compiled from.
//   TypeLibGen msgtable <out.bin>
//     The message-table resource (the event log's and the error texts' source) from
//     the same error table.
//
// Exit code 0 on success; any failure prints what failed and exits non-zero, so the
// build stops rather than embedding an incomplete library.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "vrk/win/Owners.h"

using vrk::Bstr;
using vrk::ComPtr;

namespace {

// Orders first by enum and then by member, which the map needs for lookup; two enums may use the
// same member name without one help text replacing the other.
struct HelpKey {
    std::wstring enumName;
    std::wstring memberName;
    bool operator<(const HelpKey& other) const {
        return enumName != other.enumName ? enumName < other.enumName
                                          : memberName < other.memberName;
    }
};

// Builds the table by including the enum list as statements inside this function: each
// VRK_ENUM_BEGIN sets current, and the member lines after it file their text under that enum. The
// macros must therefore be defined before the include and the list must keep each member after its
// enum's begin line.
std::map<HelpKey, std::wstring> memberHelpStrings() {
    std::map<HelpKey, std::wstring> helps;
    std::wstring current;
// Two levels, so that a text which is itself a macro is expanded before L is pasted to it. Where a
// text is several adjacent literals, only the first gets the L and the rest take its width when
// they are joined.
#define VRK_WIDE2(text) L##text
#define VRK_WIDE(text) VRK_WIDE2(text)
#define VRK_ENUM_BEGIN(name, guid, help) current = L## #name;
#define VRK_ENUM_MEMBER(name, value, help) helps[{current, L## #name}] = VRK_WIDE(help);
#define VRK_ENUM_END(name)
// An error without a help text of its own is documented by its message text; VRK_ERROR_HELP files
// the separate help instead.
#define VRK_ERROR(code, member, text) helps[{current, L## #member}] = VRK_WIDE(text);
#define VRK_ERROR_HELP(code, member, text, help) helps[{current, L## #member}] = VRK_WIDE(help);
#include "sdk/TWPM380Enums.inc"
#undef VRK_ENUM_BEGIN
#undef VRK_ENUM_MEMBER
#undef VRK_ENUM_END
#undef VRK_ERROR
#undef VRK_ERROR_HELP
    return helps;
}

// Thrown by value and caught in wmain. The step pointer is kept, not copied, so it must be a
// string literal.
struct Failure {
    const char* step;
    HRESULT hr;
};

void check(HRESULT hr, const char* step) {
    if (FAILED(hr)) throw Failure{step, hr};
}

// What the library writer may get wrong about an interface, as the source has it.
struct InterfaceLayout {
    // The type's position in the source library. createType() adds exactly one target type per
    // source type in that order, so the same number selects the entry in the written file.
    UINT index;
    WORD vtableSize;
    WORD flags;
};

// One type of the source library and the type being written in its place.
struct TypePair {
    // createType() replaces this for a dual interface, so fillType() then reads the functions of
    // the vtable part and not those of the dispatch part.
    ComPtr<ITypeInfo> source;  // for a dual interface: its vtable part
    ComPtr<ICreateTypeInfo> target;
    // The readable side of target; AddRefTypeInfo takes an ITypeInfo, so other types refer to this
    // one through it.
    ComPtr<ITypeInfo> targetInfo;
    // The key by which mapReference() finds the new counterpart of a source type.
    std::wstring name;
    TYPEKIND kind;
};

// Copies one library into another in phases: attributes, empty types, members, layout, save. Both
// pointers are borrowed and must outlive the copier. run() appends to m_types and m_layouts, so it
// is meant to be called once for each copier, with interfaceLayouts() read afterwards.
class Copier {
  public:
    Copier(ITypeLib* source, ICreateTypeLib2* target) : m_source(source), m_target(target) {}

    void run() {
        copyLibraryAttributes();
        const UINT count = m_source->GetTypeInfoCount();
        // All types exist before any member is written, so members can refer to
        // types that come later in the library.
        for (UINT i = 0; i < count; ++i) createType(i);
        for (auto& pair : m_types) fillType(pair);
        // Laid out only once every type has its members, because a type's layout can depend on a
        // base or a member type that stands later in the library.
        for (auto& pair : m_types) check(pair.target->LayOut(), "LayOut");
        check(m_target->SaveAllChanges(), "SaveAllChanges");
    }

    const std::vector<InterfaceLayout>& interfaceLayouts() const { return m_layouts; }

  private:
    void copyLibraryAttributes() {
        TLIBATTR* attr = nullptr;
        check(m_source->GetLibAttr(&attr), "GetLibAttr");
        // The structure is copied and released at once, so that a check that throws further down
        // does not leave it held.
        const TLIBATTR copy = *attr;
        m_source->ReleaseTLibAttr(attr);
        Bstr name, doc;
        // Index -1 asks for the name and doc string of the library itself, not of one of its
        // types.
        check(m_source->GetDocumentation(-1, name.put(), doc.put(), nullptr, nullptr),
              "library documentation");
        check(m_target->SetName(name.get()), "SetName");
        check(m_target->SetGuid(copy.guid), "SetGuid");
        check(m_target->SetVersion(copy.wMajorVerNum, copy.wMinorVerNum), "SetVersion");
        check(m_target->SetLcid(copy.lcid), "SetLcid");
        check(m_target->SetLibFlags(copy.wLibFlags), "SetLibFlags");
        if (doc.get()) check(m_target->SetDocString(doc.get()), "SetDocString");
    }

    // Creates the empty target type with its name, GUID, flags and doc string, and records the
    // pair for the later phases. Members are left to fillType().
    void createType(UINT index) {
        TypePair pair;
        check(m_source->GetTypeInfo(index, pair.source.put()), "GetTypeInfo");
        TYPEATTR* attr = nullptr;
        check(pair.source->GetTypeAttr(&attr), "GetTypeAttr");
        // Kind, flags and GUID are taken from the type as the library lists it, before a dual
        // interface is swapped for its vtable part. The target so keeps the dual flag although its
        // kind becomes TKIND_INTERFACE.
        TYPEKIND kind = attr->typekind;
        WORD flags = attr->wTypeFlags;
        const GUID guid = attr->guid;
        pair.source->ReleaseTypeAttr(attr);
        if (kind == TKIND_DISPATCH && (flags & TYPEFLAG_FDUAL)) {
            // A dual interface is written from its vtable part; the library derives
            // the dispatch part from it.
            HREFTYPE vtablePart = 0;
            // For a dual interface, index -1 yields the reference to the other half of the pair,
            // here the vtable half seen from the dispatch half.
            check(pair.source->GetRefTypeOfImplType(-1, &vtablePart), "dual vtable part");
            ComPtr<ITypeInfo> vtable;
            check(pair.source->GetRefTypeInfo(vtablePart, vtable.put()), "dual vtable info");
            pair.source = vtable;
            kind = TKIND_INTERFACE;
            TYPEATTR* vtableAttr = nullptr;
            check(vtable->GetTypeAttr(&vtableAttr), "dual vtable attributes");
            // The size and flags come from the vtable part, since fixUpInterfaces() puts them into
            // the written entry of that interface.
            m_layouts.push_back({index, vtableAttr->cbSizeVft, vtableAttr->wTypeFlags});
            vtable->ReleaseTypeAttr(vtableAttr);
        }
        Bstr name, doc;
        check(pair.source->GetDocumentation(MEMBERID_NIL, name.put(), doc.put(), nullptr, nullptr),
              "type documentation");
        pair.name = name.str();
        pair.kind = kind;
        check(m_target->CreateTypeInfo(name.get(), kind, pair.target.put()), "CreateTypeInfo");
        check(pair.target->SetGuid(guid), "type SetGuid");
        check(pair.target->SetTypeFlags(flags), "SetTypeFlags");
        if (doc.get()) check(pair.target->SetDocString(doc.get()), "type SetDocString");
        check(pair.target->QueryInterface(IID_ITypeInfo, pair.targetInfo.putVoid()),
              "target ITypeInfo");
        // m_types grows only in this phase. fillType() works with references into it, which a
        // later push_back could invalidate.
        m_types.push_back(std::move(pair));
    }

    // The target's reference to whatever a source reference names: a type of this
    // library maps to its new counterpart, anything else (stdole) is referenced as is.
    HREFTYPE mapReference(ITypeInfo* source, ICreateTypeInfo* target, HREFTYPE sourceRef) {
        ComPtr<ITypeInfo> referenced;
        check(source->GetRefTypeInfo(sourceRef, referenced.put()), "GetRefTypeInfo");
        ComPtr<ITypeLib> library;
        UINT index = 0;
        check(referenced->GetContainingTypeLib(library.put(), &index), "GetContainingTypeLib");
        ITypeInfo* use = referenced.get();
        // Decides by interface pointer whether the type belongs to the library being copied, so
        // m_source must be the very pointer the containing library reports.
        if (library.get() == m_source) {
            Bstr name;
            check(referenced->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr),
                  "referenced name");
            for (auto& pair : m_types) {
                // Matching is by name because the index found above belongs to the source. Without
                // a match the source's own type info stays in use.
                if (pair.name == name.str()) use = pair.targetInfo.get();
            }
        }
        HREFTYPE targetRef = 0;
        // Reference handles are valid only within the type info that issued them, so the source's
        // number cannot be reused and the target issues its own.
        check(target->AddRefTypeInfo(use, &targetRef), "AddRefTypeInfo");
        return targetRef;
    }

    // Follows a type description down to the named type at its end and exchanges the reference
    // there. A pointer to a pointer to an interface takes two nested copies and then one
    // mapReference() call; a plain VT_I4 is left as it is. Nested descriptions are copied before
    // they are changed, so the source's memory stays untouched.
    void mapTypeDesc(TYPEDESC& desc, ITypeInfo* source, ICreateTypeInfo* target) {
        if (desc.vt == VT_PTR || desc.vt == VT_SAFEARRAY) {
            // A deque keeps the addresses of earlier entries while it grows.
            m_typeDescs.push_back(*desc.lptdesc);
            desc.lptdesc = &m_typeDescs.back();
            mapTypeDesc(*desc.lptdesc, source, target);
        } else if (desc.vt == VT_USERDEFINED) {
            desc.hreftype = mapReference(source, target, desc.hreftype);
        }
    }

    // Writes the base or implemented interfaces, then functions, then variables, each under its
    // source index. For an interface the function order is the vtable order, so it must not
    // change.
    void fillType(TypePair& pair) {
        TYPEATTR* attr = nullptr;
        check(pair.source->GetTypeAttr(&attr), "GetTypeAttr");
        const WORD implCount = attr->cImplTypes;
        const WORD funcCount = attr->cFuncs;
        const WORD varCount = attr->cVars;
        const WORD alignment = attr->cbAlignment;
        pair.source->ReleaseTypeAttr(attr);
        check(pair.target->SetAlignment(alignment), "SetAlignment");

        for (UINT i = 0; i < implCount; ++i) {
            HREFTYPE sourceRef = 0;
            check(pair.source->GetRefTypeOfImplType(i, &sourceRef), "GetRefTypeOfImplType");
            // For an interface this is its base, for a coclass each interface it offers. The
            // reference has to be mapped so that the new type derives from the new library's
            // types.
            check(pair.target->AddImplType(
                      i, mapReference(pair.source.get(), pair.target.get(), sourceRef)),
                  "AddImplType");
            if (pair.kind != TKIND_COCLASS) continue;  // only a coclass has [default] etc.
            INT implFlags = 0;
            check(pair.source->GetImplTypeFlags(i, &implFlags), "GetImplTypeFlags");
            check(pair.target->SetImplTypeFlags(i, implFlags), "SetImplTypeFlags");
        }
        for (UINT i = 0; i < funcCount; ++i) copyFunction(pair, i);
        for (UINT i = 0; i < varCount; ++i) copyVariable(pair, i);
    }

    // Copies one function with its parameter types, names and doc string. Results are kept in
    // variables and checked only after the source description and the names are released, so that
    // a throw leaks neither.
    void copyFunction(TypePair& pair, UINT index) {
        FUNCDESC* source = nullptr;
        check(pair.source->GetFuncDesc(index, &source), "GetFuncDesc");
        // A shallow copy: pointers inside it, such as those to default values, still lead into the
        // source description, which must stay unreleased until AddFuncDesc has returned.
        FUNCDESC desc = *source;
        // Drops the nested descriptions of the previous function, which has already been added.
        // Clearing later, between mapping and AddFuncDesc, would leave desc and params with
        // dangling pointers.
        m_typeDescs.clear();
        // The parameters get an array of their own because mapTypeDesc() changes them in place.
        std::vector<ELEMDESC> params(source->lprgelemdescParam,
                                     source->lprgelemdescParam + source->cParams);
        for (auto& param : params) mapTypeDesc(param.tdesc, pair.source.get(), pair.target.get());
        mapTypeDesc(desc.elemdescFunc.tdesc, pair.source.get(), pair.target.get());
        desc.lprgelemdescParam = params.data();
        const HRESULT added = pair.target->AddFuncDesc(index, &desc);

        // One slot for the function's name and one for each parameter. Slots GetNames does not
        // fill stay null, which SysFreeString accepts.
        std::vector<BSTR> names(source->cParams + 1, nullptr);
        UINT nameCount = 0;
        HRESULT named = pair.source->GetNames(source->memid, names.data(),
                                              static_cast<UINT>(names.size()), &nameCount);
        const MEMBERID memberId = source->memid;
        const INVOKEKIND invokeKind = source->invkind;
        pair.source->ReleaseFuncDesc(source);
        check(added, "AddFuncDesc");
        check(named, "GetNames");
        // A property put names only its method; its value parameter stays unnamed.
        if (invokeKind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)) nameCount = 1;
        named = pair.target->SetFuncAndParamNames(index, names.data(), nameCount);
        // Frees every name received, including a put's value name that the lowered nameCount kept
        // from being written.
        for (BSTR name : names) SysFreeString(name);
        check(named, "SetFuncAndParamNames");

        Bstr doc;
        check(pair.source->GetDocumentation(memberId, nullptr, doc.put(), nullptr, nullptr),
              "function documentation");
        if (doc.get()) check(pair.target->SetFuncDocString(index, doc.get()), "SetFuncDocString");
        (void)invokeKind;
    }

    void copyVariable(TypePair& pair, UINT index) {
        VARDESC* source = nullptr;
        check(pair.source->GetVarDesc(index, &source), "GetVarDesc");
        VARDESC desc = *source;
        const MEMBERID memberId = source->memid;
        // As with functions, the result is checked only after the source description is released.
        const HRESULT added = pair.target->AddVarDesc(index, &desc);
        pair.source->ReleaseVarDesc(source);
        check(added, "AddVarDesc");

        Bstr name, doc;
        check(pair.source->GetDocumentation(memberId, name.put(), doc.put(), nullptr, nullptr),
              "variable documentation");
        check(pair.target->SetVarName(index, name.get()), "SetVarName");
        // Enum members take their text from the table and not from the source library; a member
        // the table lacks ends the run, so that no undocumented one gets through. Fields and
        // constants of other types keep the source's doc string, if they have one.
        if (pair.kind == TKIND_ENUM) {
            auto help = m_helps.find({pair.name, name.str()});
            if (help == m_helps.end()) {
                std::fwprintf(stderr, L"no help string for %ls.%ls\n", pair.name.c_str(),
                              name.str().c_str());
                throw Failure{"enum member help string", E_FAIL};
            }
            Bstr text(help->second);
            check(pair.target->SetVarDocString(index, text.get()), "SetVarDocString");
        } else if (doc.get()) {
            check(pair.target->SetVarDocString(index, doc.get()), "SetVarDocString");
        }
    }

    ITypeLib* m_source;
    ICreateTypeLib2* m_target;
    std::vector<TypePair> m_types;
    // Owns the nested type descriptions that the function being copied points to; valid until the
    // next copyFunction() call.
    std::deque<TYPEDESC> m_typeDescs;
    std::vector<InterfaceLayout> m_layouts;
    // Built with the copier, before run() starts, and only read after that.
    std::map<HelpKey, std::wstring> m_helps = memberHelpStrings();
};

// Wine's library writer lays out an interface without members of its own as if it
// derived from IDispatch directly (its vtable size then hides every inherited slot)
// and drops [oleautomation] from dual interfaces. Both live in the fixed-size type
// entries of the written file ("MSFT" layout), so they are set back to what the
// source library says.
void fixUpInterfaces(const wchar_t* path, const std::vector<InterfaceLayout>& layouts) {
    // Opening for both reading and writing requires the file to exist and does not truncate it. If
    // it cannot be opened, bytes stays empty and the format check below throws.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // Reads a 32-bit field at any byte offset; memcpy avoids an unaligned access, and an offset
    // beyond the end throws instead of reading outside the buffer.
    auto read32 = [&bytes](size_t offset) {
        if (offset + 4 > bytes.size()) throw Failure{"reading the written library", E_FAIL};
        int32_t value;
        std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    };
    if (bytes.size() < 0x54 || std::memcmp(bytes.data(), "MSFT", 4) != 0) {
        throw Failure{"written library format", E_FAIL};
    }
    constexpr int32_t kHelpDllFlag = 0x100;
    const int32_t libraryFlags = read32(0x14);
    const int32_t typeCount = read32(0x20);
    // The list of type offsets begins after the 0x54-byte header, or at 0x58 when the help DLL
    // flag adds one more 4-byte field.
    const size_t typeOffsets = 0x54 + ((libraryFlags & kHelpDllFlag) ? 4 : 0);
    // The position of the type entries stands directly after that list, which has 4 bytes per
    // type: with three types and no help DLL flag it is read from 0x54 + 12 = 0x60.
    const size_t typeTable = static_cast<size_t>(read32(typeOffsets + 4 * typeCount));
    constexpr size_t kTypeEntrySize = 0x64, kFlagsField = 0x30, kVtableSizeField = 0x4E;
    for (const auto& layout : layouts) {
        if (layout.index >= static_cast<UINT>(typeCount)) throw Failure{"type index", E_FAIL};
        // Entries have a fixed size, so index 2 lies 2 * 0x64 = 0xC8 bytes into the table. The
        // whole entry must fit in the file before either field is written.
        const size_t entry = typeTable + layout.index * kTypeEntrySize;
        if (entry + kTypeEntrySize > bytes.size()) throw Failure{"type entry", E_FAIL};
        // Widened from 16 to 32 bits because the field in the file has four bytes; the copy then
        // sets its upper half to zero.
        const int32_t flags = layout.flags;
        std::memcpy(bytes.data() + entry + kFlagsField, &flags, 4);
        std::memcpy(bytes.data() + entry + kVtableSizeField, &layout.vtableSize, 2);
    }
    file.clear();
    file.seekp(0);
    // The length has not changed, so writing from the start replaces the old content completely
    // and no truncation is needed.
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    // Tested after close(), since buffered bytes may reach the disk only then and fail there.
    if (!file) throw Failure{"rewriting the library", E_FAIL};
}

// Copies the library and then patches the file. The inner block ends first so that the copier and
// both library objects are released before fixUpInterfaces() opens the same file.
int writeTypeLib(const wchar_t* sourcePath, const wchar_t* targetPath) {
    std::vector<InterfaceLayout> layouts;
    {
        ComPtr<ITypeLib> source;
        // REGKIND_NONE loads the library without registering it on the build machine.
        check(LoadTypeLibEx(sourcePath, REGKIND_NONE, source.put()), "LoadTypeLibEx");
        // Removes the output of an earlier run. The result is ignored because the file is normally
        // absent on a first build.
        DeleteFileW(targetPath);
        ComPtr<ICreateTypeLib2> target;
        check(CreateTypeLib2(SYS_WIN64, targetPath, target.put()), "CreateTypeLib2");
        Copier copier(source.get(), target.get());
        copier.run();
        // Copied out because the copier, which owns the list, ends with this block.
        layouts = copier.interfaceLayouts();
    }
    fixUpInterfaces(targetPath, layouts);
    return 0;
}

struct Message {
    uint32_t id;
    std::string text;
};

// Writes the binary layout of a message-table resource: a block count, one 12-byte record per
// block of consecutive ids, then the entries in id order.
int writeMessageTable(const wchar_t* targetPath) {
    std::vector<Message> messages = {
        {0xC0000000u, "None"},         {0xC0000001u, "%1%r"},
        {0xC0000002u, "%1%r%2%r"},     {0xC0000003u, "%1%r%2%r%3%r"},
        {0xC0000004u, "%1%r%2%r%3%r"}, {0xC00000FFu, "Unexpected error."},
    };
// Pastes 0x before the table's code and sets the top two bits, the error severity: code 1A becomes
// 0xC000001A.
#define VRK_ERROR(code, member, text) messages.push_back({0xC0000000u | 0x##code, text});
// The message table has room for the text only, so the help is dropped here; memberHelpStrings()
// is where it is used.
#define VRK_ERROR_HELP(code, member, text, help) VRK_ERROR(code, member, text)
#include "sdk/TWPM380Errors.inc"
#undef VRK_ERROR
#undef VRK_ERROR_HELP
    // The block search below compares each id with the one before it and so needs ascending order.
    std::sort(messages.begin(), messages.end(),
              [](const Message& a, const Message& b) { return a.id < b.id; });

    // Consecutive ids share a block.
    struct Block {
        uint32_t low, high;
        size_t first;
    };
    std::vector<Block> blocks;
    for (size_t i = 0; i < messages.size(); ++i) {
        // Opens a new block at every gap. From the fixed messages alone, 0xC0000000 to 0xC0000004
        // form one block and 0xC00000FF a second.
        if (blocks.empty() || messages[i].id != blocks.back().high + 1) {
            blocks.push_back({messages[i].id, messages[i].id, i});
        } else {
            blocks.back().high = messages[i].id;
        }
    }
    std::vector<uint8_t> entries;
    std::vector<uint32_t> offsets;
    // Four bytes for the count and 12 for each block, so two blocks give 28. The blocks must be
    // complete by now, as every entry offset is counted from the start of the table.
    const size_t headerSize = 4 + blocks.size() * 12;
    for (size_t i = 0; i < messages.size(); ++i) {
        offsets.push_back(static_cast<uint32_t>(headerSize + entries.size()));
        // Every text carries its CR LF line end, as the message compiler stores it.
        std::string text = messages[i].text + "\r\n";
        // Header, text and at least one zero byte, rounded up to a multiple of 4. "None" with its
        // line end has 6 characters: 4 + 6 + 1 = 11, stored as 12 with two zero bytes after the
        // text.
        size_t length = 4 + text.size() + 1;
        length = (length + 3) & ~size_t{3};
        // The length includes this header and the padding; a flags value of 0 marks the text as
        // single-byte characters, not Unicode.
        const uint16_t header[2] = {static_cast<uint16_t>(length), 0};
        const auto* headerBytes = reinterpret_cast<const uint8_t*>(header);
        entries.insert(entries.end(), headerBytes, headerBytes + 4);
        entries.insert(entries.end(), text.begin(), text.end());
        entries.resize(entries.size() + (length - 4 - text.size()), 0);
    }
    std::vector<uint8_t> out;
    // Writes the lowest byte first, as the resource format has it: 0xC0000001 becomes 01 00 00 C0.
    auto put32 = [&out](uint32_t value) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    put32(static_cast<uint32_t>(blocks.size()));
    for (const auto& block : blocks) {
        put32(block.low);
        put32(block.high);
        // Only the first entry of a block needs an offset; a reader reaches the others by stepping
        // over the stored lengths.
        put32(offsets[block.first]);
    }
    out.insert(out.end(), entries.begin(), entries.end());
    std::ofstream file(targetPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    file.close();
    if (!file) throw Failure{"writing the message table", E_FAIL};
    return 0;
}

}  // namespace

// Returns 0 on success, 1 when a step threw Failure and 2 for arguments that match neither mode.
int wmain(int argc, wchar_t** argv) {
    try {
        if (argc == 4 && std::wcscmp(argv[1], L"typelib") == 0) {
            return writeTypeLib(argv[2], argv[3]);
        }
        if (argc == 3 && std::wcscmp(argv[1], L"msgtable") == 0) {
            return writeMessageTable(argv[2]);
        }
        std::fprintf(stderr, "usage: TypeLibGen typelib <in.tlb> <out.tlb> | msgtable <out.bin>\n");
        return 2;
    } catch (const Failure& failure) {
        std::fprintf(stderr, "TypeLibGen: %s failed (0x%08lX)\n", failure.step,
                     static_cast<unsigned long>(failure.hr));
        return 1;
    }
}
