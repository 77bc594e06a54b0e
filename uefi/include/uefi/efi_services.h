// The system table, the boot services and the runtime services, in the member
// order of the UEFI specification (chapters 4, 7 and 8). Members the stub
// never calls keep their place with their published signatures, so the
// offsets of the ones it does call are right.
#pragma once

#include "uefi/efi_types.h"

// Declarations suffice, as the tables hold only pointers to these types; the console and
// device-path headers stay optional for users of this one.
struct EFI_DEVICE_PATH_PROTOCOL;
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_BOOT_SERVICES;
struct EFI_RUNTIME_SERVICES;

// The text reads backwards in the constant because the low byte is stored first: 0x49 is the "I"
// at the lowest address.
#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ull    // "IBI SYST"
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ull   // "BOOTSERV"
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ull  // "RUNTSERV"

// One configuration-table entry: 20 bytes on 32-bit UEFI.
struct EFI_CONFIGURATION_TABLE {
    EFI_GUID VendorGuid;
    VOID* VendorTable;
};

struct EFI_SYSTEM_TABLE {
    EFI_TABLE_HEADER Hdr;
    CHAR16* FirmwareVendor;
    UINT32 FirmwareRevision;
    EFI_HANDLE ConsoleInHandle;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
    EFI_HANDLE ConsoleOutHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
    EFI_HANDLE StandardErrorHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
    EFI_RUNTIME_SERVICES* RuntimeServices;
    // Invalid once ExitBootServices has succeeded, as are the console handles and protocols above;
    // RuntimeServices and ConfigurationTable stay usable.
    EFI_BOOT_SERVICES* BootServices;
    // Count and array belong together and both may change when a table is installed or removed, so
    // read them again instead of keeping copies.
    UINTN NumberOfTableEntries;
    EFI_CONFIGURATION_TABLE* ConfigurationTable;
};

// Event types and timer kinds.
#define EVT_TIMER 0x80000000u
#define EVT_RUNTIME 0x40000000u
#define EVT_NOTIFY_WAIT 0x00000100u
#define EVT_NOTIFY_SIGNAL 0x00000200u
// A complete type value, not a flag to combine: it already contains EVT_NOTIFY_SIGNAL (0x200).
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201u
// Contains EVT_RUNTIME (0x40000000) and EVT_NOTIFY_SIGNAL (0x200), so it too is passed to
// CreateEvent as it stands.
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202u

// Higher levels interrupt lower ones. Images start at TPL_APPLICATION, and many services may not
// be called from the upper levels.
#define TPL_APPLICATION 4u
#define TPL_CALLBACK 8u
#define TPL_NOTIFY 16u
#define TPL_HIGH_LEVEL 31u

typedef UINT32 EFI_TIMER_DELAY;
#define TimerCancel 0u
#define TimerPeriodic 1u
#define TimerRelative 2u

// Selects which arguments of the LocateHandle calls count: ByProtocol uses Protocol,
// ByRegisterNotify uses SearchKey, AllHandles ignores both.
typedef UINT32 EFI_LOCATE_SEARCH_TYPE;
#define AllHandles 0u
#define ByRegisterNotify 1u
#define ByProtocol 2u

typedef UINT32 EFI_INTERFACE_TYPE;
#define EFI_NATIVE_INTERFACE 0u

typedef UINT32 EFI_RESET_TYPE;
#define EfiResetCold 0u
#define EfiResetWarm 1u
#define EfiResetShutdown 2u
#define EfiResetPlatformSpecific 3u

// OpenProtocol attributes.
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x00000001u
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x00000002u
// Asks whether the protocol is present without returning its interface.
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x00000004u
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008u
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x00000010u
// Opens made with this or BY_DRIVER are recorded and need a matching CloseProtocol; an exclusive
// open can make the firmware disconnect drivers that hold the protocol.
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x00000020u

// Runs at the NotifyTpl given when the event was created, so it can interrupt code at lower levels
// and must not block.
typedef VOID(EFIAPI* EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID* Context);

struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
    EFI_HANDLE AgentHandle;
    EFI_HANDLE ControllerHandle;
    UINT32 Attributes;
    UINT32 OpenCount;
};

struct EFI_CAPSULE_HEADER {
    EFI_GUID CapsuleGuid;
    // The payload starts this many bytes from the capsule's start, which can be more than
    // sizeof(EFI_CAPSULE_HEADER); CapsuleImageSize counts header and payload.
    UINT32 HeaderSize;
    UINT32 Flags;
    UINT32 CapsuleImageSize;
};

struct EFI_BOOT_SERVICES {
    EFI_TABLE_HEADER Hdr;

    // Task priority.
    EFI_TPL(EFIAPI* RaiseTPL)(EFI_TPL NewTpl);
    // Takes the value that the matching RaiseTPL returned; nested pairs must be undone in reverse
    // order.
    VOID(EFIAPI* RestoreTPL)(EFI_TPL OldTpl);

    // Memory.
    EFI_STATUS(EFIAPI* AllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                      EFI_PHYSICAL_ADDRESS* Memory);
    // Pages are 4 KiB and the count is the caller's to remember: a 0x200000-byte block is 512
    // pages.
    EFI_STATUS(EFIAPI* FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
    // Step through the map by the returned DescriptorSize, which may exceed
    // sizeof(EFI_MEMORY_DESCRIPTOR). Allocating the buffer can itself add descriptors, so leave
    // room beyond the size first reported. MapKey names this state of the map and goes stale when
    // the map changes.
    EFI_STATUS(EFIAPI* GetMemoryMap)(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                                     UINTN* DescriptorSize, UINT32* DescriptorVersion);
    EFI_STATUS(EFIAPI* AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
    EFI_STATUS(EFIAPI* FreePool)(VOID* Buffer);

    // Events and timers.
    EFI_STATUS(EFIAPI* CreateEvent)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    VOID* NotifyContext, EFI_EVENT* Event);
    // TriggerTime is in 100 ns units: one second is 10,000,000.
    EFI_STATUS(EFIAPI* SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
    // Allowed at TPL_APPLICATION only; Index tells which event of the array ended the wait.
    EFI_STATUS(EFIAPI* WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
    EFI_STATUS(EFIAPI* SignalEvent)(EFI_EVENT Event);
    EFI_STATUS(EFIAPI* CloseEvent)(EFI_EVENT Event);
    EFI_STATUS(EFIAPI* CheckEvent)(EFI_EVENT Event);

    // Protocol handlers.
    EFI_STATUS(EFIAPI* InstallProtocolInterface)(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                 EFI_INTERFACE_TYPE InterfaceType, VOID* Interface);
    EFI_STATUS(EFIAPI* ReinstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                   VOID* OldInterface, VOID* NewInterface);
    EFI_STATUS(EFIAPI* UninstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                   VOID* Interface);
    EFI_STATUS(EFIAPI* HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface);
    // Holds one pointer's place in the table; without it each later member would be called through
    // its neighbour's slot.
    VOID* Reserved;
    EFI_STATUS(EFIAPI* RegisterProtocolNotify)(const EFI_GUID* Protocol, EFI_EVENT Event, VOID** Registration);
    // BufferSize is in bytes, so with 4-byte handles 12 means three; the caller supplies the
    // buffer.
    EFI_STATUS(EFIAPI* LocateHandle)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                     VOID* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);
    // DevicePath is also an output: it is moved to the first node that the match did not cover.
    // Pass a copy of the pointer if the start is still needed.
    EFI_STATUS(EFIAPI* LocateDevicePath)(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                         EFI_HANDLE* Device);
    // Stores the pointer, not a copy, so the table's memory must outlive its entry. A NULL Table
    // removes the entry; do that before freeing the memory.
    EFI_STATUS(EFIAPI* InstallConfigurationTable)(const EFI_GUID* Guid, VOID* Table);

    // Images.
    EFI_STATUS(EFIAPI* LoadImage)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                  EFI_DEVICE_PATH_PROTOCOL* DevicePath, VOID* SourceBuffer, UINTN SourceSize,
                                  EFI_HANDLE* ImageHandle);
    EFI_STATUS(EFIAPI* StartImage)(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData);
    EFI_STATUS(EFIAPI* Exit)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16* ExitData);
    EFI_STATUS(EFIAPI* UnloadImage)(EFI_HANDLE ImageHandle);
    // Fails with EFI_INVALID_PARAMETER when MapKey is stale. Firmware may already be partly shut
    // down by then, so a retry should fetch a new map into an existing buffer and call again,
    // without other boot services.
    EFI_STATUS(EFIAPI* ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);

    // Miscellaneous.
    EFI_STATUS(EFIAPI* GetNextMonotonicCount)(UINT64* Count);
    // Microseconds, unlike the 100 ns units of SetTimer.
    EFI_STATUS(EFIAPI* Stall)(UINTN Microseconds);
    // Timeout is in seconds, and 0 turns the watchdog off.
    EFI_STATUS(EFIAPI* SetWatchdogTimer)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                         CHAR16* WatchdogData);

    // Driver support.
    EFI_STATUS(EFIAPI* ConnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE* DriverImageHandle,
                                          EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath, BOOLEAN Recursive);
    EFI_STATUS(EFIAPI* DisconnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                             EFI_HANDLE ChildHandle);

    // Open and close protocol.
    EFI_STATUS(EFIAPI* OpenProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface,
                                     EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
    // AgentHandle and ControllerHandle must repeat those of the OpenProtocol call, or the open is
    // not found.
    EFI_STATUS(EFIAPI* CloseProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_HANDLE AgentHandle,
                                      EFI_HANDLE ControllerHandle);
    EFI_STATUS(EFIAPI* OpenProtocolInformation)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer,
                                                UINTN* EntryCount);

    // Library.
    EFI_STATUS(EFIAPI* ProtocolsPerHandle)(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer,
                                           UINTN* ProtocolBufferCount);
    // Unlike LocateHandle, it counts handles rather than bytes and allocates the array, which the
    // caller releases with FreePool.
    EFI_STATUS(EFIAPI* LocateHandleBuffer)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                           VOID* SearchKey, UINTN* NoHandles, EFI_HANDLE** Buffer);
    // Returns one matching interface without its handle; use the handle calls where several
    // devices may carry the protocol.
    EFI_STATUS(EFIAPI* LocateProtocol)(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface);
    // The arguments are pairs of GUID pointer and interface, closed by a NULL. The compiler cannot
    // check them; if one pair fails, those already installed are taken back.
    EFI_STATUS(EFIAPI* InstallMultipleProtocolInterfaces)(EFI_HANDLE* Handle, ...);
    EFI_STATUS(EFIAPI* UninstallMultipleProtocolInterfaces)(EFI_HANDLE Handle, ...);

    // CRC.
    EFI_STATUS(EFIAPI* CalculateCrc32)(VOID* Data, UINTN DataSize, UINT32* Crc32);

    // Memory utilities.
    VOID(EFIAPI* CopyMem)(VOID* Destination, VOID* Source, UINTN Length);
    // Size comes before Value, the reverse of memset.
    VOID(EFIAPI* SetMem)(VOID* Buffer, UINTN Size, UINT8 Value);
    // Events created with the same EventGroup are signalled together; a NULL group makes this
    // equal to CreateEvent.
    EFI_STATUS(EFIAPI* CreateEventEx)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                      const VOID* NotifyContext, const EFI_GUID* EventGroup, EFI_EVENT* Event);
};

// Variable attributes.
#define EFI_VARIABLE_NON_VOLATILE 0x00000001u
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002u
// Has to be combined with EFI_VARIABLE_BOOTSERVICE_ACCESS: the pair is 0x6, or 0x7 for a variable
// that also survives a reset.
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004u

// Bits of RuntimeServicesSupported in EFI_RT_PROPERTIES_TABLE.
#define EFI_RT_SUPPORTED_GET_TIME 0x0001u
// A clear bit means the service is unavailable after ExitBootServices; the fourteen bits together
// are 0x3fff.
#define EFI_RT_SUPPORTED_SET_TIME 0x0002u
#define EFI_RT_SUPPORTED_GET_WAKEUP_TIME 0x0004u
#define EFI_RT_SUPPORTED_SET_WAKEUP_TIME 0x0008u
#define EFI_RT_SUPPORTED_GET_VARIABLE 0x0010u
#define EFI_RT_SUPPORTED_GET_NEXT_VARIABLE_NAME 0x0020u
#define EFI_RT_SUPPORTED_SET_VARIABLE 0x0040u
#define EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP 0x0080u
#define EFI_RT_SUPPORTED_CONVERT_POINTER 0x0100u
#define EFI_RT_SUPPORTED_GET_NEXT_HIGH_MONOTONIC_COUNT 0x0200u
#define EFI_RT_SUPPORTED_RESET_SYSTEM 0x0400u
#define EFI_RT_SUPPORTED_UPDATE_CAPSULE 0x0800u
#define EFI_RT_SUPPORTED_QUERY_CAPSULE_CAPABILITIES 0x1000u
#define EFI_RT_SUPPORTED_QUERY_VARIABLE_INFO 0x2000u

struct EFI_RT_PROPERTIES_TABLE {
    UINT16 Version;
    // Size of the whole table in bytes: 2 + 2 + 4 is 8.
    UINT16 Length;
    UINT32 RuntimeServicesSupported;
};

struct EFI_RUNTIME_SERVICES {
    EFI_TABLE_HEADER Hdr;

    // Time.
    EFI_STATUS(EFIAPI* GetTime)(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities);
    EFI_STATUS(EFIAPI* SetTime)(EFI_TIME* Time);
    EFI_STATUS(EFIAPI* GetWakeupTime)(BOOLEAN* Enabled, BOOLEAN* Pending, EFI_TIME* Time);
    EFI_STATUS(EFIAPI* SetWakeupTime)(BOOLEAN Enable, EFI_TIME* Time);

    // Virtual memory.
    EFI_STATUS(EFIAPI* SetVirtualAddressMap)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                             UINT32 DescriptorVersion, EFI_MEMORY_DESCRIPTOR* VirtualMap);
    // Usable only from handlers of the virtual-address-change event, while SetVirtualAddressMap is
    // running.
    EFI_STATUS(EFIAPI* ConvertPointer)(UINTN DebugDisposition, VOID** Address);

    // Variables.
    EFI_STATUS(EFIAPI* GetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                    UINTN* DataSize, VOID* Data);
    // Start with an empty name, then pass back each returned name and GUID; EFI_NOT_FOUND ends the
    // list. The size is in bytes, and a too small buffer gives EFI_BUFFER_TOO_SMALL.
    EFI_STATUS(EFIAPI* GetNextVariableName)(UINTN* VariableNameSize, CHAR16* VariableName, EFI_GUID* VendorGuid);
    // A DataSize of 0 deletes the variable, unless the attributes ask for an append. For an
    // existing variable the attributes must match the stored ones.
    EFI_STATUS(EFIAPI* SetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                    UINTN DataSize, VOID* Data);

    // Miscellaneous.
    EFI_STATUS(EFIAPI* GetNextHighMonotonicCount)(UINT32* HighCount);
    // Does not return on success, hence no status; whatever must be saved has to be written before
    // the call.
    VOID(EFIAPI* ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID* ResetData);

    // Capsules and variable information.
    EFI_STATUS(EFIAPI* UpdateCapsule)(EFI_CAPSULE_HEADER** CapsuleHeaderArray, UINTN CapsuleCount,
                                      EFI_PHYSICAL_ADDRESS ScatterGatherList);
    EFI_STATUS(EFIAPI* QueryCapsuleCapabilities)(EFI_CAPSULE_HEADER** CapsuleHeaderArray, UINTN CapsuleCount,
                                                 UINT64* MaximumCapsuleSize, EFI_RESET_TYPE* ResetType);
    // Attributes selects the kind of storage reported, since volatile and non-volatile variables
    // can have different limits.
    EFI_STATUS(EFIAPI* QueryVariableInfo)(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                          UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize);
};
