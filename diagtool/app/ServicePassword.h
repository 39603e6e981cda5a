// The service-mode password. Only a salted SHA-256 digest is kept, as the REG_BINARY
// value "ServicePasswordHash" in the program's Settings key: a 16-byte random salt
// followed by SHA-256(salt + the lower-cased password as UTF-16LE). Without the
// value no entry is accepted. The password itself is never stored or traced.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>

#include "platform/afx/afx.h"

using Sha256Digest = std::array<uint8_t, 32>;

constexpr const wchar_t* kServicePasswordValue = L"ServicePasswordHash";
constexpr size_t kServicePasswordSaltBytes = 16;

// SHA-256 of the bytes, by the system's CNG provider; nothing when it fails.
std::optional<Sha256Digest> ComputeSha256(const void* data, size_t size);

// Makes the value under HKEY_CURRENT_USER\settingsKey for the password (lower-cased
// here) with a fresh salt. False when no salt or digest could be made or written.
bool SetServicePassword(const CString& settingsKey, const CString& password);
// Removes the value; true when it is gone.
bool ClearServicePassword(const CString& settingsKey);
// True when a valid value exists and the entry, taken as it is, matches it.
bool IsServicePasswordSet(const CString& settingsKey);
bool CheckServicePassword(const CString& settingsKey, const CString& entry);

// The command-line switches that set or clear the password. The word after
// /SetServicePassword is the password. Nothing when the line has neither switch;
// otherwise whether the change was made.
std::optional<bool> RunServicePasswordCommand(const CString& settingsKey,
                                              const wchar_t* commandLine);
