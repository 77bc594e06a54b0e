// Layouts that the firmware or the kernel fixes. Records whose layout does not
// depend on the pointer width are checked in both builds; the 32-bit UEFI
// layouts of pointer-carrying records only in the image build, where pointers
// and UINTN are 32 bits.
#include <stddef.h>

#include "uefi/display_record.h"
#include "uefi/efi.h"
#include "uefi/measure.h"

static_assert(sizeof(EFI_GUID) == 16);
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
static_assert(sizeof(CHAR16) == 2);

// Memory descriptor fields at 0, 8, 16, 24, 32.
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Type) == 0);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);

// The tagged-event record: a packed 26-byte header, then the description.
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14);
static_assert(sizeof(EFI_CC_EVENT_HEADER) == 14);
static_assert(sizeof(tagged_event_header) == TAGGED_EVENT_HEADER_SIZE);
static_assert(offsetof(tagged_event_header, Header.HeaderSize) == 4);
static_assert(offsetof(tagged_event_header, Header.HeaderVersion) == 8);
static_assert(offsetof(tagged_event_header, Header.PCRIndex) == 10);
static_assert(offsetof(tagged_event_header, Header.EventType) == 14);
static_assert(offsetof(tagged_event_header, taggedEventID) == 18);
static_assert(offsetof(tagged_event_header, taggedEventDataSize) == 22);
static_assert(offsetof(EFI_TCG2_EVENT, Event) == 18);
static_assert(offsetof(EFI_CC_EVENT, Event) == 18);
static_assert(sizeof(tagged_event_row) == 64);
static_assert(sizeof(EFI_TCG2_FINAL_EVENTS_TABLE) == 16);

// The display record.
static_assert(sizeof(display_record) == DISPLAY_RECORD_SIZE);
static_assert(offsetof(display_record, video_type) == 0x0f);
static_assert(offsetof(display_record, display_width) == 0x12);
static_assert(offsetof(display_record, display_height) == 0x14);
static_assert(offsetof(display_record, display_depth) == 0x16);
static_assert(offsetof(display_record, frame_buffer_base) == 0x18);
static_assert(offsetof(display_record, frame_buffer_size) == 0x1c);
static_assert(offsetof(display_record, line_length) == 0x24);
static_assert(offsetof(display_record, red_size) == 0x26);
static_assert(offsetof(display_record, reserved_position) == 0x2d);
static_assert(offsetof(display_record, capabilities) == 0x32);
static_assert(offsetof(display_record, display_flags) == 0x36);
static_assert(offsetof(display_record, frame_buffer_base_high) == 0x3a);

static_assert(sizeof(EFI_FILE_INFO) >= EFI_FILE_INFO_FIXED_SIZE);
static_assert(offsetof(EFI_FILE_INFO, FileSize) == 8);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);
static_assert(offsetof(EFI_FILE_INFO, FileName) == EFI_FILE_INFO_FIXED_SIZE);
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);
static_assert(sizeof(EFI_RT_PROPERTIES_TABLE) == 8);
static_assert(offsetof(EFI_RT_PROPERTIES_TABLE, RuntimeServicesSupported) == 4);
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);
static_assert(sizeof(EFI_INPUT_KEY) == 4);

// Function-pointer tables: every member one pointer after the 24-byte header,
// in the specification's order, whatever the pointer width.
#define KELVO_SLOT(type, member, n) static_assert(offsetof(type, member) == 24 + (n) * sizeof(void*))
KELVO_SLOT(EFI_BOOT_SERVICES, RaiseTPL, 0);
KELVO_SLOT(EFI_BOOT_SERVICES, AllocatePages, 2);
KELVO_SLOT(EFI_BOOT_SERVICES, AllocatePool, 5);
KELVO_SLOT(EFI_BOOT_SERVICES, CreateEvent, 7);
KELVO_SLOT(EFI_BOOT_SERVICES, HandleProtocol, 16);
KELVO_SLOT(EFI_BOOT_SERVICES, LocateHandle, 19);
KELVO_SLOT(EFI_BOOT_SERVICES, InstallConfigurationTable, 21);
KELVO_SLOT(EFI_BOOT_SERVICES, ExitBootServices, 26);
KELVO_SLOT(EFI_BOOT_SERVICES, Stall, 28);
KELVO_SLOT(EFI_BOOT_SERVICES, DisconnectController, 31);
KELVO_SLOT(EFI_BOOT_SERVICES, LocateProtocol, 37);
KELVO_SLOT(EFI_BOOT_SERVICES, CreateEventEx, 43);
static_assert(sizeof(EFI_BOOT_SERVICES) == 24 + 44 * sizeof(void*));
KELVO_SLOT(EFI_RUNTIME_SERVICES, GetTime, 0);
KELVO_SLOT(EFI_RUNTIME_SERVICES, SetVirtualAddressMap, 4);
KELVO_SLOT(EFI_RUNTIME_SERVICES, GetVariable, 6);
KELVO_SLOT(EFI_RUNTIME_SERVICES, SetVariable, 8);
KELVO_SLOT(EFI_RUNTIME_SERVICES, QueryVariableInfo, 13);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 24 + 14 * sizeof(void*));
#undef KELVO_SLOT

#if defined(KELVO_IMAGE)
// 32-bit UEFI: UINTN and pointers are 4 bytes, 64-bit fields 8-aligned.
static_assert(sizeof(void*) == 4 && sizeof(UINTN) == 4);
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);
static_assert(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16);

static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 36);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 44);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 56);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 60);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 64);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 72);
static_assert(sizeof(EFI_BOOT_SERVICES) == 200);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 80);

static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 12);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 32);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 56);

static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 8);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 4);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 36);

static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode) == 12);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info) == 8);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 16);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferSize) == 24);
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 32);

static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 20);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 36);

static_assert(offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 8);
static_assert(offsetof(EFI_CC_MEASUREMENT_PROTOCOL, MapPcrToMrIndex) == 12);
static_assert(offsetof(EFI_RNG_PROTOCOL, GetRNG) == 4);

static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 24);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 56);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 72);
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 88);

static_assert(offsetof(EFI_MEMORY_ATTRIBUTE_PROTOCOL, ClearMemoryAttributes) == 8);
#endif
