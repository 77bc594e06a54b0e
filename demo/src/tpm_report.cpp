// PCR 9 read from the TPM itself, so that a test can replay the events the
// boot image measured and compare. The TPM sits behind the FIFO (TIS)
// interface of the TCG PC Client Platform TPM Profile: per locality a 4 KiB
// register page with the access register, the status register and the data
// FIFO. The kernel uses locality 0, sends one command at a time and polls;
// every wait is bounded, so a TPM that does not answer ends in an error line.
#include <libfdt.h>

#include "demo/demo.h"
#include "demo/fdt_address.h"
#include "demo/records.h"
#include "lib/bytes.h"

namespace {

// Locality 0 registers.
constexpr uint32_t kAccess = 0x000;
constexpr uint32_t kStatus = 0x018;
constexpr uint32_t kFifo = 0x024;
constexpr uint32_t kDidVid = 0xf00;

constexpr uint8_t kAccessValid = 0x80;
constexpr uint8_t kAccessActive = 0x20;
constexpr uint8_t kAccessRequestUse = 0x02;
constexpr uint32_t kStsValid = 0x80;
constexpr uint32_t kStsCommandReady = 0x40;
constexpr uint32_t kStsGo = 0x20;
constexpr uint32_t kStsDataAvail = 0x10;
constexpr uint32_t kStsExpect = 0x08;

// Polls of a register before giving up; each is a device access that the
// emulator serves in about a microsecond, so this is seconds.
constexpr uint32_t kPolls = 5000000;

constexpr uint16_t kTagNoSessions = 0x8001;
constexpr uint32_t kCcPcrRead = 0x0000017e;
constexpr uint32_t kPcr = 9;
constexpr uint32_t kMaxResponse = 256;

uint8_t read8(uint32_t base, uint32_t reg) { return *reinterpret_cast<volatile uint8_t*>(base + reg); }
void write8(uint32_t base, uint32_t reg, uint8_t v) { *reinterpret_cast<volatile uint8_t*>(base + reg) = v; }
uint32_t read32(uint32_t base, uint32_t reg) { return *reinterpret_cast<volatile uint32_t*>(base + reg); }
void write32(uint32_t base, uint32_t reg, uint32_t v) { *reinterpret_cast<volatile uint32_t*>(base + reg) = v; }

uint32_t failed(const char*& error, const char* why) {
    error = why;
    return 0;
}

bool wait_status(uint32_t base, uint32_t mask, uint32_t want) {
    for (uint32_t i = 0; i < kPolls; ++i)
        if ((read32(base, kStatus) & mask) == want) return true;
    return false;
}

bool request_locality(uint32_t base) {
    if ((read8(base, kAccess) & (kAccessValid | kAccessActive)) == (kAccessValid | kAccessActive)) return true;
    write8(base, kAccess, kAccessRequestUse);
    for (uint32_t i = 0; i < kPolls; ++i)
        if ((read8(base, kAccess) & (kAccessValid | kAccessActive)) == (kAccessValid | kAccessActive)) return true;
    return false;
}

// One command and its response; the response's length, or 0 with `error`
// set to what failed.
uint32_t transact(uint32_t base, const uint8_t* command, uint32_t length, uint8_t* response, const char*& error) {
    write32(base, kStatus, kStsCommandReady);
    if (!wait_status(base, kStsCommandReady, kStsCommandReady)) return failed(error, "not ready");
    for (uint32_t i = 0; i < length; ++i) {
        // The burst count (bits 8-23) says how many bytes the FIFO takes now.
        uint32_t polls = 0;
        while (((read32(base, kStatus) >> 8) & 0xffff) == 0)
            if (++polls == kPolls) return failed(error, "FIFO full");
        write8(base, kFifo, command[i]);
    }
    if (!wait_status(base, kStsValid | kStsExpect, kStsValid)) return failed(error, "command not taken");
    write32(base, kStatus, kStsGo);
    if (!wait_status(base, kStsValid | kStsDataAvail, kStsValid | kStsDataAvail))
        return failed(error, "no response");
    uint32_t size = 6;
    for (uint32_t i = 0; i < size; ++i) {
        if ((read32(base, kStatus) & (kStsValid | kStsDataAvail)) != (kStsValid | kStsDataAvail))
            return failed(error, "response cut short");
        response[i] = read8(base, kFifo);
        if (i == 5) {
            size = load_be32(response + 2);
            if (size < 10 || size > kMaxResponse) return failed(error, "bad response size");
        }
    }
    write32(base, kStatus, kStsCommandReady);
    return size;
}

// TPM2_PCR_Read of PCR 9 in one bank; the line "tpm.pcr9.NAME=" gives the
// digest in hex, "absent" when the bank is not allocated, or an error.
void read_pcr9(uint32_t base, uint16_t algorithm, const char* name) {
    // Header (tag, size, command code), then TPML_PCR_SELECTION with one
    // TPMS_PCR_SELECTION: hash, sizeofSelect 3, the PCR bit map.
    uint8_t command[20] = {};
    store_be16(command, kTagNoSessions);
    store_be32(command + 2, sizeof(command));
    store_be32(command + 6, kCcPcrRead);
    store_be32(command + 10, 1);
    store_be16(command + 14, algorithm);
    command[16] = 3;
    command[17 + kPcr / 8] = static_cast<uint8_t>(1u << (kPcr % 8));

    uint8_t response[kMaxResponse];
    const char* error = nullptr;
    const uint32_t size = transact(base, command, sizeof(command), response, error);
    demo_report_key("tpm.pcr9.", name);
    if (size == 0) {
        demo_puts("error ");
        demo_puts(error);
        return demo_report_end();
    }
    const uint32_t code = load_be32(response + 6);
    if (code != 0) {
        demo_puts("error response ");
        demo_put_hex(code);
        return demo_report_end();
    }
    // Response: header (10), pcrUpdateCounter (4), the selection back
    // (count, then hash, sizeofSelect, bit map), then TPML_DIGEST (count,
    // then size-prefixed digests).
    uint32_t at = 14, digests = 0, length = 0;
    bool whole = at + 4 <= size;
    const uint32_t selections = whole ? load_be32(response + at) : 0;
    at += 4;
    for (uint32_t i = 0; whole && i < selections; ++i) {
        whole = at + 3 <= size;
        if (whole) at += 3 + response[at + 2];
    }
    whole = whole && at + 4 <= size;
    if (whole) digests = load_be32(response + at);
    at += 4;
    if (whole && digests != 0) {
        whole = at + 2 <= size;
        if (whole) length = load_be16(response + at);
        at += 2;
        whole = whole && at + length <= size;
    }
    if (!whole) demo_puts("error response cut short");
    else if (digests == 0) demo_puts("absent");
    for (uint32_t i = 0; whole && i < length; ++i) {
        demo_putc("0123456789abcdef"[response[at + i] >> 4]);
        demo_putc("0123456789abcdef"[response[at + i] & 0xf]);
    }
    demo_report_end();
}

}  // namespace

void demo_report_tpm(const void* tree) {
    if (tree == nullptr) return;
    const int node = fdt_node_offset_by_compatible(tree, -1, "tcg,tpm-tis-mmio");
    if (node < 0) return;
    uint64_t base = 0, size = 0;
    if (!demo_fdt_reg_address(tree, node, base, size)) return demo_report_text("tpm", "no reg");
    if (base >= 0x100000000ull || (base & 0xfff) != 0) return demo_report_text("tpm", "unreachable");
    const auto b = static_cast<uint32_t>(base);
    demo_report_hex("tpm", b);
    demo_report_hex("tpm.did_vid", read32(b, kDidVid));
    if (!request_locality(b)) return demo_report_text("tpm.locality", "not granted");
    read_pcr9(b, 0x0004, "sha1");
    read_pcr9(b, 0x000b, "sha256");
}
