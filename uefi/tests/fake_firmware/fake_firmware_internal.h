// Shared by the fake firmware's source files: the trampolines that the
// tables point at, as static members of one friend of fake_firmware.
#pragma once

#include <string.h>

#include "fake_firmware.h"

namespace fake_efi {

// Undoes one mapping that fake_firmware::add_memory made; address and size must be a pair it kept
// in backing_. With the declaration here, a file that includes this header can release the mapping
// without sys/mman.h.
void munmap_backing(void* address, size_t size);

// One open file or directory, built by new_file in fake_protocols.cpp. Callers hold a pointer to
// the protocol member only, and owner_of finds the fake_file again by comparing that member's
// address, so the object must not move while it is open.
struct fake_file {
    EFI_FILE_PROTOCOL protocol;
    // Not owned. file_close lowers open_files through this pointer, so the volume must outlive its
    // open files.
    fake_volume* volume;
    // Picks the path in file_read and file_info: true leads to the volume's directory handling,
    // false to a lookup of the name in volume->files with at(), which throws if the file is gone
    // from the volume.
    bool is_directory;
    std::u16string name;   // the path on the volume; "" for the root
    // Moves only after data was handed out: a directory read that ends in EFI_BUFFER_TOO_SMALL
    // leaves it alone, so the retry gets the same entry.
    uint64_t position = 0; // bytes read of a file, entries read of a directory
};

// Runs the gate; returns from the calling trampoline with a status when the
// call is faulted, or EFI_UNSUPPORTED when no model serves it.
#define FAKE_GATE(s, boot)                                                 \
    fake_firmware& fw = fake_firmware::current();                          \
    if (auto early = fw.enter(service::s, boot)) return *early;            \
    if (!fw.model_enabled(service::s)) return EFI_UNSUPPORTED

// For protocol members, which exist only once installed: counted and
// faultable, always modelled.
#define FAKE_PROTOCOL_GATE(s)                                              \
    fake_firmware& fw = fake_firmware::current();                          \
    if (auto early = fw.enter(service::s, false)) return *early

// Nested so that its functions reach the internal state of fake_firmware, and static because the
// tables hold plain function pointers with no object behind them. FAKE_GATE fetches the firmware
// from fake_firmware::current() instead, so a call acts on the instance that is current at that
// moment. Each trampoline's signature, EFIAPI included, has to match its table slot.
struct fake_firmware::implementation {
    static fake_firmware::handle_record* handle(EFI_HANDLE h);
    // Uses the 16 raw bytes of the GUID as a key. The explicit length is needed because a GUID may
    // contain zero bytes, at which a C string would end.
    static std::string guid_key(const EFI_GUID& g) { return std::string(reinterpret_cast<const char*>(&g), 16); }
    // Makes memory map keys handed out earlier stale. If GetMemoryMap reported key 5 and this
    // raises it to 6, ExitBootServices with 5 answers EFI_INVALID_PARAMETER.
    static void bump_key(fake_firmware& fw) { ++fw.map_key_; }

    // Boot services.
    static EFI_TPL EFIAPI RaiseTPL(EFI_TPL);
    // Returns nothing, so FAKE_GATE cannot be used in it: the macro returns a status. The same
    // holds for CopyMem, SetMem and ResetSystem.
    static VOID EFIAPI RestoreTPL(EFI_TPL);
    static EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS*);
    static EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS, UINTN);
    static EFI_STATUS EFIAPI GetMemoryMap(UINTN*, EFI_MEMORY_DESCRIPTOR*, UINTN*, UINTN*, UINT32*);
    static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN, VOID**);
    static EFI_STATUS EFIAPI FreePool(VOID*);
    static EFI_STATUS EFIAPI CreateEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, VOID*, EFI_EVENT*);
    static EFI_STATUS EFIAPI SetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64);
    static EFI_STATUS EFIAPI WaitForEvent(UINTN, EFI_EVENT*, UINTN*);
    static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT);
    static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT);
    static EFI_STATUS EFIAPI CheckEvent(EFI_EVENT);
    static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE*, const EFI_GUID*, EFI_INTERFACE_TYPE, VOID*);
    static EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE, const EFI_GUID*, VOID*, VOID*);
    static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE, const EFI_GUID*, VOID*);
    static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE, const EFI_GUID*, VOID**);
    static EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID*, EFI_EVENT, VOID**);
    static EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID*, VOID*, UINTN*, EFI_HANDLE*);
    static EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID*, EFI_DEVICE_PATH_PROTOCOL**, EFI_HANDLE*);
    static EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID*, VOID*);
    static EFI_STATUS EFIAPI LoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN, EFI_HANDLE*);
    static EFI_STATUS EFIAPI StartImage(EFI_HANDLE, UINTN*, CHAR16**);
    static EFI_STATUS EFIAPI Exit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16*);
    static EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE);
    static EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE, UINTN);
    static EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64*);
    static EFI_STATUS EFIAPI Stall(UINTN);
    static EFI_STATUS EFIAPI SetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16*);
    static EFI_STATUS EFIAPI ConnectController(EFI_HANDLE, EFI_HANDLE*, EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN);
    static EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE);
    static EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE, const EFI_GUID*, VOID**, EFI_HANDLE, EFI_HANDLE, UINT32);
    static EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE, const EFI_GUID*, EFI_HANDLE, EFI_HANDLE);
    static EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE, const EFI_GUID*,
                                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY**, UINTN*);
    static EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE, EFI_GUID***, UINTN*);
    static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID*, VOID*, UINTN*,
                                                EFI_HANDLE**);
    static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID*, VOID*, VOID**);
    // The variable arguments are pairs of a GUID pointer and an interface pointer, ended by a null
    // GUID pointer.
    static EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE*, ...);
    static EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE, ...);
    static EFI_STATUS EFIAPI CalculateCrc32(VOID*, UINTN, UINT32*);
    static VOID EFIAPI CopyMem(VOID*, VOID*, UINTN);
    static VOID EFIAPI SetMem(VOID*, UINTN, UINT8);
    static EFI_STATUS EFIAPI CreateEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const VOID*, const EFI_GUID*,
                                           EFI_EVENT*);

    // Runtime services.
    static EFI_STATUS EFIAPI GetTime(EFI_TIME*, EFI_TIME_CAPABILITIES*);
    static EFI_STATUS EFIAPI SetTime(EFI_TIME*);
    static EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN*, BOOLEAN*, EFI_TIME*);
    static EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME*);
    static EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR*);
    static EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID**);
    static EFI_STATUS EFIAPI GetVariable(const CHAR16*, const EFI_GUID*, UINT32*, UINTN*, VOID*);
    static EFI_STATUS EFIAPI GetNextVariableName(UINTN*, CHAR16*, EFI_GUID*);
    static EFI_STATUS EFIAPI SetVariable(const CHAR16*, const EFI_GUID*, UINT32, UINTN, VOID*);
    static EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32*);
    static VOID EFIAPI ResetSystem(EFI_RESET_TYPE, EFI_STATUS, UINTN, VOID*);
    static EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS);
    static EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER**, UINTN, UINT64*, EFI_RESET_TYPE*);
    static EFI_STATUS EFIAPI QueryVariableInfo(UINT32, UINT64*, UINT64*, UINT64*);

    // Console.
    static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, CHAR16*);
    static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY*);

    // Memory helpers (fake_memory.cpp).
    static bool carve(fake_firmware& fw, uint64_t start, uint64_t pages, EFI_MEMORY_TYPE from, EFI_MEMORY_TYPE to);
    // Only searches; the caller claims the range with carve. On false *start is not written.
    static bool find_free(fake_firmware& fw, uint64_t pages, uint64_t max_end, uint64_t* start);
    static bool signaled(fake_firmware& fw, EFI_EVENT e);
};

}  // namespace fake_efi
