// Custom package files (".qpg"), as the Packages page reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/render/OemDevMode.h"
#include "driver/render/PageLayout.h"

namespace qxui {

// Loader error codes, thrown as unsigned long by LoadPackageFile.
constexpr unsigned long kPackageInvalidFile = 128;
constexpr unsigned long kPackageTooManyHoles = 129;

// The largest package file read. A full file of 128 holes with remarks takes a few
// kilobytes; the file comes from wherever the user browses to, so a bigger one is
// refused as invalid rather than read whole into memory.
constexpr uint64_t kMaxPackageFileBytes = 1024 * 1024;

// Parses the text in place: the buffer must hold size bytes followed by two zero
// bytes. Returns 0 and fills count and holes, or one of the codes above.
unsigned long ParsePackageFile(char* data, size_t size, int16_t* count,
                               qxrender::OemHole holes[qxrender::kMaxCustomHoles]);

// The fit of holes on the page is the package rule's, which the rendering
// plug-in prints by.
using qxrender::CheckPackageFit;
using qxrender::ClassifyHole;
using qxrender::HoleClass;
using qxrender::kLayoutAllOff;
using qxrender::kLayoutFits;
using qxrender::kLayoutNeedsLargerPage;
using qxrender::kLayoutSomeOff;
using qxrender::PageSize;
using qxrender::PageSizeOfForm;
using qxrender::PageSizeOfPaper;

// The custom package's name in the package list: the path after its last
// backslash; empty when the path names no file.
std::wstring CustomPackageName(const std::wstring& path);

// Whether a folder is an absolute path on a drive letter, the only kind the
// Browse dialog may start in.
bool IsLocalDrivePath(const std::wstring& folder);

}  // namespace qxui
