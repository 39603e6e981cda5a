/*
 * Keeps a password as one registry value and tests entries against it. Setting draws a salt,
 * digests the lower-cased password with it and writes both; checking reads them back, digests the
 * entry with the same salt and compares. Both ways go through SaltedDigest, so the hashed bytes
 * are laid out alike. The command-line handler runs the set and clear operations and tells its
 * caller whether a switch was found at all.
 */
#include "app/ServicePassword.h"

#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "vrk/win/Owners.h"

namespace {

// Wipes a buffer that held password bytes before it is freed.
template <class Container>
void Wipe(Container& buffer) {
    // SecureZeroMemory is not optimised away as a plain memset before a free may be. The sizeof
    // does not evaluate buffer[0], so an empty buffer is allowed.
    SecureZeroMemory(buffer.data(), buffer.size() * sizeof(buffer[0]));
}

struct StoredPassword {
    std::array<uint8_t, kServicePasswordSaltBytes> salt;
    Sha256Digest digest;
};

// Hashes the salt followed by the entry's UTF-16 units without a terminator: "ab" makes 16 + 4 =
// 20 bytes. The joined copy is wiped whether or not the hash succeeded.
std::optional<Sha256Digest> SaltedDigest(const uint8_t* salt, const CString& entry) {
    std::vector<uint8_t> bytes(salt, salt + kServicePasswordSaltBytes);
    const auto* text = reinterpret_cast<const uint8_t*>(static_cast<const wchar_t*>(entry));
    bytes.insert(bytes.end(), text, text + entry.GetLength() * sizeof(wchar_t));
    auto digest = ComputeSha256(bytes.data(), bytes.size());
    Wipe(bytes);
    return digest;
}

std::optional<StoredPassword> ReadStoredPassword(const CString& settingsKey) {
    vrk::RegKey key;
    if (key.open(HKEY_CURRENT_USER, settingsKey.str(), KEY_QUERY_VALUE) != ERROR_SUCCESS)
        return std::nullopt;
    // The value is 16 + 32 = 48 bytes. A longer one makes the query fail for want of room, and a
    // shorter one is caught by the size test, so a stored record is taken whole or not at all.
    uint8_t data[kServicePasswordSaltBytes + sizeof(Sha256Digest)] = {};
    DWORD type = 0;
    DWORD size = sizeof data;
    if (RegQueryValueExW(key.get(), kServicePasswordValue, nullptr, &type, data, &size) !=
            ERROR_SUCCESS ||
        type != REG_BINARY || size != sizeof data)
        return std::nullopt;
    StoredPassword stored;
    std::copy_n(data, stored.salt.size(), stored.salt.begin());
    std::copy_n(data + stored.salt.size(), stored.digest.size(), stored.digest.begin());
    return stored;
}

CString LowerCased(const CString& text) {
    std::wstring copy = text.str();
    // Works in place on the copy, so the caller's text keeps its case.
    if (!copy.empty()) CharLowerBuffW(copy.data(), static_cast<DWORD>(copy.size()));
    CString lowered(copy);
    Wipe(copy);
    return lowered;
}

// An empty word fails on its first character, so word + 1 is not looked at. Case is ignored:
// "-setservicepassword" matches too.
bool IsSwitch(const wchar_t* word, const wchar_t* name) {
    return (word[0] == L'/' || word[0] == L'-') && lstrcmpiW(word + 1, name) == 0;
}

}  // namespace

std::optional<Sha256Digest> ComputeSha256(const void* data, size_t size) {
    vrk::CngAlgorithmHandle provider;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(provider.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return std::nullopt;
    // Declared after the provider and therefore destroyed before it.
    vrk::CngHashHandle hash;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(provider.get(), hash.put(), nullptr, 0, nullptr, 0, 0)))
        return std::nullopt;
    if (!BCRYPT_SUCCESS(BCryptHashData(hash.get(), static_cast<PUCHAR>(const_cast<void*>(data)),
                                       static_cast<ULONG>(size), 0)))
        return std::nullopt;
    Sha256Digest digest{};
    if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.get(), digest.data(), digest.size(), 0)))
        return std::nullopt;
    return digest;
}

bool SetServicePassword(const CString& settingsKey, const CString& password) {
    StoredPassword stored{};
    // With no algorithm handle given, the flag is what selects the system's generator.
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, stored.salt.data(), stored.salt.size(),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return false;
    const auto digest = SaltedDigest(stored.salt.data(), LowerCased(password));
    if (!digest) return false;
    stored.digest = *digest;

    // Salt first, then digest: the order in which ReadStoredPassword splits them.
    uint8_t data[kServicePasswordSaltBytes + sizeof(Sha256Digest)];
    std::copy(stored.salt.begin(), stored.salt.end(), data);
    std::copy(stored.digest.begin(), stored.digest.end(), data + stored.salt.size());
    vrk::RegKey key;
    return key.create(HKEY_CURRENT_USER, settingsKey.str(), KEY_SET_VALUE) == ERROR_SUCCESS &&
           RegSetValueExW(key.get(), kServicePasswordValue, 0, REG_BINARY, data, sizeof data) ==
               ERROR_SUCCESS;
}

bool ClearServicePassword(const CString& settingsKey) {
    vrk::RegKey key;
    const LONG opened = key.open(HKEY_CURRENT_USER, settingsKey.str(), KEY_SET_VALUE);
    // A missing key, like a missing value below, counts as cleared, so clearing twice succeeds
    // both times.
    if (opened == ERROR_FILE_NOT_FOUND) return true;
    if (opened != ERROR_SUCCESS) return false;
    const LONG deleted = RegDeleteValueW(key.get(), kServicePasswordValue);
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
}

bool IsServicePasswordSet(const CString& settingsKey) {
    return ReadStoredPassword(settingsKey).has_value();
}

// The entry is not lower-cased here, while the stored digest is of lower-cased text: after "Abc"
// is set, "abc" matches and "Abc" does not.
bool CheckServicePassword(const CString& settingsKey, const CString& entry) {
    const auto stored = ReadStoredPassword(settingsKey);
    if (!stored) return false;
    const auto digest = SaltedDigest(stored->salt.data(), entry);
    if (!digest) return false;
    // Every byte is compared, so the time taken tells nothing of where they differ.
    uint8_t difference = 0;
    for (size_t i = 0; i < digest->size(); ++i) difference |= (*digest)[i] ^ stored->digest[i];
    return difference == 0;
}

std::optional<bool> RunServicePasswordCommand(const CString& settingsKey,
                                              const wchar_t* commandLine) {
    int count = 0;
    // The words and their pointers are one block, freed through the owner when the function
    // returns.
    const vrk::LocalMemory<LPWSTR> owned(CommandLineToArgvW(commandLine, &count));
    const LPWSTR* words = owned.get();
    if (!words) count = 0;
    // Word 0 is the program's name. The first switch found decides, and later ones are not looked
    // at.
    for (int i = 1; i < count; ++i) {
        if (IsSwitch(words[i], L"SetServicePassword")) {
            // A switch without a password is a failed change, not an absent switch, so the caller
            // still ends the program, with exit code 1.
            if (i + 1 >= count || words[i + 1][0] == L'\0') return false;
            return SetServicePassword(settingsKey, CString(words[i + 1]));
        }
        if (IsSwitch(words[i], L"ClearServicePassword")) return ClearServicePassword(settingsKey);
    }
    return std::nullopt;
}
