// Custom package files (".qpg") and the fit of a package's holes on the page, as
// the Packages page reads, draws and checks them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/render/OemDevMode.h"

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

enum class HoleClass { kOnPage, kPartlyOff, kOffPage };

// 0 all holes on the page; 2 some off or partly off with at least one on the page;
// 3 none on the page (also when there are no holes).
enum LayoutStatus : int {
    kLayoutFits = 0,
    kLayoutNeedsLargerPage = 1,
    kLayoutSomeOff = 2,
    kLayoutAllOff = 3,
};

struct PageSize {
    int32_t width = 0;
    int32_t height = 0;
};

HoleClass ClassifyHole(const qxrender::OemHole& hole, PageSize page);

// Whether a folder is an absolute path on a drive letter, the only kind the
// Browse dialog may start in.
bool IsLocalDrivePath(const std::wstring& folder);
int CheckPackageFit(PageSize page, int count, const qxrender::OemHole* holes);

// Page sizes in 300-dpi dots of the fixed papers; the custom size comes from the
// form's imageable area in thousandths of a millimetre.
PageSize PageSizeOfPaper(uint32_t paperIndex);
PageSize PageSizeOfForm(int32_t imageableRight, int32_t imageableBottom);

}  // namespace qxui
