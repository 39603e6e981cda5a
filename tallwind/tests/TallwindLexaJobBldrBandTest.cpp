#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tallwind/TallwindLexaJobBldr.h"

namespace {

using vrk::Error;
using Builder = vrk::TallwindLexantoJobBuilder;

// A print job with one page open for an image of the given size.
struct OpenPage {
    std::ostringstream out;
    Builder builder{out};

    OpenPage(uint32_t width, uint32_t height, uint32_t format, uint32_t bandRows = 600) {
        builder.setImageSizePixels(width, height);
        builder.setPixelFormat(format);
        builder.setMaxBandRows(bandRows);
        builder.beginJob(Builder::kJobPrint);
        builder.beginPage(width, height);
    }
    size_t written() const { return out.str().size(); }
};

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 7 + i / 251);
    return data;
}

struct Band {
    int32_t plane;
    uint32_t lineCount, lineOffset;
    bool done;
    bool operator==(const Band&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Band& b) {
    return os << "{plane " << b.plane << ", count " << b.lineCount << ", offset " << b.lineOffset
              << (b.done ? ", done}" : "}");
}

// Follows the planar band protocol over a whole image and records every answer.
std::vector<Band> followBands(Builder& builder, const std::vector<uint8_t>& image, uint32_t width,
                              uint32_t height) {
    std::vector<Band> answers;
    Band band{0, 0, 0, false};
    builder.sendBand(nullptr, 0, band.plane, band.lineCount, band.lineOffset, band.done);
    answers.push_back(band);
    while (!band.done && answers.size() < 100) {
        const size_t start = size_t(band.plane) * width * height + size_t(band.lineOffset) * width;
        builder.sendBand(image.data() + start, image.size() - start, band.plane, band.lineCount,
                         band.lineOffset, band.done);
        answers.push_back(band);
    }
    return answers;
}

TEST(TallwindLexaJobBldrBandTest, PlanarBandProtocol) {
    const uint32_t width = 3;
    const struct {
        const char* name;
        uint32_t format, height, bandRows;
        std::vector<Band> answers;
    } cases[] = {
        {"1000 rows in bands of 600",
         vrk::kPixelFormatBGRPlanar,
         1000,
         600,
         {{0, 600, 0, false},
          {0, 400, 600, false},
          {1, 400, 0, false},
          {1, 600, 400, false},
          {2, 600, 0, false},
          {2, 400, 600, false},
          {2, 400, 0, true}}},
        {"RGB planes go from 2 down to 0",
         vrk::kPixelFormatRGBPlanar,
         1000,
         600,
         {{2, 600, 0, false},
          {2, 400, 600, false},
          {1, 400, 0, false},
          {1, 600, 400, false},
          {0, 600, 0, false},
          {0, 400, 600, false},
          {0, 400, 0, true}}},
        {"3024 rows: the second plane begins with 24",
         vrk::kPixelFormatBGRPlanar,
         3024,
         600,
         {{0, 600, 0, false},
          {0, 600, 600, false},
          {0, 600, 1200, false},
          {0, 600, 1800, false},
          {0, 600, 2400, false},
          {0, 24, 3000, false},
          {1, 24, 0, false}}},
        {"a band limit of 0 still moves",
         vrk::kPixelFormatBGRPlanar,
         2,
         0,
         {{0, 1, 0, false},
          {0, 1, 1, false},
          {1, 1, 0, false},
          {1, 1, 1, false},
          {2, 1, 0, false},
          {2, 1, 1, false},
          {2, 1, 0, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenPage page(width, c.height, c.format, c.bandRows);
        const std::vector<uint8_t> image = pattern(3 * width * c.height);
        const std::vector<Band> answers = followBands(page.builder, image, width, c.height);
        ASSERT_GE(answers.size(), c.answers.size());
        for (size_t i = 0; i < c.answers.size(); ++i) EXPECT_EQ(answers[i], c.answers[i]) << i;
    }
}

// The job a whole-image call writes, to compare band-wise writing against.
std::string wholeImageJob(uint32_t width, uint32_t height, const std::vector<uint8_t>& image,
                          uint32_t bandRows = 600) {
    OpenPage page(width, height, vrk::kPixelFormatBGRPlanar, bandRows);
    page.builder.sendImageBuffer(image.data(), image.size());
    page.builder.endPage();
    page.builder.endJob();
    return page.out.str();
}

TEST(TallwindLexaJobBldrBandTest, BandsAndWholeImageWriteTheSameStream) {
    const uint32_t width = 5, height = 1000;
    const std::vector<uint8_t> image = pattern(3 * width * height);
    OpenPage page(width, height, vrk::kPixelFormatBGRPlanar);
    followBands(page.builder, image, width, height);
    page.builder.endPage();
    page.builder.endJob();
    const std::string expected = wholeImageJob(width, height, image);
    EXPECT_EQ(page.out.str(), expected);
    // Any band size gives the same bytes.
    EXPECT_EQ(wholeImageJob(width, height, image, 7), expected);
}

TEST(TallwindLexaJobBldrBandTest, EachPlaneIsOneDataCommandAndItsBytes) {
    const uint32_t width = 4, height = 3;
    const std::vector<uint8_t> image = pattern(3 * width * height);
    const std::string job = wholeImageJob(width, height, image);
    const std::string announce =
        "\x1B"
        "FlsData    Block   " +
        std::string("\0\0\0\0\0\0\0\x14", 8) + "Image   ";
    size_t at = job.find(announce);
    for (int plane = 0; plane < 3; ++plane) {
        ASSERT_NE(at, std::string::npos) << plane;
        at += announce.size();
        EXPECT_EQ(job.substr(at, 12),
                  std::string(image.begin() + plane * 12, image.begin() + plane * 12 + 12));
        at = job.find(announce, at);
    }
}

TEST(TallwindLexaJobBldrBandTest, InterleavedBandProtocol) {
    const uint32_t width = 2, height = 1000;
    const std::vector<uint8_t> pixels = pattern(3 * width * height);
    OpenPage page(width, height, vrk::kPixelFormatRGBInterleaved);
    uint32_t count = 0, offset = 0;
    bool done = false;
    page.builder.sendBandInterleaved(nullptr, 0, count, offset, done);
    EXPECT_EQ(count, 600u);
    EXPECT_EQ(offset, 0u);
    const size_t beforeImage = page.written();
    page.builder.sendBandInterleaved(pixels.data(), pixels.size(), count, offset, done);
    EXPECT_EQ(count, 400u);
    EXPECT_EQ(offset, 600u);
    EXPECT_FALSE(done);
    EXPECT_EQ(page.written(), beforeImage);  // gathered until the image is complete
    const size_t rest = 3 * width * offset;
    page.builder.sendBandInterleaved(pixels.data() + rest, pixels.size() - rest, count, offset,
                                     done);
    EXPECT_TRUE(done);
    EXPECT_EQ(page.builder.getPixelFormat(), vrk::kPixelFormatRGBInterleaved);
    EXPECT_GT(page.written(), beforeImage + 3 * width * height);
}

struct ImageRefusal {
    const char* name;
    uint32_t format;
    std::function<void(Builder&)> call;
    uint32_t code;
};

const uint32_t kWidth = 4, kHeight = 10;

void startBands(Builder& b, int32_t& plane, uint32_t& count, uint32_t& offset, bool& done) {
    plane = 0;
    count = 0;
    offset = 0;
    b.sendBand(nullptr, 0, plane, count, offset, done);
}

const ImageRefusal kImageRefusals[] = {
    {"planar band in an interleaved format", vrk::kPixelFormatBGRInterleaved,
     [](Builder& b) {
         int32_t plane = 0;
         uint32_t count = 0, offset = 0;
         bool done = false;
         b.sendBand(nullptr, 0, plane, count, offset, done);
     },
     11},
    {"interleaved band in a planar format", vrk::kPixelFormatBGRPlanar,
     [](Builder& b) {
         uint32_t count = 0, offset = 0;
         bool done = false;
         b.sendBandInterleaved(nullptr, 0, count, offset, done);
     },
     11},
    {"image in an unknown format", 7,
     [](Builder& b) {
         const std::vector<uint8_t> image(3 * kWidth * kHeight);
         b.sendImageBuffer(image.data(), image.size());
     },
     11},
    {"image file in an unknown format", 7, [](Builder& b) { b.sendImageFile("any.raw"); }, 11},
    {"band shorter than the rows it brings", vrk::kPixelFormatBGRPlanar,
     [](Builder& b) {
         int32_t plane;
         uint32_t count, offset;
         bool done;
         startBands(b, plane, count, offset, done);
         const std::vector<uint8_t> band(count * kWidth - 1);
         b.sendBand(band.data(), band.size(), plane, count, offset, done);
     },
     10},
    {"interleaved band shorter than its rows", vrk::kPixelFormatBGRInterleaved,
     [](Builder& b) {
         uint32_t count = 0, offset = 0;
         bool done = false;
         b.sendBandInterleaved(nullptr, 0, count, offset, done);
         const std::vector<uint8_t> band(3 * count * kWidth - 1);
         b.sendBandInterleaved(band.data(), band.size(), count, offset, done);
     },
     10},
    {"interleaved band without a start", vrk::kPixelFormatBGRInterleaved,
     [](Builder& b) {
         uint32_t count = kHeight, offset = 0;
         bool done = false;
         const std::vector<uint8_t> band(3 * kWidth * kHeight);
         b.sendBandInterleaved(band.data(), band.size(), count, offset, done);
     },
     10},
    {"image shorter than the page's image", vrk::kPixelFormatRGBPlanar,
     [](Builder& b) {
         const std::vector<uint8_t> image(3 * kWidth * kHeight - 1);
         b.sendImageBuffer(image.data(), image.size());
     },
     10},
    {"no image at all", vrk::kPixelFormatBGRInterleaved,
     [](Builder& b) { b.sendImageBuffer(nullptr, 0); }, 10},
    // The page's image size is fixed once its commands went out.
    {"image grown past the limit after the page began", vrk::kPixelFormatBGRPlanar,
     [](Builder& b) { b.setImageSizePixels(2561, kHeight); }, 7},
    {"image shrunk to nothing after the page began", vrk::kPixelFormatBGRPlanar,
     [](Builder& b) { b.setImageSizePixels(kWidth, 0); }, 7},
};

const char* refusalText(uint32_t code) {
    switch (code) {
        case 7:
            return "beginPage() already called, must call endPage before setting the image size.";
        case 11:
            return "Pixel format is not supported.";
        default:
            return "Invalid page data.";
    }
}

TEST(TallwindLexaJobBldrBandTest, ImageDataRefusalsWriteNothing) {
    for (const ImageRefusal& r : kImageRefusals) {
        SCOPED_TRACE(r.name);
        OpenPage page(kWidth, kHeight, r.format);
        const size_t before = page.written();
        try {
            r.call(page.builder);
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_STREQ(error.component(), "TallwindLexantoJobBuilder");
            EXPECT_EQ(error.errorID(), r.code);
            EXPECT_STREQ(error.description(), refusalText(r.code));
        }
        EXPECT_EQ(page.written(), before);
        page.builder.cancelJob();
    }
}

TEST(TallwindLexaJobBldrBandTest, RowsBeyondThePlaneAreClipped) {
    const uint32_t width = 4, height = 10;
    OpenPage page(width, height, vrk::kPixelFormatBGRPlanar);
    int32_t plane = 0;
    uint32_t count = 0, offset = 0;
    bool done = false;
    page.builder.sendBand(nullptr, 0, plane, count, offset, done);
    const size_t before = page.written();
    // Twice the rows the plane has: only the plane's 10 rows go out.
    const std::vector<uint8_t> band(2 * width * height, 0x5A);
    count = 2 * height;
    page.builder.sendBand(band.data(), band.size(), plane, count, offset, done);
    EXPECT_EQ(page.written(), before + 36 + width * height);
    EXPECT_EQ(plane, 1);
    EXPECT_EQ(offset, 0u);
}

TEST(TallwindLexaJobBldrBandTest, InterleavedRowsPastTheEndAreDropped) {
    const uint32_t width = 2, height = 4;
    OpenPage page(width, height, vrk::kPixelFormatBGRInterleaved);
    uint32_t count = 0, offset = 0;
    bool done = false;
    page.builder.sendBandInterleaved(nullptr, 0, count, offset, done);
    const std::vector<uint8_t> band(3 * width * height, 0x11);
    // Rows at an offset past the image land nowhere and bring no progress.
    count = 2;
    offset = height + 5;
    page.builder.sendBandInterleaved(band.data(), band.size(), count, offset, done);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(count, height);
    EXPECT_FALSE(done);
    // Rows near the end are cut to what is left below the given offset.
    count = height;
    offset = height - 1;
    page.builder.sendBandInterleaved(band.data(), 3 * width, count, offset, done);
    EXPECT_EQ(offset, 1u);
    EXPECT_FALSE(done);
}

TEST(TallwindLexaJobBldrBandTest, NewImageStartsAtRowZero) {
    const uint32_t width = 2, height = 1000;
    OpenPage page(width, height, vrk::kPixelFormatBGRPlanar);
    int32_t plane = 0;
    uint32_t count = 0, offset = 0;
    bool done = false;
    page.builder.sendBand(nullptr, 0, plane, count, offset, done);
    const std::vector<uint8_t> band(width * count);
    page.builder.sendBand(band.data(), band.size(), plane, count, offset, done);
    ASSERT_EQ(offset, 600u);

    // The caller gives up on this image and starts a smaller one on the next page.
    page.builder.endPage();
    page.builder.setImageSizePixels(width, 500);
    page.builder.beginPage(width, 500);
    count = 0;
    page.builder.sendBand(nullptr, 0, plane, count, offset, done);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(count, 500u);
    EXPECT_EQ(plane, 0);
}

}  // namespace
