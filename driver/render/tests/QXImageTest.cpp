#include <gtest/gtest.h>

#include <vector>

#include "driver/render/QXImage.h"

using namespace qxrender;

namespace {

std::vector<uint8_t> bytesOf(const QXImage& image) {
    return {image.canvas().begin(), image.canvas().end()};
}

// Pixel (column, row) of an interleaved 24-bit canvas.
std::vector<uint8_t> pixelAt(const QXImage& image, uint32_t column, uint32_t row) {
    const uint8_t* p = image.canvas().data() + (size_t{row} * image.width() + column) * 3;
    return {p[0], p[1], p[2]};
}

// Paints pixel (c, r) as (c, r, 7).
void paintGradient(QXImage& image) {
    const uint32_t width = image.width(), height = image.height();
    for (uint32_t r = 0; r < height; ++r) {
        for (uint32_t c = 0; c < width; ++c) {
            const uint8_t pixel[3] = {uint8_t(c), uint8_t(r), 7};
            image.copyAt((r * width + c) * 3, 3, pixel);
        }
    }
}

void draw(QXImage& target, QXImage& source, uint32_t mode, std::vector<LayoutRect> rects,
          uint32_t trim = 0) {
    target.setLayout(mode, rects, trim);
    target.startJob();
    target.startPage(source.width(), source.height(), -1);
    uint32_t taken = 0;
    target.sendData(source.canvas().data(), uint32_t(source.canvas().size()), taken);
    target.endPage();
    target.endJob();
}

}  // namespace

TEST(QXImageTest, NewImageIsWhiteOfItsSize) {
    QXImage image({kImageInterleavedA, 24, 4, 2});
    EXPECT_EQ(bytesOf(image), std::vector<uint8_t>(24, 255));
    QXImage grey({kImageInterleavedA, 8, 4, 2});
    EXPECT_EQ(grey.canvas().size(), 8u);
}

TEST(QXImageTest, CopyAtRefusesWhatDoesNotFit) {
    QXImage image({kImageInterleavedA, 24, 4, 2});
    const uint8_t bytes[30] = {1, 2, 3};
    struct Case {
        uint32_t offset, length, result;
    };
    for (const Case c : {Case{24, 1, 3}, Case{23, 2, 4}, Case{0, 25, 4}, Case{0, 0, 0},
                         Case{21, 3, 0}, Case{0xFFFFFFF0, 0x20, 3}, Case{8, 0xFFFFFFF8, 4}}) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        EXPECT_EQ(image.copyAt(c.offset, c.length, bytes), c.result);
    }
    EXPECT_EQ(pixelAt(image, 3, 1), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(pixelAt(image, 0, 0), (std::vector<uint8_t>{255, 255, 255}));
}

TEST(QXImageTest, SplitPlanesSendsTheThirdByteFirst) {
    QXImage image({kImageInterleavedA, 24, 2, 1});
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    image.copyAt(0, 6, bytes);
    std::vector<uint8_t> planes{9, 9};
    SplitPlanes(image, planes);
    EXPECT_EQ(planes, (std::vector<uint8_t>{3, 6, 2, 5, 1, 4}));
}

TEST(QXImageTest, TransformResults) {
    QXImage source({kImageInterleavedA, 24, 4, 4});
    paintGradient(source);
    QXImage destination({kImageInterleavedA, 24, 8, 8});
    EXPECT_EQ(TransformImage({0, {{0, 0, 8, 8}}}, source, destination), kTransformDone);
    EXPECT_EQ(TransformImage({kTransform, {}}, source, destination), kNoRectangle);
    EXPECT_EQ(TransformImage({kTransform, {{0, 0, 9, 8}}}, source, destination), kTransformRefused);
    EXPECT_EQ(bytesOf(destination), std::vector<uint8_t>(8 * 8 * 3, 255));
}

TEST(QXImageTest, ASourceCodeOutsideTheTableLeavesTheInputFormat) {
    QXImage source({7, 24, 2, 2});
    QXImage destination({kImageInterleavedA, 24, 2, 2});
    EXPECT_EQ(TransformImage({kTransform | kNoCrop, {{0, 0, 2, 2}}}, source, destination),
              kTransformDone);
    EXPECT_EQ(destination.getPixelFormat(), uint32_t{kFormatInterleavedA});
}

TEST(QXImageTest, QuarterTurnPutsTheFirstRowInTheRightmostColumn) {
    QXImage source({kImageInterleavedA, 24, 3, 2});
    paintGradient(source);  // 3 wide, 2 high
    QXImage turned({kImageInterleavedA, 24, 2, 3});
    ASSERT_EQ(TransformImage({kTransform | kNoCrop, {{0, 0, 2, 3}}}, source, turned),
              kTransformDone);
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(pixelAt(turned, 1, c), (std::vector<uint8_t>{uint8_t(c), 0, 7}));
        EXPECT_EQ(pixelAt(turned, 0, c), (std::vector<uint8_t>{uint8_t(c), 1, 7}));
    }
}

TEST(QXImageTest, ScalingTakesNearestRowsAndColumns) {
    // 100 x 50 into a 50 x 50 placement: step 2, 25 rows drawn.
    QXImage wide({kImageInterleavedA, 24, 100, 50});
    paintGradient(wide);
    QXImage half({kImageInterleavedA, 24, 50, 50});
    draw(half, wide, CPrinter::kLayoutSequence, {{0, 0, 50, 50}});
    EXPECT_EQ(pixelAt(half, 10, 0), (std::vector<uint8_t>{20, 0, 7}));
    EXPECT_EQ(pixelAt(half, 49, 24), (std::vector<uint8_t>{98, 48, 7}));
    EXPECT_EQ(pixelAt(half, 0, 25), (std::vector<uint8_t>{255, 255, 255}));

    // 25 x 25 into 50 x 50: step 0.5, every row and column twice.
    QXImage small({kImageInterleavedA, 24, 25, 25});
    paintGradient(small);
    QXImage doubled({kImageInterleavedA, 24, 50, 50});
    draw(doubled, small, CPrinter::kLayoutSequence, {{0, 0, 50, 50}});
    EXPECT_EQ(pixelAt(doubled, 7, 9), (std::vector<uint8_t>{3, 4, 7}));
    EXPECT_EQ(pixelAt(doubled, 49, 49), (std::vector<uint8_t>{24, 24, 7}));
}

TEST(QXImageTest, FormatConversionSwapsOrderAndSplitsPlanes) {
    QXImage source({kImageInterleavedA, 24, 2, 1});
    paintGradient(source);
    QXImage planar({kImagePlanarB, 24, 2, 1});
    ASSERT_EQ(TransformImage({kTransform | kNoCrop, {{0, 0, 2, 1}}}, source, planar),
              kTransformDone);
    // Pixels (0,0,7) and (1,0,7), exchanged to (7,0,c) and split into planes.
    EXPECT_EQ(bytesOf(planar), (std::vector<uint8_t>{7, 7, 0, 0, 0, 1}));

    QXImage four({kImageInterleavedA, 32, 2, 1});
    four.setPixelFormat(kFormatInterleavedA);
    four.setOutputFormat(kFormatInterleaved4);
    EXPECT_THROW(four.startJob(), CPrinter::ExceptionEnum);
    EXPECT_FALSE(four.isJobOpen());
}

TEST(QXImageTest, RepeatLayoutDrawsTheCroppedPageIntoEveryHole) {
    QXImage page({kImageInterleavedA, 24, 10, 10});
    const uint8_t black[3] = {0, 0, 0};
    for (uint32_t r = 2; r < 4; ++r) {  // content: 4 x 2 at (3, 2)
        for (uint32_t c = 3; c < 7; ++c) page.copyAt((r * 10 + c) * 3, 3, black);
    }
    QXImage sheet({kImageInterleavedA, 24, 30, 30});
    const uint8_t flags = kTransform;
    ASSERT_EQ(TransformImage({flags, {{0, 0, 8, 4}, {10, 0, 4, 8}, {0, 20, 8, 8}}}, page, sheet),
              kTransformDone);
    auto isBlack = [&](uint32_t c, uint32_t r) {
        return pixelAt(sheet, c, r) == std::vector<uint8_t>{0, 0, 0};
    };
    // Hole 0 is filled exactly by the doubled crop; hole 1 holds it turned;
    // hole 2 holds it centred at 8 x 4.
    EXPECT_TRUE(isBlack(0, 0) && isBlack(7, 3));
    EXPECT_TRUE(isBlack(10, 0) && isBlack(13, 7));
    EXPECT_FALSE(isBlack(0, 21));
    EXPECT_TRUE(isBlack(0, 22) && isBlack(7, 25));
    EXPECT_FALSE(isBlack(0, 26));

    QXImage blank({kImageInterleavedA, 24, 10, 10});
    QXImage untouched({kImageInterleavedA, 24, 30, 30});
    TransformImage({flags, {{0, 0, 8, 4}}}, blank, untouched);
    EXPECT_EQ(bytesOf(untouched), std::vector<uint8_t>(30 * 30 * 3, 255));
}

TEST(QXImageTest, PlacementPastTheCanvasIsShortenedToItsEdge) {
    QXImage source({kImageInterleavedA, 24, 20, 20});
    paintGradient(source);
    QXImage target({kImageInterleavedA, 24, 10, 10});
    // Sequence layouts keep an overhanging rectangle; drawing stops at the edge.
    draw(target, source, CPrinter::kLayoutSequence, {{5, 5, 20, 20}});
    EXPECT_EQ(pixelAt(target, 5, 5), (std::vector<uint8_t>{0, 0, 7}));
    EXPECT_EQ(pixelAt(target, 9, 9), (std::vector<uint8_t>{16, 16, 7}));  // step 4
    EXPECT_EQ(pixelAt(target, 4, 4), (std::vector<uint8_t>{255, 255, 255}));
}

// The plain turn has a path of its own; it must draw what the general drawing
// of the held page draws (here reached by cropping a page that has no margin).
TEST(QXImageTest, APlainTurnDrawsWhatTheGeneralDrawingDraws) {
    for (const auto& [w, h] :
         {std::pair{70u, 45u}, std::pair{33u, 97u}, std::pair{1u, 5u}, std::pair{132u, 68u}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        QXImage source({kImageInterleavedA, 24, w, h});
        for (size_t i = 0; i < source.canvas().size(); ++i) {
            source.canvas()[i] = uint8_t(i * 7 % 251);
        }
        const TransformRequest plain{kTransform | kNoCrop, {{0, 0, uint16_t(h), uint16_t(w)}}};
        const TransformRequest cropped{kTransform, {{0, 0, uint16_t(h), uint16_t(w)}}};
        QXImage fast({kImageInterleavedA, 24, h, w}), general({kImageInterleavedA, 24, h, w});
        ASSERT_TRUE(IsPlainTurn(plain, source, fast));
        ASSERT_FALSE(IsPlainTurn(cropped, source, general));
        ASSERT_EQ(TransformImage(plain, source, fast), kTransformDone);
        ASSERT_EQ(TransformImage(cropped, source, general), kTransformDone);
        EXPECT_TRUE(fast.canvas() == general.canvas());
    }
}

// Planes filled from rows (turned or not, in runs of any length, the last rows
// never sent, each run whole or in parts of its columns) must be what splitting
// the finished page, turned by the plain turn, gives. Widths reach the 64-, 32-
// and 16-column walks and the dot-by-dot one, alone and one after the other;
// page heights that are multiples of sixteen (with runs of whole groups) reach
// the streamed tiles; parts of columns begin where a walk of each width does.
TEST(QXImageTest, PlanesFromRowsAreTheSplitOfThePageTurned) {
    struct Case {
        uint32_t width, rows, run, sent;
        uint32_t columnPart = 0;  // 0: whole rows
    };
    for (const Case c :
         {Case{50, 45, 16, 45}, Case{70, 45, 16, 40}, Case{33, 97, 64, 97}, Case{1, 5, 3, 4},
          Case{132, 68, 256, 68}, Case{96, 37, 20, 33}, Case{245, 50, 64, 50},
          Case{245, 160, 80, 150}, Case{245, 160, 64, 160, 64}, Case{245, 64, 64, 64, 100},
          Case{200, 96, 32, 90, 48}, Case{96, 37, 20, 33, 40}, Case{70, 45, 16, 40, 7}}) {
        for (const bool turned : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << c.width << " x " << c.rows << " in runs of " << c.run << " by "
                         << c.columnPart << " columns" << (turned ? ", turned" : ""));
            QXImage page({kImageInterleavedA, 24, c.width, c.rows});
            const size_t rowBytes = size_t{3} * c.width;
            for (size_t i = 0; i < rowBytes * c.sent; ++i) page.canvas()[i] = uint8_t(i * 7 % 251);

            std::vector<uint8_t> planes(page.canvas().size(), 0x5A);
            PlanesFromRows fromRows;
            fromRows.setPage(c.width, c.rows, turned);
            std::vector<const uint8_t*> run;
            for (uint32_t row = 0; row < c.sent; row += c.run) {
                run.clear();
                for (uint32_t k = row; k < std::min(c.sent, row + c.run); ++k) {
                    run.push_back(page.canvas().data() + k * rowBytes);
                }
                if (c.columnPart == 0) {
                    fromRows.put(run.data(), uint32_t(run.size()), row, planes.data());
                    continue;
                }
                for (uint32_t column = 0; column < c.width; column += c.columnPart) {
                    fromRows.putColumns(run.data(), uint32_t(run.size()), row, column,
                                        column + c.columnPart, planes.data());
                }
            }
            fromRows.whitenFrom(c.sent, planes.data());

            std::vector<uint8_t> expected;
            if (turned) {
                QXImage turnedPage({kImageInterleavedA, 24, c.rows, c.width});
                ASSERT_EQ(TransformImage(
                              {kTransform | kNoCrop, {{0, 0, uint16_t(c.rows), uint16_t(c.width)}}},
                              page, turnedPage),
                          kTransformDone);
                SplitPlanes(turnedPage, expected);
            } else {
                SplitPlanes(page, expected);
            }
            EXPECT_TRUE(planes == expected);
        }
    }
}

// A placement turned across its hole is drawn in tiles when the page and the
// canvas share their byte order; the general writer (which an exchanged order
// takes) must draw the same pixels, scaled up or down, cropped or not.
TEST(QXImageTest, TurnedHolesDrawWhatTheGeneralWriterDraws) {
    struct Case {
        uint32_t width, height;
        uint8_t flags;
        std::vector<PlacementRect> holes;
    };
    const Case cases[] = {
        {37, 23, kTransform, {{2, 3, 20, 50}, {30, 1, 25, 80}, {1, 60, 57, 29}}},
        {90, 41, kTransform | kNoCrop, {{0, 0, 60, 90}, {10, 5, 13, 40}}},
        {200, 130, kTransform | kNoCrop, {{3, 7, 51, 77}}},
        {64, 17, kTransform, {{0, 0, 9, 88}, {11, 0, 48, 90}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        QXImage page({kImageInterleavedA, 24, c.width, c.height});
        for (size_t i = 0; i < page.canvas().size(); ++i) page.canvas()[i] = uint8_t(i * 13 % 253);
        QXImage tiled({kImageInterleavedA, 24, 60, 90}), general({kImageInterleavedB, 24, 60, 90});
        ASSERT_EQ(TransformImage({c.flags, c.holes}, page, tiled), kTransformDone);
        ASSERT_EQ(TransformImage({c.flags, c.holes}, page, general), kTransformDone);
        Canvas& exchanged = general.canvas();
        for (size_t i = 0; i + 2 < exchanged.size(); i += 3)
            std::swap(exchanged[i], exchanged[i + 2]);
        EXPECT_TRUE(tiled.canvas() == exchanged);
        EXPECT_NE(bytesOf(tiled), std::vector<uint8_t>(tiled.canvas().size(), 255));
    }
}

// Holes that do not overlap are drawn in one pass over the page; the pixels must
// be those drawn hole by hole: upright and turned, scaled down and up, from a
// page cropped to its content or not, with turned strips and bands of rows that
// end inside a hole. Overlapping holes keep the hole-by-hole drawing.
TEST(QXImageTest, HolesDrawnInOnePassAreTheHolesDrawnOneByOne) {
    struct Case {
        uint32_t width, height, margin;
        uint8_t flags;
        uint32_t canvasWidth, canvasHeight;
        std::vector<PlacementRect> holes;
    };
    const Case cases[] = {
        // The shape of a photo package: one large turned hole over six small upright ones.
        {246,
         362,
         0,
         kTransform,
         246,
         362,
         {{7, 5, 210, 150},
          {7, 158, 75, 97},
          {7, 259, 75, 97},
          {85, 158, 75, 97},
          {85, 259, 75, 97},
          {163, 158, 75, 97},
          {163, 259, 75, 97}}},
        // Scaled up, and cropped to the content inside a white margin.
        {37,
         23,
         4,
         kTransform,
         300,
         260,
         {{0, 0, 140, 250}, {150, 0, 140, 90}, {150, 100, 90, 60}}},
        {90, 41, 0, kTransform | kNoCrop, 120, 300, {{0, 0, 60, 90}, {61, 0, 59, 290}}},
        // Overlapping: the later hole wins, as when drawn one by one.
        {64, 80, 0, kTransform, 100, 100, {{0, 0, 60, 60}, {30, 30, 60, 60}, {0, 70, 90, 25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        QXImage page({kImageInterleavedA, 24, c.width, c.height});
        for (uint32_t r = c.margin; r + c.margin < c.height; ++r) {
            for (uint32_t b = 3 * c.margin; b + 3 * c.margin < 3 * c.width; ++b) {
                page.canvas()[(size_t{r} * c.width) * 3 + b] = uint8_t((r * 131 + b * 17) % 251);
            }
        }
        QXImage onePass({kImageInterleavedA, 24, c.canvasWidth, c.canvasHeight});
        QXImage oneByOne({kImageInterleavedA, 24, c.canvasWidth, c.canvasHeight});
        oneByOne.setLayoutInOnePass(false);
        ASSERT_EQ(TransformImage({c.flags, c.holes}, page, onePass), kTransformDone);
        ASSERT_EQ(TransformImage({c.flags, c.holes}, page, oneByOne), kTransformDone);
        EXPECT_TRUE(onePass.canvas() == oneByOne.canvas());
        EXPECT_NE(bytesOf(onePass), std::vector<uint8_t>(onePass.canvas().size(), 255));
    }
}

// A layout handed on as rows (the job's planes filled from them, turned or not)
// must be the layout TransformImage draws on a white canvas, split into planes
// and turned as the page turn turns it: holes upright and turned, side by side
// at one height (the later ones repeating the first one's runs), scaled, cropped,
// and a page with no content. Holes that overlap are refused, nothing handed on.
TEST(QXImageTest, LayoutRowsAreTheDrawnLayoutSplitIntoPlanes) {
    struct Case {
        uint32_t width, height, margin;
        uint8_t flags;
        uint32_t canvasWidth, canvasHeight;
        std::vector<PlacementRect> holes;
        bool taken;
    };
    const std::vector<PlacementRect> package = {
        {7, 5, 210, 150},  {7, 158, 75, 97},   {7, 259, 75, 97},  {85, 158, 75, 97},
        {85, 259, 75, 97}, {163, 158, 75, 97}, {163, 259, 75, 97}};
    const Case cases[] = {
        {246, 362, 0, kTransform, 246, 362, package, true},
        {246, 362, 3, kTransform, 250, 370, package, true},
        {37,
         23,
         4,
         kTransform,
         300,
         260,
         {{0, 0, 140, 250}, {150, 0, 140, 90}, {150, 100, 90, 60}},
         true},
        {90, 41, 0, kTransform | kNoCrop, 120, 300, {{0, 0, 60, 90}, {61, 0, 59, 290}}, true},
        {40, 30, 20, kTransform, 64, 80, {{0, 0, 30, 30}, {30, 40, 30, 30}}, true},
        {64, 80, 0, kTransform, 100, 100, {{0, 0, 60, 60}, {30, 30, 60, 60}}, false},
    };
    struct IntoPlanes : CVirtualPrtr::RowSink {
        PlanesFromRows fromRows;
        uint8_t* planes = nullptr;
        RowWorkers* threads = nullptr;
        void rows(const uint8_t* const* rows, uint32_t count, uint32_t firstRow) override {
            fromRows.put(rows, count, firstRow, planes);
        }
        RowWorkers* workers() override { return threads; }
    };
    RowWorkers workers;
    for (const Case& c : cases) {
        for (const bool turned : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " margin "
                                            << c.margin << (turned ? ", turned" : ""));
            QXImage page({kImageInterleavedA, 24, c.width, c.height});
            for (uint32_t r = c.margin; r + c.margin < c.height; ++r) {
                for (uint32_t b = 3 * c.margin; b + 3 * c.margin < 3 * c.width; ++b) {
                    page.canvas()[(size_t{r} * c.width) * 3 + b] =
                        uint8_t((r * 131 + b * 17) % 251);
                }
            }
            QXImage drawn({kImageInterleavedA, 24, c.canvasWidth, c.canvasHeight});
            drawn.setLayoutInOnePass(false);
            ASSERT_EQ(TransformImage({c.flags, c.holes}, page, drawn), kTransformDone);
            std::vector<uint8_t> expected;
            if (turned) {
                QXImage turnedPage({kImageInterleavedA, 24, c.canvasHeight, c.canvasWidth});
                ASSERT_EQ(
                    TransformImage({kTransform | kNoCrop,
                                    {{0, 0, uint16_t(c.canvasHeight), uint16_t(c.canvasWidth)}}},
                                   drawn, turnedPage),
                    kTransformDone);
                SplitPlanes(turnedPage, expected);
            } else {
                SplitPlanes(drawn, expected);
            }

            // Rows handed on in order from the drawing thread, and in runs of
            // blocks from several threads.
            for (const bool fromThreads : {false, true}) {
                SCOPED_TRACE(fromThreads ? "from threads" : "in order");
                QXImage planes(turned
                                   ? ImageFormat{kImagePlanarB, 24, c.canvasHeight, c.canvasWidth}
                                   : ImageFormat{kImagePlanarB, 24, c.canvasWidth, c.canvasHeight});
                std::fill(planes.canvas().begin(), planes.canvas().end(), uint8_t{0x5A});
                IntoPlanes sink;
                sink.planes = planes.canvas().data();
                if (fromThreads) sink.threads = &workers;
                sink.fromRows.setPage(c.canvasWidth, c.canvasHeight, turned);
                ASSERT_EQ(TransformImageIntoRows({c.flags, c.holes}, page, planes, c.canvasWidth,
                                                 c.canvasHeight, sink),
                          c.taken);
                if (!c.taken) {
                    EXPECT_EQ(bytesOf(planes), std::vector<uint8_t>(planes.canvas().size(), 0x5A));
                    continue;
                }
                EXPECT_TRUE(bytesOf(planes) == expected);
                EXPECT_EQ(planes.width(), turned ? c.canvasHeight : c.canvasWidth);
            }
        }
    }
}
