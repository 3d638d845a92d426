# The installed runtime: the C sources under rt/c compiled by clang for
# Linux and macOS on x86-64 and arm64 into assembly, joined per file into
# one text (scripts/gen_runtime.py), and written into ${KVC_SHARE_DIR}/rt:
# sys_linux.s, sys_macos.s, sys_windows.s and sys_none.s (the
# operating-system layers and the process entries), core.s (the runtime's core, last in every prelude) and float.s
# (float text, added when a program prints floats). core.s and float.s
# serve both systems; each layer serves its own.
find_program(KVC_CLANG clang REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(KVRT_SRC ${CMAKE_SOURCE_DIR}/rt/c)
set(KVRT_GEN ${CMAKE_BINARY_DIR}/rtgen)
set(KVRT_CFLAGS -std=c11 -O2 -ffreestanding -fno-builtin -nostdlib -fno-stack-protector
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-omit-frame-pointer
    -mno-omit-leaf-frame-pointer -fPIE -fvisibility=hidden -fno-strict-aliasing
    -fno-jump-tables -Wall -Wextra)
file(GLOB KVRT_HEADERS CONFIGURE_DEPENDS ${KVRT_SRC}/*.h ${KVRT_SRC}/*.inc ${KVRT_SRC}/*.c)

# KVRT_<tu>_<os>_<arch>: clang's assembly of one source for one target
# (flags after the triple are added to the common ones).
function(kvrt_compile tu os arch triple)
  set(out ${KVRT_GEN}/${os}-${arch}/${tu}.s)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KVRT_GEN}/${os}-${arch}
    COMMAND ${KVC_CLANG} --target=${triple} ${KVRT_CFLAGS} ${ARGN} -S ${KVRT_SRC}/${tu}.c -o ${out}
    DEPENDS ${KVRT_HEADERS}
    COMMENT "Compiling the runtime's ${tu}.c for ${os}-${arch}")
  set(KVRT_${tu}_${os}_${arch} ${out} PARENT_SCOPE)
endfunction()

# On x86-64 Linux the core reads the thread's Worker from the thread pointer
# itself (rt_tls_get in rt.h).
foreach(tu core float sys_linux)
  kvrt_compile(${tu} linux x64 x86_64-linux-gnu -DRT_TP_WORKER)
  kvrt_compile(${tu} linux arm64 aarch64-linux-gnu)
endforeach()
foreach(tu core float sys_macos)
  kvrt_compile(${tu} macos x64 x86_64-apple-macos11)
  kvrt_compile(${tu} macos arm64 arm64-apple-macos11)
endforeach()
# Bare metal's layer alone: core.s and float.s serve it with Linux's ELF text.
kvrt_compile(sys_none none arm64 aarch64-linux-gnu)
# Windows: the runtime keeps the convention of the Linux texts inside (the
# layer declares the Windows calls and callbacks with the Windows one), with
# every page of a large frame probed for the stack's guard page on x64, no
# address taken through a GOT, and x18 (the TEB) left alone on arm64; the
# ELF text is made COFF text by gen_runtime.py.
foreach(tu core float sys_windows)
  kvrt_compile(${tu} windows x64 x86_64-linux-gnu -fdirect-access-external-data -fstack-clash-protection)
  kvrt_compile(${tu} windows arm64 aarch64-linux-gnu -fdirect-access-external-data -ffixed-x18)
endforeach()

set(KVRT_DEF ${KVRT_SRC}/rtcalls.def)
set(KVRT_GENPY ${CMAKE_SOURCE_DIR}/scripts/gen_runtime.py)
set(KVRT_LINUX_X64 ${KVRT_core_linux_x64} ${KVRT_sys_linux_linux_x64} ${KVRT_float_linux_x64})
set(KVRT_MACOS_X64 ${KVRT_core_macos_x64} ${KVRT_sys_macos_macos_x64} ${KVRT_float_macos_x64})
set(KVRT_WINDOWS_X64 ${KVRT_core_windows_x64} ${KVRT_sys_windows_windows_x64} ${KVRT_float_windows_x64})

set(KVRT_OUTPUTS)
foreach(tu core float sys_linux sys_macos sys_none sys_windows)
  set(args)
  set(deps)
  if(NOT tu MATCHES "^sys_(linux|macos|none)$")
    list(APPEND args --windows ${KVRT_${tu}_windows_x64} ${KVRT_${tu}_windows_arm64})
    list(APPEND deps ${KVRT_${tu}_windows_x64} ${KVRT_${tu}_windows_arm64})
  endif()
  if(tu STREQUAL sys_windows)
  elseif(tu STREQUAL sys_none)
    list(APPEND args --none ${KVRT_sys_none_none_arm64})
    list(APPEND deps ${KVRT_sys_none_none_arm64})
  elseif(NOT tu STREQUAL sys_macos)
    list(APPEND args --linux ${KVRT_${tu}_linux_x64} ${KVRT_${tu}_linux_arm64})
    list(APPEND deps ${KVRT_${tu}_linux_x64} ${KVRT_${tu}_linux_arm64})
  endif()
  if(NOT tu MATCHES "^sys_(linux|none|windows)$")
    list(APPEND args --macos ${KVRT_${tu}_macos_x64} ${KVRT_${tu}_macos_arm64})
    list(APPEND deps ${KVRT_${tu}_macos_x64} ${KVRT_${tu}_macos_arm64})
  endif()
  if(tu MATCHES "^sys_")
    list(APPEND args --first --layer)
  elseif(tu STREQUAL core)
    list(APPEND args --last)
  endif()
  set(out ${KVC_SHARE_DIR}/rt/${tu}.s)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KVC_SHARE_DIR}/rt
    COMMAND ${Python3_EXECUTABLE} ${KVRT_GENPY} ${out} ${KVRT_DEF} rt/${tu}.s ${args}
            --defined-linux ${KVRT_LINUX_X64} --defined-macos ${KVRT_MACOS_X64}
            --defined-windows ${KVRT_WINDOWS_X64}
    DEPENDS ${deps} ${KVRT_LINUX_X64} ${KVRT_MACOS_X64} ${KVRT_WINDOWS_X64} ${KVRT_DEF} ${KVRT_GENPY}
    COMMENT "Writing the installed runtime rt/${tu}.s")
  list(APPEND KVRT_OUTPUTS ${out})
endforeach()

add_custom_target(kvc_runtime ALL DEPENDS ${KVRT_OUTPUTS})
# The tree copy must not overwrite the generated files with the source
# placeholder afterwards.
add_dependencies(kvc_runtime kvc_share)
add_dependencies(kvc kvc_runtime)

# The runtime assembled once per Linux target, beside its assembly:
# rt/linux-<isa>.o, and rt/linux-<isa>-float.o with float.s, each from the
# files a build reads (scripts/rt_object.py), by the assembler kvc runs for
# that target. A build links the object and assembles only its program; a
# target whose assembler is not here gets no object and assembles the text.
if(CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
  if(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(KVRT_AS_arm64 as)
    set(KVRT_AS_x64 x86_64-linux-gnu-as)
  else()
    set(KVRT_AS_x64 as)
    set(KVRT_AS_arm64 aarch64-linux-gnu-as)
  endif()
  set(KVRT_OBJECTS)
  foreach(isa x64 arm64)
    find_program(KVRT_ASM_${isa} ${KVRT_AS_${isa}})
    if(NOT KVRT_ASM_${isa})
      continue()
    endif()
    set(macros kpl/${isa}.inc kpl/os_linux_${isa}.inc)
    foreach(variant "" "-float")
      set(files ${macros} rt/sys_linux.s)
      if(variant STREQUAL "-float")
        list(APPEND files rt/float.s)
      endif()
      list(APPEND files rt/core.s)
      set(name linux-${isa}${variant})
      set(out ${KVC_SHARE_DIR}/rt/${name}.o)
      add_custom_command(OUTPUT ${out}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/rt_object.py ${out}
                ${KVRT_GEN}/${name}.s ${KVC_SHARE_DIR} ${KVRT_ASM_${isa}} -- ${files}
        DEPENDS ${KVRT_OUTPUTS} ${CMAKE_SOURCE_DIR}/kpl/${isa}.inc
                ${CMAKE_SOURCE_DIR}/kpl/os_linux_${isa}.inc ${CMAKE_SOURCE_DIR}/scripts/rt_object.py
        COMMENT "Assembling the runtime for ${name}")
      list(APPEND KVRT_OBJECTS ${out})
    endforeach()
  endforeach()
  add_custom_target(kvc_runtime_objects ALL DEPENDS ${KVRT_OBJECTS})
  add_dependencies(kvc_runtime_objects kvc_runtime kvc_share)
  add_dependencies(kvc kvc_runtime_objects)
endif()

# The digests of the installation's runtime, kpl and std files, which
# builds read for their provenance record (scripts/rt_digests.py), written
# after every file of the layout; the script rewrites them only when a
# file changed.
add_custom_target(kvc_digests ALL
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/rt_digests.py ${KVC_SHARE_DIR}
  COMMENT "Digesting the installation's runtime files")
add_dependencies(kvc_digests kvc_share kvc_runtime)
if(TARGET kvc_runtime_objects)
  add_dependencies(kvc_digests kvc_runtime_objects)
endif()
add_dependencies(kvc kvc_digests)
