#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "driver/render/tests/support/PageKinds.h"
#include "driver/render/tests/support/PrintDocument.h"

using namespace qxrender;
using namespace qxrender::testsupport;

// Every page kind prints exactly the picture the printing rules give it, or is
// refused where they give it none; each is printed in 64-row bands as Unidrv
// hands them over and read back as the printer prints it. The kinds are
// independent documents, printed side by side; where the build is slow
// (sanitizers, Wine) every PAGE_KINDS_SAMPLE-th kind stands for the table, which
// the plain native build runs whole.
TEST(PageKindsTest, EveryKindOfPagePrintsThePictureItWasGiven) {
#ifndef PAGE_KINDS_SAMPLE
#define PAGE_KINDS_SAMPLE 1
#endif
#if defined(__GLIBC__)
    // Page-sized buffers come and go by the hundred: kept in the heap, each is
    // not mapped, faulted in and unmapped again.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
#endif
    std::vector<PageKind> kinds;
    const auto all = AllPageKinds();
    for (size_t i = 0; i < all.size(); i += PAGE_KINDS_SAMPLE) kinds.push_back(all[i]);

    std::vector<std::string> differences(kinds.size());
    std::atomic<size_t> next{0};
    auto printKinds = [&] {
        for (size_t i = next++; i < kinds.size(); i = next++) {
            const Document doc = DocumentOf(kinds[i]);
            differences[i] = DifferenceOf(ExpectedOf(doc), PrintThroughThePipeline(doc));
        }
    };
    std::vector<std::thread> threads;
    const unsigned width = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned t = 1; t < width; ++t) threads.emplace_back(printKinds);
    printKinds();
    for (std::thread& thread : threads) thread.join();

    size_t exact = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(differences[i], "") << kinds[i].name();
        if (differences[i].empty()) ++exact;
    }
    std::printf("%zu of %zu page kinds printed exactly or refused as the rules refuse them\n",
                exact, kinds.size());
}
