// The Unidrv side of the rendering pipeline as tests, fuzz targets and benchmarks
// play it: option keywords, the two DEVMODE parts, band erasing and the spooler.
// The spooler either keeps the whole job to be read back, or takes it into a
// buffer reserved up front and reused (so a benchmark times the pipeline, not the
// growth of a vector).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/render/RenderPipeline.h"

namespace qxrender::testsupport {

class FakeRenderDevice : public RenderDevice {
  public:
    std::map<std::string, std::string> options;
    OemDevMode oem{};
    PublicSettings settings;
    // The whole job, unless passThrough() was asked for.
    std::vector<uint8_t> spooled;
    int erasures = 0;
    uint32_t lastEraseColour = 1;

    explicit FakeRenderDevice(const char* paperSize = "8x10") {
        options["PaperSize"] = paperSize;
        DefaultOemDevMode(oem);
    }

    // From now on the job passes through a reused buffer of this many bytes
    // instead of being kept.
    void passThrough(size_t bufferBytes) {
        m_passThrough.assign(bufferBytes, 0);
        m_used = 0;
    }

    const OemDevMode& oemDevMode() const override { return oem; }
    PublicSettings publicSettings() const override { return settings; }
    void getDriverSetting(const char* feature, char* buffer, uint32_t size) override {
        const auto found = options.find(feature);
        if (found != options.end()) found->second.copy(buffer, size - 1);
    }
    void eraseSurface(const BandSurface& surface, uint32_t colour) override {
        ++erasures;
        lastEraseColour = colour;
        FillSurface(surface, colour);
    }
    std::unique_ptr<vrk::_SpoolStream> openSpoolStream() override {
        static void* const handle = reinterpret_cast<void*>(0x51);
        return std::make_unique<vrk::_SpoolStream>(
            &handle, [this](void*, const char* data, uint32_t count, uint32_t& written) {
                spool(data, count);
                written = count;
                return true;
            });
    }

  private:
    void spool(const char* data, uint32_t count) {
        if (m_passThrough.empty()) {
            const size_t at = spooled.size();
            spooled.resize(at + count);
            std::memcpy(spooled.data() + at, data, count);
            return;
        }
        if (m_used + count > m_passThrough.size()) m_used = 0;
        if (count > m_passThrough.size()) return;
        std::memcpy(m_passThrough.data() + m_used, data, count);
        m_used += count;
    }

    std::vector<uint8_t> m_passThrough;
    size_t m_used = 0;
};

}  // namespace qxrender::testsupport
