// The stub's own options, picked out of the command line. Everything else on
// the line is the kernel's and is left alone.
#include "uefi/options.h"

#include "lib/string.h"
#include "uefi/efi_services.h"
#include "uefi/graphics_options.h"
#include "uefi/stub_globals.h"

#include "options_internal.h"

namespace {

bool key_is(const char* key, const char* word) { return KELVO_STRING_NAME(strcmp)(key, word) == 0; }

// The items of "efi=": every one of these steps runs, in this order, so that
// within one list "no_disable_early_pci_dma" wins whatever the order.
void apply_efi_items(const char* list) {
    nochunk_flag = list_contains_option(list, "nochunk") ? 1 : 0;
    if (list_contains_option(list, "novamap")) novamap_flag = 1;
    efi_option_reset_flag = 0;
    if (list_contains_option(list, "disable_early_pci_dma")) disable_early_pci_dma_flag = 1;
    if (list_contains_option(list, "no_disable_early_pci_dma")) disable_early_pci_dma_flag = 0;
    if (list_contains_option(list, "debug")) stub_log_level = 10;
}

}  // namespace

char* skip_whitespace(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (char_is_blank(*p)) ++p;
    return const_cast<char*>(reinterpret_cast<const char*>(p));
}

char* next_command_line_token(char* position, char** key, char** value) {
    bool quoting = false;
    char* start = position;
    if (*start == '"') {
        ++start;
        quoting = true;
    }
    bool opened_quoted = quoting;

    // Scan to a NUL, or to a blank outside quotes. The first "=" past offset 0
    // splits key from value (inside quotes too); every quote flips quoting.
    size_t end = 0;
    size_t split = 0;
    bool has_split = false;
    for (;; ++end) {
        unsigned char c = static_cast<unsigned char>(start[end]);
        if (c == 0) break;
        if (char_is_blank(c) && !quoting) break;
        if (c == '=' && !has_split && end > 0) {
            split = end;
            has_split = true;
        }
        if (c == '"') quoting = !quoting;
    }
    bool ended_at_blank = start[end] != 0;

    *key = start;
    *value = nullptr;
    if (has_split) {
        start[split] = '\0';
        char* v = start + split + 1;
        if (*v == '"') {
            ++v;
            if (start[end - 1] == '"') start[end - 1] = '\0';
        }
        *value = v;
    }
    if (opened_quoted && end > 0 && start[end - 1] == '"') start[end - 1] = '\0';

    char* next = start + end;
    if (ended_at_blank) {
        *next = '\0';
        ++next;
    }
    return skip_whitespace(next);
}

int list_contains_option(const char* list, const char* item) {
    size_t length = KELVO_STRING_NAME(strlen)(item);
    const char* p = list;
    while (*p != '\0') {
        if (KELVO_STRING_NAME(strncmp)(p, item, length) == 0 && (p[length] == ',' || p[length] == '\0')) return 1;
        while (*p != '\0' && *p != ',') ++p;
        if (*p == ',') ++p;
    }
    return 0;
}

EFI_STATUS parse_command_line_options(const char* line) {
    if (line == nullptr) return EFI_SUCCESS;
    size_t length = KELVO_STRING_NAME(strnlen)(line, 1023);
    EFI_BOOT_SERVICES* bs = stub_system_table->BootServices;
    void* pool = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, length + 1, &pool);
    if (status != EFI_SUCCESS) return status;
    // The tokenizer cuts the copy with NULs; the line itself stays whole for
    // the kernel's "bootargs".
    char* copy = static_cast<char*>(pool);
    KELVO_STRING_NAME(memcpy)(copy, line, length);
    copy[length] = '\0';

    char* position = skip_whitespace(copy);
    while (*position != '\0') {
        char* key;
        char* value;
        position = next_command_line_token(position, &key, &value);
        if (value == nullptr && key_is(key, "--")) break;
        if (key_is(key, "nokaslr")) {
            nokaslr_flag = 1;
        } else if (key_is(key, "quiet")) {
            stub_log_level = 4;
        } else if (key_is(key, "noinitrd")) {
            noinitrd_flag = 1;
        } else if (value != nullptr && key_is(key, "efi")) {
            apply_efi_items(value);
        } else if (value != nullptr && key_is(key, "video") && has_prefix(value, "efifb:")) {
            parse_efifb_options(value + 6);
        }
    }
    (void)bs->FreePool(pool);
    return EFI_SUCCESS;
}
