# Build helpers shared by every subsystem.
#
#   kelvo_library(NAME SOURCES ... [IMAGE_SOURCES ...] [HOST_SOURCES ...]
#                 [INCLUDE dir...] [LINK lib...])
#       One library from one set of sources, compiled for whichever build this
#       is. IMAGE_SOURCES are only built into the image (assembly, accessors),
#       HOST_SOURCES are the host stand-ins for them.
#   kelvo_host_test(NAME SOURCES ... [LINK lib...] [LABELS ...])
#       A GoogleTest program registered in CTest (host build only).
#   kelvo_fuzzer(NAME SOURCES ... [LINK lib...] CORPUS dir RUNS n)
#       A libFuzzer target under ASan and UBSan, its corpus replayed as a test
#       and a run of a fixed number of inputs as another, the same inputs on
#       every run (host build only); `make fuzz` runs it for a set time.
#   kelvo_script_test(NAME COMMAND ... [TIMEOUT s] [LABELS ...])
#       Any command as a test (QEMU runs, tool checks).
#   kelvo_bare_program(NAME [ARCH arch] SOURCES ... [INCLUDE dir...] [LINK item...])
#       NAME.elf, a bare-metal test program for QEMU's empty machine (image
#       build only), built for -march=ARCH (the image's own by default) and
#       linked with the run-time of tests/bare/runtime. tests/run_bare_metal.sh
#       runs it.

set(KELVO_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(KELVO_SOURCE_DIR ${KELVO_SOURCE_DIR} ABSOLUTE)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS ON)
set(CMAKE_C_STANDARD 11)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(KELVO_IMAGE_BUILD)
    # The architecture the image is built for, and every one that bare-metal
    # test programs are built for (the processor table's run on ARMv4 to
    # ARMv7 cores), each with its own build of the run-time
    # (tests/bare/runtime).
    set(KELVO_TARGET_ARCH armv7-a)
    set(KELVO_BARE_ARCHS armv4 armv4t armv5te armv6 ${KELVO_TARGET_ARCH} armv7-r)

    # Where the armel libfdt was unpacked (scripts/setup.sh); headers and the
    # static library come from the same package.
    set(KELVO_FDT_ARMEL_DIR "${KELVO_SOURCE_DIR}/build/deps/libfdt-armel"
        CACHE PATH "unpacked libfdt-dev:armel")
    set(KELVO_FDT_ARMEL_LIB "${KELVO_FDT_ARMEL_DIR}/usr/lib/arm-linux-gnueabi/libfdt.a")
    set(KELVO_FDT_ARMEL_INCLUDE "${KELVO_FDT_ARMEL_DIR}/usr/include")
    if(NOT EXISTS ${KELVO_FDT_ARMEL_LIB})
        message(FATAL_ERROR "armel libfdt not found at ${KELVO_FDT_ARMEL_LIB}: run 'make setup'")
    endif()

    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                    OUTPUT_VARIABLE KELVO_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -march=${KELVO_TARGET_ARCH} -marm -mfloat-abi=soft
                            -print-libgcc-file-name
                    OUTPUT_VARIABLE KELVO_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)

    # Everything the image runs: A32, ARMv7-A, soft-float, no unaligned
    # access (the MMU is off for most of the boot), position independent with
    # hidden symbols so that data is reached relative to the program counter.
    set(KELVO_TARGET_FLAGS
        -march=${KELVO_TARGET_ARCH} -marm -mfloat-abi=soft -mno-unaligned-access
        -fno-short-enums)
    set(KELVO_IMAGE_COMPILE_OPTIONS
        ${KELVO_TARGET_FLAGS}
        -ffreestanding -nostdinc -isystem ${KELVO_GCC_INCLUDE}
        -fPIE -fvisibility=hidden -fno-common -ffunction-sections -fdata-sections
        -fno-stack-protector -fno-zero-initialized-in-bss
        -fno-tree-loop-distribute-patterns
        -O2 -g -Wall -Wextra -Werror=return-type)
    set(KELVO_IMAGE_CXX_OPTIONS
        -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
        -fno-asynchronous-unwind-tables -Wno-volatile)
    add_compile_options(${KELVO_IMAGE_COMPILE_OPTIONS})
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:SHELL:-include ${KELVO_SOURCE_DIR}/lib/include/freestanding/kelvo_visibility.h>")
    foreach(opt ${KELVO_IMAGE_CXX_OPTIONS})
        add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${opt}>)
    endforeach()
    add_compile_definitions(KELVO_IMAGE=1)
    include_directories(SYSTEM ${KELVO_SOURCE_DIR}/lib/include/freestanding)
else()
    find_package(GTest REQUIRED)
    # The host's libfdt (Debian's libfdt-dev ships no pkg-config file).
    find_library(KELVO_HOST_FDT_LIB NAMES libfdt.a fdt REQUIRED)
    find_path(KELVO_HOST_FDT_INCLUDE libfdt.h REQUIRED)
    add_library(kelvo_host_fdt INTERFACE)
    target_link_libraries(kelvo_host_fdt INTERFACE ${KELVO_HOST_FDT_LIB})
    target_include_directories(kelvo_host_fdt INTERFACE ${KELVO_HOST_FDT_INCLUDE})
    find_package(Threads REQUIRED)
    # Every fuzzer needs clang's libFuzzer (the Makefile configures this
    # build with clang): without it the fuzz tests would not exist, and
    # make test would pass without them.
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer,address,undefined")
    set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer,address,undefined)
    check_cxx_source_compiles([[
        #include <stddef.h>
        #include <stdint.h>
        extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
    ]] KELVO_HOST_HAS_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(NOT KELVO_HOST_HAS_LIBFUZZER)
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} cannot build libFuzzer fuzzers under ASan and UBSan "
                            "(-fsanitize=fuzzer,address,undefined): configure the host build with clang "
                            "(as the Makefile does) and install clang's run-time (the libclang-rt package "
                            "that scripts/setup.sh installs)")
    endif()
    enable_testing()
    add_compile_options(-Wall -Wextra -g)
    add_compile_definitions(KELVO_HOST=1)
    if(NOT CMAKE_BUILD_TYPE)
        set(CMAKE_BUILD_TYPE RelWithDebInfo)
    endif()
    # The image build's products (boot code ELF, demo kernel, bare-metal test
    # programs), which host tools embed and QEMU tests run.
    set(KELVO_ARM_BUILD_DIR "${KELVO_SOURCE_DIR}/build/arm" CACHE PATH "image build directory")
    set(KELVO_BIN_DIR "${KELVO_SOURCE_DIR}/build/bin" CACHE PATH "where host tools land")
endif()

function(kelvo_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;IMAGE_SOURCES;HOST_SOURCES;INCLUDE;LINK" ${ARGN})
    if(KELVO_IMAGE_BUILD)
        add_library(${name} STATIC ${ARG_SOURCES} ${ARG_IMAGE_SOURCES})
    else()
        add_library(${name} STATIC ${ARG_SOURCES} ${ARG_HOST_SOURCES})
    endif()
    target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
    if(ARG_LINK)
        target_link_libraries(${name} PUBLIC ${ARG_LINK})
    endif()
endfunction()

# A host tool lands in build/bin.
function(kelvo_tool name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KELVO_BIN_DIR})
endfunction()

# What every test finds in its environment: where the sources, the tools and
# the image build's products are.
function(kelvo_test_properties name timeout labels)
    if(NOT timeout)
        set(timeout 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} LABELS "${labels}"
        ENVIRONMENT "KELVO_SOURCE_DIR=${KELVO_SOURCE_DIR};KELVO_BIN_DIR=${KELVO_BIN_DIR};KELVO_ARM_BUILD_DIR=${KELVO_ARM_BUILD_DIR};KELVO_HOST_BUILD_DIR=${CMAKE_BINARY_DIR};QEMU_AUDIO_DRV=none;PYTHONDONTWRITEBYTECODE=1")
endfunction()

function(kelvo_host_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINK;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main Threads::Threads)
    add_test(NAME ${name} COMMAND ${name})
    kelvo_test_properties(${name} "${ARG_TIMEOUT}" "host;${ARG_LABELS}")
endfunction()

# Each fuzzer compiles its sources itself, instrumented, with clang's
# libFuzzer (checked above). In make test it replays its corpus, then runs
# a fixed number of inputs with a fixed seed (tests/run_fuzz_bounded.sh), so
# that every run of make test, on any machine, tries the same inputs. Each
# fuzzer names its RUNS, some 15 seconds' worth of its own (the decoders'
# some 40). Open-ended fuzzing for a set time is `make fuzz`
# (tests/run_fuzz_timed.sh), over the list of fuzzers written to
# fuzzers.txt in the build directory.
set(KELVO_FUZZ_SEED 1 CACHE STRING "seed of the fixed fuzzing runs in CTest")
function(kelvo_fuzzer name)
    cmake_parse_arguments(ARG "" "CORPUS;RUNS" "SOURCES;INCLUDE;LINK" ${ARGN})
    set(san -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    # Stack depth would be a feature too, and its values move with the
    # stack's alignment (the environment, the address layout): the same
    # inputs would then not give the same corpus on every run.
    set(coverage -fno-sanitize-coverage=stack-depth)
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${ARG_INCLUDE})
    target_compile_options(${name} PRIVATE ${san} ${coverage} -O1)
    target_link_options(${name} PRIVATE ${san})
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
    if(NOT ARG_RUNS)
        message(FATAL_ERROR "fuzzer ${name}: RUNS, the inputs of its fixed run in CTest, is not given")
    endif()
    # Replay: every saved input runs once; a crash fails the test.
    add_test(NAME ${name}_replay
             COMMAND ${KELVO_SOURCE_DIR}/tests/run_fuzz_replay.sh $<TARGET_FILE:${name}> ${ARG_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT 600 LABELS "host;fuzz")
    # The fixed run, from the corpus into a scratch directory, so the saved
    # corpus only changes when someone chooses to merge new inputs.
    add_test(NAME ${name}_run
             COMMAND ${KELVO_SOURCE_DIR}/tests/run_fuzz_bounded.sh $<TARGET_FILE:${name}> ${ARG_CORPUS}
                     ${ARG_RUNS} ${KELVO_FUZZ_SEED} ${CMAKE_CURRENT_BINARY_DIR}/${name}.work)
    set_tests_properties(${name}_run PROPERTIES TIMEOUT 900 LABELS "host;fuzz")
    set_property(GLOBAL APPEND PROPERTY KELVO_FUZZERS "${name}\t$<TARGET_FILE:${name}>\t${ARG_CORPUS}\n")
endfunction()

# fuzzers.txt: one line per fuzzer, its name, program and corpus separated
# by tabs, written once every directory has named its fuzzers.
function(kelvo_write_fuzzer_list)
    get_property(lines GLOBAL PROPERTY KELVO_FUZZERS)
    string(REPLACE ";" "" lines "${lines}")
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${lines}")
endfunction()
if(NOT KELVO_IMAGE_BUILD)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kelvo_write_fuzzer_list)
endif()

function(kelvo_script_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
    add_test(NAME ${name} COMMAND ${ARG_COMMAND})
    kelvo_test_properties(${name} "${ARG_TIMEOUT}" "${ARG_LABELS}")
endfunction()

# The run-time's vectors come first in the program and it ends QEMU through
# semihosting; its flavours (kelvo_bare_runtime_<arch>) are built in
# tests/bare/runtime.
function(kelvo_bare_program name)
    cmake_parse_arguments(ARG "" "ARCH" "SOURCES;INCLUDE;LINK" ${ARGN})
    if(NOT ARG_ARCH)
        set(ARG_ARCH ${KELVO_TARGET_ARCH})
    endif()
    if(NOT ARG_ARCH IN_LIST KELVO_BARE_ARCHS)
        message(FATAL_ERROR "${name}: no bare-metal run-time for ${ARG_ARCH} (KELVO_BARE_ARCHS)")
    endif()
    set(ld ${KELVO_SOURCE_DIR}/tests/bare/runtime/bare.ld)
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${ld})
    target_include_directories(${name} PRIVATE ${ARG_INCLUDE})
    target_compile_options(${name} PRIVATE -march=${ARG_ARCH} -fno-PIE)
    target_link_options(${name} PRIVATE
        -march=${ARG_ARCH} -marm -mfloat-abi=soft -nostdlib -nostartfiles -static -T ${ld}
        -Wl,--no-warn-rwx-segments -Wl,--build-id=none -Wl,-z,noexecstack)
    target_link_libraries(${name} PRIVATE kelvo_bare_runtime_${ARG_ARCH} ${ARG_LINK})
endfunction()
