// Holds the SDK reference (sdk/REFERENCE.md) against the type library the server
// carries, so neither can change without the other: every coclass, interface and
// enumeration has its section, every member its row, every method parameter is
// named in its row, every enumeration value is the library's, and no section or
// row names something the library does not have. (What the reference says the SDK
// does is run by ReferenceClaimsTest.cpp.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ReferenceText.h"
#include "SdkTestSupport.h"

namespace vrk::sdk::test {
namespace {

using vrk::Bstr;
using vrk::ComPtr;

// What the type library says about one type, in a form the tests can compare with a section of the
// reference. The key set of members is used for every kind of type, while values is filled only
// for enumerations.
struct TypeFacts {
    TYPEKIND kind;
    // Members with the parameter names a method's row must name (none for
    // properties, enumeration members and a coclass's interfaces).
    std::map<std::string, std::vector<std::string>> members;
    // Has the same keys as members when the type is an enumeration, and stays empty otherwise.
    std::map<std::string, LONG> values;  // enumerations
};

// Cuts each wide character down to one char, so only ASCII names come through unchanged. Map keys
// and row lookups depend on this.
std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c);
    return out;
}

std::wstring nameOf(ITypeInfo* info) {
    // MEMBERID_NIL asks for the name of the type itself rather than of one of its members.
    Bstr name;
    info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr);
    return name.str();
}

// Fills an out parameter and returns void because ASSERT_EQ can only be used in a function
// returning void.
void readFunctions(ITypeInfo* info, TypeFacts& facts) {
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &func), S_OK);
        // Room for the method name and up to 15 parameter names.
        BSTR names[16] = {};
        UINT count = 0;
        info->GetNames(func->memid, names, 16, &count);
        std::vector<std::string> parameters;
        // GetNames puts the member's own name at index 0, so the parameters start at 1. For a
        // method f(a, b), count is 3 and parameters becomes {a, b}.
        for (UINT n = 1; n < count; ++n) parameters.push_back(narrow(names[n]));
        const std::string name = narrow(names[0]);
        // The caller owns the strings GetNames returns. They can be freed here because narrow has
        // already copied them.
        for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
        if (func->invkind == INVOKE_FUNC) {
            facts.members[name] = parameters;
        } else {
            // A property with a getter and a setter arrives as two functions of the same name.
            // emplace keeps the first entry, so the pair becomes one member with no parameters to
            // check.
            facts.members.emplace(name, std::vector<std::string>());
        }
        info->ReleaseFuncDesc(func);
    }
    info->ReleaseTypeAttr(attr);
}

std::map<std::string, TypeFacts> readTypeLibrary() {
    std::map<std::string, TypeFacts> types;
    ComPtr<ITypeLib> lib;
    // REGKIND_NONE loads the library without registering it, so the test run leaves the registry
    // alone. The check is an EXPECT because this function returns a value; on failure the map
    // comes back empty.
    EXPECT_EQ(LoadTypeLibEx(dllPath().c_str(), REGKIND_NONE, lib.put()), S_OK);
    if (!lib) return types;
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        ComPtr<ITypeInfo> info;
        lib->GetTypeInfo(i, info.put());
        TYPEATTR* attr = nullptr;
        info->GetTypeAttr(&attr);
        TypeFacts facts{attr->typekind, {}, {}};
        if (attr->typekind == TKIND_ENUM) {
            for (UINT v = 0; v < attr->cVars; ++v) {
                VARDESC* var = nullptr;
                info->GetVarDesc(v, &var);
                Bstr member;
                info->GetDocumentation(var->memid, member.put(), nullptr, nullptr, nullptr);
                // An empty parameter list lets enumeration members go through the same
                // documentation check as methods.
                facts.members[narrow(member.str())] = {};
                facts.values[narrow(member.str())] = V_I4(var->lpvarValue);
                info->ReleaseVarDesc(var);
            }
        } else if (attr->typekind == TKIND_COCLASS) {
            for (UINT n = 0; n < attr->cImplTypes; ++n) {
                HREFTYPE ref = 0;
                ComPtr<ITypeInfo> implemented;
                info->GetRefTypeOfImplType(n, &ref);
                info->GetRefTypeInfo(ref, implemented.put());
                // A coclass's members are the names of the interfaces it implements, so its
                // section needs a row for each of them.
                facts.members[narrow(nameOf(implemented.get()))] = {};
            }
        } else if (attr->typekind == TKIND_DISPATCH || attr->typekind == TKIND_INTERFACE) {
            // A dual interface's own members are those of its vtable half.
            ComPtr<ITypeInfo> vtable;
            HREFTYPE ref = 0;
            // Index -1 asks a dual dispatch interface for its vtable counterpart. The dispatch
            // view would also list the functions inherited from IUnknown and IDispatch, and the
            // reference would then need rows for those.
            if (attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL) &&
                info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref) == S_OK &&
                info->GetRefTypeInfo(ref, vtable.put()) == S_OK) {
                readFunctions(vtable.get(), facts);
            } else {
                readFunctions(info.get(), facts);
            }
        }
        info->ReleaseTypeAttr(attr);
        types[narrow(nameOf(info.get()))] = facts;
    }
    return types;
}

// An enumeration value as the reference writes it: decimal, or 0x hexadecimal.
bool parseValue(const std::string& cell, LONG& value) {
    std::string text = cell;
    // The length check matters for a lone backtick, which is both front and back of the cell and
    // has nothing between.
    if (text.size() >= 2 && text.front() == '`' && text.back() == '`')
        text = text.substr(1, text.size() - 2);
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 takes the base from the prefix, so 0x10 gives 16 and 10 gives ten. Parsing as
    // unsigned accepts the full 32 bits: 0xFFFFFFFF becomes -1 in the cast below, matching the
    // signed value in the library.
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 0);
    // The whole cell has to be a number: "3 (default)" stops at the space and is rejected, leaving
    // value untouched.
    if (*end != '\0') return false;
    value = static_cast<LONG>(parsed);
    return true;
}

// Loads the library and the reference once for the whole suite. The tests only read the shared
// data, so they can run in any order.
class Reference : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        types = new std::map<std::string, TypeFacts>(readTypeLibrary());
        duplicates = new std::vector<std::string>();
        // duplicates must exist before this call, which receives it by reference.
        sections = new std::map<std::string, ReferenceSection>(readReferenceSections(*duplicates));
    }
    static void TearDownTestSuite() {
        delete types;
        delete sections;
        delete duplicates;
    }
    static std::map<std::string, TypeFacts>* types;
    static std::map<std::string, ReferenceSection>* sections;
    static std::vector<std::string>* duplicates;
};
std::map<std::string, TypeFacts>* Reference::types;
std::map<std::string, ReferenceSection>* Reference::sections;
std::vector<std::string>* Reference::duplicates;

// Compares the two sets of names in both directions. A map holds a name only once, so repeated
// sections have to be reported through duplicates.
TEST_F(Reference, HasOneSectionPerTypeAndNoneForTypesThatDoNotExist) {
    ASSERT_FALSE(sections->empty()) << "no type sections read from " << referencePath();
    // 4 coclasses, 5 interfaces, 19 enumerations; the dual interfaces appear once.
    ASSERT_GE(types->size(), 28u);
    // The message is evaluated only when the expectation fails, so front() is never called on an
    // empty vector.
    EXPECT_TRUE(duplicates->empty()) << "two sections for " << duplicates->front();
    for (const auto& [name, facts] : *types)
        EXPECT_EQ(sections->count(name), 1u) << "no section for " << name;
    for (const auto& [name, section] : *sections)
        EXPECT_EQ(types->count(name), 1u)
            << "line " << section.line << ": section for " << name << ", not in the type library";
}

TEST_F(Reference, DocumentsEveryMemberAndNoOther) {
    for (const auto& [name, facts] : *types) {
        const auto section = sections->find(name);
        if (section == sections->end()) continue;  // reported above
        // A set, so several rows for one member count as one.
        std::set<std::string> documented;
        for (const ReferenceRow& row : section->second.rows) {
            documented.insert(row.name);
            EXPECT_EQ(facts.members.count(row.name), 1u)
                << name << " has no member " << row.name << " (" << row.text << ")";
        }
        for (const auto& [member, parameters] : facts.members)
            EXPECT_EQ(documented.count(member), 1u)
                << name << "." << member << " is not documented";
    }
}

// Rows for unknown members are skipped here, as the previous test reports them. Properties have
// empty lists and pass without a check.
TEST_F(Reference, NamesEveryParameterOfEveryMethod) {
    for (const auto& [name, facts] : *types) {
        const auto section = sections->find(name);
        if (section == sections->end()) continue;
        for (const ReferenceRow& row : section->second.rows) {
            const auto member = facts.members.find(row.name);
            if (member == facts.members.end()) continue;
            for (const std::string& parameter : member->second)
                EXPECT_NE(row.text.find("`" + parameter + "`"), std::string::npos)
                    << name << "." << row.name << ": parameter " << parameter << " not named";
        }
    }
}

TEST_F(Reference, GivesEachEnumerationMemberItsValue) {
    for (const auto& [name, facts] : *types) {
        if (facts.kind != TKIND_ENUM) continue;
        const auto section = sections->find(name);
        if (section == sections->end()) continue;
        for (const ReferenceRow& row : section->second.rows) {
            const auto value = facts.values.find(row.name);
            if (value == facts.values.end()) continue;
            LONG documented = 0;
            // Must stop the test on failure, because the next statement reads the second cell,
            // where the value is expected.
            ASSERT_GE(row.cells.size(), 2u) << row.text;
            // The parse result is tested first; otherwise an unreadable cell would leave
            // documented at 0 and match a member whose value is 0.
            EXPECT_TRUE(parseValue(row.cells[1], documented) && documented == value->second)
                << name << "." << row.name << ": documented as " << row.cells[1] << ", is "
                << value->second;
        }
    }
}

}  // namespace
}  // namespace vrk::sdk::test
