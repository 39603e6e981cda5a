// Moving data between the SDK's VARIANTs (one-dimensional SAFEARRAYs with lower
// bound 0) and the program's own containers. Every function reports failure by
// its HRESULT and never throws; a failed conversion leaves its output as it was.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vrk/win/Owners.h"

bool IsEmptyVariant(const VARIANT& v);
bool IsVariantArrayOf(const VARIANT& v, VARTYPE elementType);
SAFEARRAY* GetVariantArray(const VARIANT& v);

HRESULT CreateVariantArray(VARIANT* v, VARTYPE elementType, ULONG count, SAFEARRAY** array);
HRESULT ResizeVariantArray(VARIANT* v, VARTYPE elementType, ULONG count, SAFEARRAY** array);

HRESULT VariantToVector(VARIANT v, std::vector<std::wstring>& out);
HRESULT VariantToVector(VARIANT v, std::vector<int16_t>& out);
HRESULT VariantToVector(VARIANT v, std::vector<uint16_t>& out);
HRESULT VariantToVector(VARIANT v, std::vector<int32_t>& out);
HRESULT VariantToVector(VARIANT v, std::vector<uint32_t>& out);
HRESULT VariantToVector(VARIANT v, std::vector<uint8_t>& out);
HRESULT VariantToVector(VARIANT v, std::vector<float>& out);
HRESULT VariantToVector(VARIANT v, std::vector<vrk::Bstr>& out);

HRESULT VectorToVariant(const uint8_t* first, const uint8_t* last, VARIANT* v);
HRESULT VectorToVariant(const int16_t* first, const int16_t* last, VARIANT* v);
HRESULT VectorToVariant(const uint16_t* first, const uint16_t* last, VARIANT* v);
HRESULT VectorToVariant(const int32_t* first, const int32_t* last, VARIANT* v);
HRESULT VectorToVariant(const uint32_t* first, const uint32_t* last, VARIANT* v);
HRESULT VectorToVariant(const float* first, const float* last, VARIANT* v);
HRESULT VectorToVariant(const std::wstring* first, const std::wstring* last, VARIANT* v);
HRESULT VectorToVariant(const vrk::Bstr* first, const vrk::Bstr* last, VARIANT* v);

template <class T>
HRESULT VectorToVariant(const std::vector<T>& values, VARIANT* v) {
    return VectorToVariant(values.data(), values.data() + values.size(), v);
}

// Fixed-size records travel as their bytes. A shorter answer fills the start of
// the record only; a longer one is cut to the record's size.
template <class Record>
HRESULT VariantToRecord(const VARIANT& v, Record& record) {
    std::vector<uint8_t> bytes;
    const HRESULT hr = VariantToVector(v, bytes);
    if (SUCCEEDED(hr)) std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof(Record)));
    return hr;
}

template <class Record>
HRESULT RecordToVariant(const Record& record, VARIANT* v) {
    std::vector<uint8_t> bytes(sizeof(Record));
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return VectorToVariant(bytes, v);
}

// Numbers in texts always use a full stop as decimal point, whatever the locale.
double StringToDouble(const std::wstring& text);
double VariantToDouble(const VARIANT& v);
CY VariantToCurrency(const VARIANT& v);

vrk::Bstr AttachBstr(BSTR& bstr);
std::wstring BstrToWideString(BSTR& bstr);
std::string BstrToNarrowString(BSTR& bstr);
std::string WideToNarrowString(const std::wstring& text);
std::wstring NarrowToWideString(const std::string& text);
vrk::Bstr NarrowStringToBstr(const std::string& text);
vrk::Bstr WideStringToBstr(const std::wstring& text);
