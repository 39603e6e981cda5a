// The QWP client of the Tallwind printer family: a big-endian device that takes
// only part of the raster-printer command set, answers status and history with
// big-endian records, and adds clear, test print and the diagnostic items.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "lexanto/QWPBase.h"

namespace vrk {

// Diagnostic items as the printer numbers them (sub-command of diagSet/diagGet).
enum QwpDiagItem : uint32_t {
    kQwpItemSerialNumbers = 1,
    kQwpItemMotorControl = 2,
    kQwpItemHeadHeatingMode = 3,
    kQwpItemCounterVals = 4,
    kQwpItemEWB = 5,
    kQwpItemEWA = 6,
    kQwpItemSPELTF = 7,
    kQwpItemTSF = 8,
    kQwpItemTOF = 9,
    kQwpItemSPET = 10,
    kQwpItemCT = 11,
    kQwpItemTPF = 12,
    kQwpItemTPWT = 13,
    kQwpItemSPEHF = 14,
    kQwpItemHCT = 15,
    kQwpItemSPPTSF = 16,
    kQwpItemPPT = 17,
    kQwpItemNoiseMask = 18,
    kQwpItemPixelVals = 19,
    kQwpItemUpgradeFirmware = 20,
    kQwpItemOptions = 21,
    kQwpItemPrinterLanguage = 22,
    kQwpItemCutterReg = 23,
    kQwpItemMediaThickness = 24,
    kQwpItemTorqueAndTrim = 25,
    kQwpItemStageMedia = 26,
    kQwpItemMTF = 27,
    kQwpItemEjectAndCut = 28,
    kQwpItemCutTest = 29,
    kQwpItemHeadTemp = 31,
    kQwpItemTimeTillSleep = 32,
    kQwpItemHeadRecvrAlign = 33,
    kQwpItemMatteLevel = 36,
};

// Status kinds whose replies carry multi-byte numbers (sub-command of readStatus).
enum QwpStatusType : uint32_t {
    kQwpStatusResponseOnly = 0,
    kQwpStatusJob = 3,
    kQwpStatusCommand = 4,
    kQwpStatusQueue = 5,
    kQwpStatusMedia = 0x40,
    kQwpStatusSensor = 0x80,
    kQwpStatusFirmwareUpdate = 0x82,
};

class QWPTallwind : public QWPRasterPrinter {
  public:
    explicit QWPTallwind(std::iostream& stream);
    ~QWPTallwind() override;

    // Commands this printer does not take: they do nothing at all.
    void clear(uint32_t type, uint32_t value, QwpStatusRecord& record,
               Error& error = defaultError) override;
    void exchange1F(uint8_t subCommand, uint8_t p1, uint8_t p2, const std::vector<uint8_t>& data,
                    std::vector<uint8_t>& reply, QwpStatusRecord& record,
                    Error& error = defaultError) override;
    void exchange1F(uint8_t subCommand, uint8_t p1, uint8_t p2, const uint8_t* data,
                    uint32_t length, uint8_t* buffer, uint32_t bufferSize, uint32_t& bytesRead,
                    QwpStatusRecord& record, Error& error = defaultError) override;
    void sendSubCommand1E(uint8_t subCommand, QwpStatusRecord& record,
                          Error& error = defaultError) override;
    void sendSubCommand1D(uint8_t subCommand, QwpStatusRecord& record,
                          Error& error = defaultError) override;
    void readValue02(uint32_t& value, QwpStatusRecord& record,
                     Error& error = defaultError) override;
    void readValue03(uint32_t& value, QwpStatusRecord& record,
                     Error& error = defaultError) override;
    void readBlock0A(std::vector<uint8_t>& reply, QwpStatusRecord& record,
                     Error& error = defaultError) override;
    void readBlock0A(uint8_t* buffer, uint32_t bufferSize, uint32_t& bytesRead,
                     QwpStatusRecord& record, Error& error = defaultError) override;
    void readBlock09(std::vector<uint8_t>& reply, QwpStatusRecord& record,
                     Error& error = defaultError) override;
    void readBlock09(uint8_t* buffer, uint32_t bufferSize, uint32_t& bytesRead,
                     QwpStatusRecord& record, Error& error = defaultError) override;
    void readBlock07(std::vector<uint8_t>& reply, QwpStatusRecord& record,
                     Error& error = defaultError) override;
    void readBlock07(uint8_t* buffer, uint32_t bufferSize, uint32_t& bytesRead,
                     QwpStatusRecord& record, Error& error = defaultError) override;

    // Replies come back with their numbers in host order.
    void readErrorHistory(uint32_t type, std::vector<uint8_t>& reply, QwpStatusRecord& record,
                          Error& error = defaultError) override;
    void readErrorHistory(uint32_t type, uint8_t* buffer, uint32_t bufferSize, uint32_t& bytesRead,
                          QwpStatusRecord& record, Error& error = defaultError) override;
    void readStatus(uint32_t type, std::vector<uint8_t>& reply, QwpStatusRecord& record,
                    Error& error = defaultError) override;
    // For a job's status (type 3) data is the job id as a host-order 32-bit number.
    void readStatus(uint32_t type, const uint8_t* data, uint32_t length, uint8_t* buffer,
                    uint32_t bufferSize, uint32_t& bytesRead, QwpStatusRecord& record,
                    Error& error = defaultError) override;
    void readStatus(uint32_t type, uint8_t* buffer, uint32_t bufferSize, uint32_t& bytesRead,
                    QwpStatusRecord& record, Error& error = defaultError) override;

    // Clears an error history (5 user, 6 service, 7 interface).
    virtual void clear(uint32_t type, QwpStatusRecord& record, Error& error = defaultError);
    virtual void testPrint(uint32_t testPrintId, uint16_t copies, uint32_t& jobId,
                           QwpStatusRecord& record, Error& error = defaultError);
    // Items with a fixed record take it, numbers in host order, from the first bytes
    // of data; shorter data is refused. The caller's data is never changed.
    virtual void diagSet(uint32_t item, uint8_t p1, uint8_t p2, const uint8_t* data,
                         uint32_t length, QwpStatusRecord& record, Error& error = defaultError);
    virtual void diagGet(uint32_t item, uint8_t p1, uint8_t p2, uint8_t* buffer,
                         uint32_t bufferSize, uint32_t& bytesRead, QwpStatusRecord& record,
                         Error& error = defaultError);
    virtual void convertErrorHistory(uint8_t* bytes, uint32_t length, uint32_t type);
    virtual void convertStatus(uint8_t* bytes, uint32_t length, uint32_t type);
};

}  // namespace vrk
