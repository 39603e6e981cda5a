/*
 * Reads a Lexanto job stream command by command and turns its pages into RGB pictures. Each pass
 * of the loop gives the unread rest of the stream to the project's parser, checks that the
 * announced data lies inside the job, and acts on the command. The parser keeps the settings in
 * force, while a PageInProgress gathers the colour planes. The end of a page composes the planes
 * and passes the picture to the caller's sink.
 */
#include "printer-sim/JobReader.h"

#include <algorithm>
#include <memory>

#include "tallwind/TallwindLexaParser.h"
#include "tallwind/TallwindLexantoJobSettings.h"
#include "vrk/Error.h"

namespace printersim {

namespace {

using vrk::lexaTag;

constexpr uint64_t kBgnJob = lexaTag("BgnJob  ");
constexpr uint64_t kBgnLPage = lexaTag("BgnLPage");
constexpr uint64_t kEndLPage = lexaTag("EndLPage");
constexpr uint64_t kEndJob = lexaTag("EndJob  ");
constexpr uint64_t kAbortJob = lexaTag("AbortJob");
constexpr uint64_t kData = lexaTag("Data    ");
constexpr uint64_t kSetConfg = lexaTag("SetConfg");
constexpr uint64_t kImage = lexaTag("Image   ");
constexpr uint64_t kCalTable = lexaTag("CalTable");
constexpr uint64_t kAEHIntel = lexaTag("AEHIntel");
constexpr uint64_t kAEHMotrl = lexaTag("AEHMotrl");

// Printer status codes for jobs the printer cannot take.
constexpr uint16_t kErrCorruptData = 0x0402;
constexpr uint16_t kErrInvalidDataLen = 0x030A;
constexpr uint16_t kErrEndJobMissing = 0x0302;
constexpr uint16_t kErrOtherParse = 0x0310;
constexpr uint16_t kErrInvalidJobParam = 0x0401;

struct PageInProgress {
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    uint32_t pageWidth = 0;
    uint32_t pageHeight = 0;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t copies = 1;
    // The spans own nothing: they point into the job's bytes or into readJob's decoded blocks, so
    // a page has to be composed before either goes away.
    std::vector<std::span<const uint8_t>> planes;  // blue, green, red
};

// A zero page width or height is replaced by the image's own. An image that reaches past the right
// or bottom edge is cut there: on a page 100 wide, an image 80 wide at x 50 shows its first 50
// columns. Needs three planes of imageWidth x imageHeight bytes, which readJob checks.
PrintedPage compose(const PageInProgress& page, PagePictures pictures) {
    PrintedPage out;
    out.width = page.pageWidth != 0 ? page.pageWidth : page.imageWidth;
    out.height = page.pageHeight != 0 ? page.pageHeight : page.imageHeight;
    out.copies = page.copies;
    if (pictures == PagePictures::kSizesOnly) return out;
    // Paper is white where no image lies.
    out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, 0xFF);
    for (uint32_t row = 0; row < page.imageHeight; ++row) {
        // Added in 64 bits, as a position near the top of the 32-bit range would wrap to a small
        // number and pass the edge test.
        const uint64_t py = static_cast<uint64_t>(page.y) + row;
        if (py >= out.height) break;
        for (uint32_t col = 0; col < page.imageWidth; ++col) {
            const uint64_t px = static_cast<uint64_t>(page.x) + col;
            if (px >= out.width) break;
            const size_t from = static_cast<size_t>(row) * page.imageWidth + col;
            uint8_t* to = &out.rgb[(static_cast<size_t>(py) * out.width + px) * 3];
            to[0] = page.planes[2][from];
            to[1] = page.planes[1][from];
            to[2] = page.planes[0][from];
        }
    }
    return out;
}

}  // namespace

// Pages are attached only when the whole job was good, so a failed job comes back without any.
ReadJob readJob(std::span<const uint8_t> job) {
    std::vector<PrintedPage> pages;
    ReadJob result = readJob(job, PagePictures::kCompose,
                             [&pages](PrintedPage&& page) { pages.push_back(std::move(page)); });
    if (result.errorCode == 0) result.pages = std::move(pages);
    return result;
}

ReadJob readJob(std::span<const uint8_t> job, PagePictures pictures, const PageSink& onPage) {
    ReadJob result;
    vrk::TallwindLexaParser parser(::TallwindLexantoJobSettings::kMaxScopeDepth);
    parser.setDefaultImPositn(0, 0);
    parser.setDefaultPgCopies(1);

    PageInProgress page;
    size_t pagesRead = 0;
    bool inPage = false;
    bool ended = false;
    uint64_t offset = 0;
    // A hexadecimal stream carries its data bytes as digit pairs: each data block
    // is kept decoded here for as long as its page may need it.
    std::vector<std::unique_ptr<uint8_t[]>> decoded;
    auto fail = [&](uint16_t code) {
        result.errorCode = code;
        result.pages.clear();
        return result;
    };

    while (offset < job.size() && !ended) {
        const uint8_t* cursor = nullptr;
        uint64_t dataLength = 0;
        uint64_t command = 0;
        uint64_t subCommand = 0;
        vrk::Error error;
        const uint8_t status = parser.parseNext(job.data() + offset, job.size() - offset, cursor,
                                                dataLength, command, subCommand, error);
        // The bytes ran out before another command. With no end of job seen, the check after the
        // loop makes this kErrEndJobMissing.
        if (status == vrk::LexaParser::kPieceUsedUp) break;
        if (status == vrk::LexaParser::kParseError) {
            const uint32_t id = error.errorID();
            // Parser errors 03xx are printer status codes already and pass through; others become
            // 0310. So 0x0302 stays as it is, while 0x0402 gives 0310.
            return fail((id & 0xFF00) == 0x0300 ? static_cast<uint16_t>(id) : kErrOtherParse);
        }

        std::span<const uint8_t> data;
        if (cursor == nullptr) {
            // The command's data would begin after the end of the job.
            if (dataLength != 0) return fail(kErrEndJobMissing);
            // A command with neither data nor cursor is taken as the last: the loop stops once it
            // has been handled.
            offset = job.size();
        } else {
            const uint64_t at = static_cast<uint64_t>(cursor - job.data());
            // The length is compared with what is left, not added to the position, so a huge one
            // cannot wrap past the check.
            if (at < offset || dataLength > job.size() - at) return fail(kErrInvalidDataLen);
            data = job.subspan(at, dataLength);
            offset = at + dataLength;
        }
        const uint64_t encoding = parser.currentScope().encoding;
        if (command == kData && (encoding == kAEHIntel || encoding == kAEHMotrl)) {
            if (data.size() % 2 != 0) return fail(kErrInvalidDataLen);
            const size_t bytes = data.size() / 2;
            // Each block has its own heap array, whose address stays the same when the outer
            // vector grows. The planes gathered so far point into these arrays.
            decoded.push_back(std::make_unique<uint8_t[]>(bytes));
            if (!vrk::lexantoHexToBytes(bytes, data.data(), decoded.back().get()))
                return fail(kErrCorruptData);
            data = std::span<const uint8_t>(decoded.back().get(), bytes);
        }

        if (command == kBgnJob) {
            result.configuration = subCommand == kSetConfg;
        } else if (command == kBgnLPage) {
            // The planes are reset before the decoded blocks they may point into are freed.
            page = PageInProgress{};
            decoded.clear();
            inPage = true;
        } else if (command == kData && parser.currentDataKind() == kImage) {
            if (!inPage || page.planes.size() == 3) return fail(kErrInvalidJobParam);
            const vrk::PageSettings& settings = parser.currentPage();
            if (pagesRead == 0 && page.planes.empty()) {
                // The job is judged by the ribbon its first page asks for.
                const vrk::MarkingMedia& media = settings.markingMedia;
                if (media.kind == vrk::MarkingMedia::kName) {
                    char name[65] = {};
                    std::copy(std::begin(media.field), std::end(media.field), name);
                    result.mediaCode = ::TallwindLexantoJobSettings::mediaCodeOfName(name);
                }
            }
            // Size, position and copies come from the settings in force at the first plane; the
            // later planes are measured against that same size.
            if (page.planes.empty()) {
                page.imageWidth = settings.imageSize[0];
                page.imageHeight = settings.imageSize[1];
                page.pageWidth = settings.logicalPageWidth;
                page.pageHeight = settings.logicalPageHeight;
                page.copies = settings.pageCopies == 0 ? 1 : settings.pageCopies;
                if ((settings.imagePosition.mode & 0xFF) == 1) {
                    page.x = settings.imagePosition.codeOrX;
                    page.y = settings.imagePosition.y;
                }
            }
            // One byte per pixel in each plane: a 600 x 400 image needs 240000. An empty plane is
            // refused too, so an image without pixels does not reach compose.
            if (data.size() != static_cast<uint64_t>(page.imageWidth) * page.imageHeight ||
                data.empty())
                return fail(kErrInvalidDataLen);
            page.planes.push_back(data);
        } else if (command == kData && parser.currentDataKind() == kCalTable) {
            std::vector<uint16_t> values;
            // High byte first: 0x12, 0x34 gives 0x1234. An odd byte at the end is left out.
            for (size_t i = 0; i + 1 < data.size(); i += 2)
                values.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
            uint16_t slot = 0;
            parser.getCalSlot(slot);
            result.calibrationTables.emplace_back(slot, std::move(values));
        } else if (command == kEndLPage) {
            // compose reads all three planes, so a page that ends with fewer fails the job.
            if (!inPage || page.planes.size() != 3) return fail(kErrCorruptData);
            onPage(compose(page, pictures));
            ++pagesRead;
            inPage = false;
        } else if (command == kEndJob) {
            ended = true;
        } else if (command == kAbortJob) {
            ended = true;
        }
    }
    // Whatever follows the end command is not looked at. A stream that stops before it fails, even
    // when its pages were whole.
    if (!ended) return fail(kErrEndJobMissing);
    return result;
}

}  // namespace printersim
