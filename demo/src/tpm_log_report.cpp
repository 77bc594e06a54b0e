// The TPM event log as the kernel receives it: the boot image's copy of the
// firmware's log, and the firmware's final-events table that holds what was
// measured after the copy was taken. Every event is printed on one line,
//
//   OFFSET PCR TYPE DIGESTS SIZE DATA
//
// OFFSET the event's byte offset (in the copied log, or from the first
// entry of the final-events table), TYPE in hex, DIGESTS "alg:hex,..." with
// the algorithm id in hex, SIZE the event data's length and DATA its bytes
// in hex for events of PCR 9 (those the boot image measures), "-" for the
// others. A test replays PCR 9 from these lines.
//
// Formats (TCG PC Client Platform Firmware Profile): TCG_PCR_EVENT for the
// TCG 1.2 log and for the Spec ID event that opens a crypto-agile log;
// TCG_PCR_EVENT2 for every other crypto-agile entry. Everything is read
// through a bounds-checked span (lib/bytes.h): a damaged log ends the walk,
// it is never read past its end.
#include "demo/demo.h"
#include "demo/records.h"
#include "lib/bytes.h"

namespace {

constexpr uint32_t kCopyHeader = 9;    // size, final-events size at the copy, version
constexpr uint32_t kCopyTrailer = 3;   // zero bytes after the log
constexpr uint32_t kMaxLog = 0x100000;
constexpr uint32_t kMaxAlgorithms = 8;
constexpr uint32_t kMaxDigest = 64;
constexpr uint32_t kMaxEvents = 1024;
constexpr uint32_t kShownDataPcr = 9;
constexpr uint32_t kFinalEntries = 16;  // version u64, NumberOfEvents u64
constexpr uint16_t kSha1 = 0x0004;

struct algorithms {
    uint32_t count;
    uint16_t id[kMaxAlgorithms];
    uint16_t size[kMaxAlgorithms];
};

void put_hex_bytes(const uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        demo_putc("0123456789abcdef"[b[i] >> 4]);
        demo_putc("0123456789abcdef"[b[i] & 0xf]);
    }
}

void put_alg(uint32_t id) {
    demo_puts("0x");
    for (int shift = 12; shift >= 0; shift -= 4) demo_putc("0123456789abcdef"[(id >> shift) & 0xf]);
}

// One event line, the digests already printed by the caller between the
// head and the tail.
void event_head(const char* key, uint32_t offset, uint32_t pcr, uint32_t type) {
    demo_report_key(key);
    demo_put_dec(offset);
    demo_putc(' ');
    demo_put_dec(pcr);
    demo_putc(' ');
    demo_put_hex(type);
    demo_putc(' ');
}

void event_tail(uint32_t pcr, const uint8_t* data, uint32_t size) {
    demo_putc(' ');
    demo_put_dec(size);
    demo_putc(' ');
    if (pcr == kShownDataPcr && size != 0) put_hex_bytes(data, size);
    else demo_putc('-');
    demo_report_end();
}

// A TCG_PCR_EVENT at `at`: PCR, type, SHA-1 digest, size at 28, data at 32.
// Gives its length, or 0 when it does not fit.
uint32_t tcg12_event(const char* key, const byte_span& v, uint32_t at) {
    uint32_t pcr = 0, type = 0, size = 0;
    if (!v.read_le32(at, &pcr) || !v.read_le32(at + 4, &type) || !v.read_le32(at + 28, &size) ||
        !v.contains(at + 32, size))
        return 0;
    event_head(key, at, pcr, type);
    put_alg(kSha1);
    demo_putc(':');
    put_hex_bytes(v.data() + at + 8, 20);
    event_tail(pcr, v.data() + at + 32, size);
    return 32 + size;
}

// The Spec ID event at offset 0 of a crypto-agile log: its algorithm list,
// or false when the log does not start with one.
bool spec_id_event(const byte_span& v, algorithms& algs) {
    static constexpr char kSignature[16] = "Spec ID Event03";
    uint32_t pcr = 1, type = 0, count = 0;
    if (!v.read_le32(0, &pcr) || !v.read_le32(4, &type) || pcr != 0 || type != 3 || !v.contains(32, 28))
        return false;
    for (uint32_t i = 0; i < 20; ++i)
        if (v.data()[8 + i] != 0) return false;
    for (uint32_t i = 0; i < 16; ++i)
        if (v.data()[32 + i] != static_cast<uint8_t>(kSignature[i])) return false;
    if (!v.read_le32(56, &count) || count == 0 || count > kMaxAlgorithms) return false;
    algs.count = count;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t id = 0, size = 0;
        if (!v.read_le16(60 + 4 * i, &id) || !v.read_le16(62 + 4 * i, &size) || size > kMaxDigest) return false;
        algs.id[i] = id;
        algs.size[i] = size;
    }
    return true;
}

// A TCG_PCR_EVENT2 at `at`. Gives its length, or 0 when it does not fit or
// names an algorithm the Spec ID event does not list.
uint32_t tcg2_event(const char* key, const byte_span& v, uint32_t at, const algorithms& algs) {
    uint32_t pcr = 0, type = 0, count = 0;
    if (!v.read_le32(at, &pcr) || !v.read_le32(at + 4, &type) || !v.read_le32(at + 8, &count) || count == 0 ||
        count > kMaxAlgorithms)
        return 0;
    // Measure first, print after: a line is printed only for a whole event.
    uint32_t cursor = at + 12;
    for (uint32_t d = 0; d < count; ++d) {
        uint16_t id = 0;
        uint32_t i = 0;
        if (!v.read_le16(cursor, &id)) return 0;
        while (i < algs.count && algs.id[i] != id) ++i;
        if (i == algs.count || !v.contains(cursor + 2, algs.size[i])) return 0;
        cursor += 2 + algs.size[i];
    }
    uint32_t size = 0;
    if (!v.read_le32(cursor, &size) || !v.contains(cursor + 4, size)) return 0;
    event_head(key, at, pcr, type);
    uint32_t digest = at + 12;
    for (uint32_t d = 0; d < count; ++d) {
        uint16_t id = 0;
        uint32_t i = 0;
        (void)v.read_le16(digest, &id);
        while (algs.id[i] != id) ++i;
        if (d != 0) demo_putc(',');
        put_alg(id);
        demo_putc(':');
        put_hex_bytes(v.data() + digest + 2, algs.size[i]);
        digest += 2 + algs.size[i];
    }
    event_tail(pcr, v.data() + cursor + 4, size);
    return cursor + 4 + size - at;
}

// How many events a walk took and where it stopped: a whole log stops at
// its end.
void report_walk_end(const char* prefix, uint32_t events, uint32_t parsed) {
    demo_report_key(prefix, ".events");
    demo_put_dec(events);
    demo_report_end();
    demo_report_key(prefix, ".parsed");
    demo_put_dec(parsed);
    demo_report_end();
}

void report_algorithms(const algorithms& algs) {
    demo_report_key("tpm_log.algorithms");
    for (uint32_t i = 0; i < algs.count; ++i) {
        if (i != 0) demo_putc(',');
        put_alg(algs.id[i]);
        demo_putc(':');
        demo_put_dec(algs.size[i]);
    }
    demo_report_end();
}

// The copy; fills `algs` from its Spec ID event (count 0 when there is none).
void report_copy(const demo_memory_map& map, uint32_t table, algorithms& algs) {
    const uint8_t* head = demo_readable(map, table, kCopyHeader);
    if (head == nullptr) return demo_report_text("tpm_log", "unreadable");
    const uint32_t size = load_le32(head), final_at_copy = load_le32(head + 4), version = head[8];
    demo_report_hex("tpm_log", table);
    demo_report_dec("tpm_log.size", size);
    demo_report_dec("tpm_log.final_at_copy", final_at_copy);
    demo_report_dec("tpm_log.version", version);
    const uint8_t* r = size > kMaxLog ? nullptr : demo_readable(map, table, kCopyHeader + size + kCopyTrailer);
    if (r == nullptr) return demo_report_text("tpm_log.bytes", "unreadable");
    const uint8_t* trailer = r + kCopyHeader + size;
    demo_report_text("tpm_log.trailer", (trailer[0] | trailer[1] | trailer[2]) == 0 ? "zero" : "nonzero");

    const byte_span log(r + kCopyHeader, size);
    uint32_t at = 0, events = 0;
    if (version == 2) {
        if (!spec_id_event(log, algs)) {
            demo_report_text("tpm_log.spec_id", "absent");
            return report_walk_end("tpm_log", 0, 0);
        }
        report_algorithms(algs);
        at = tcg12_event("tpm_log.event", log, 0);
        events = 1;
        while (at < size && events < kMaxEvents) {
            const uint32_t length = tcg2_event("tpm_log.event", log, at, algs);
            if (length == 0) break;
            at += length;
            ++events;
        }
    } else {
        while (at < size && events < kMaxEvents) {
            const uint32_t length = tcg12_event("tpm_log.event", log, at);
            if (length == 0) break;
            at += length;
            ++events;
        }
    }
    report_walk_end("tpm_log", events, at);
}

// The firmware's final-events table: crypto-agile entries from offset 16,
// NumberOfEvents of them, sized by the copy's Spec ID event.
void report_final(const demo_memory_map& map, uint32_t table, const algorithms& algs) {
    const uint8_t* head = demo_readable(map, table, kFinalEntries);
    if (head == nullptr) return demo_report_text("tpm_final", "unreadable");
    demo_report_hex("tpm_final", table);
    demo_report_dec("tpm_final.version", load_le64(head));
    const uint64_t count = load_le64(head + 8);
    demo_report_dec("tpm_final.count", count);
    if (algs.count == 0) return demo_report_text("tpm_final.entries", "no algorithm list");
    const uint32_t extent = demo_readable_extent(map, table, kMaxLog);
    const byte_span entries(head + kFinalEntries, extent - kFinalEntries);
    uint32_t at = 0, events = 0;
    while (events < count && events < kMaxEvents) {
        const uint32_t length = tcg2_event("tpm_final.event", entries, at, algs);
        if (length == 0) break;
        at += length;
        ++events;
    }
    report_walk_end("tpm_final", events, at);
}

}  // namespace

void demo_report_tpm_logs(const demo_memory_map& map, uint32_t copy_table, uint32_t final_table) {
    algorithms algs = {};
    if (copy_table != 0) report_copy(map, copy_table, algs);
    if (final_table != 0) report_final(map, final_table, algs);
}
