# The installed runtime: the C sources under rt/c compiled by clang for
# x86-64 and arm64 into assembly, joined per file into one text for both
# instruction sets (scripts/gen_runtime.py), and written into
# ${KVC_SHARE_DIR}/rt: sys_linux.s (the operating-system layer and the
# process entry), core.s (the runtime's core, last in every prelude) and
# float.s (float text, added when a program prints floats).
find_program(KVC_CLANG clang REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(KVRT_SRC ${CMAKE_SOURCE_DIR}/rt/c)
set(KVRT_GEN ${CMAKE_BINARY_DIR}/rtgen)
set(KVRT_CFLAGS -std=c11 -O2 -ffreestanding -fno-builtin -nostdlib -fno-stack-protector
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-omit-frame-pointer
    -mno-omit-leaf-frame-pointer -fPIE -fvisibility=hidden -fno-strict-aliasing
    -fno-jump-tables -Wall -Wextra)
file(GLOB KVRT_HEADERS CONFIGURE_DEPENDS ${KVRT_SRC}/*.h ${KVRT_SRC}/*.inc ${KVRT_SRC}/*.c)

set(KVRT_OUTPUTS)
foreach(tu core sys_linux float)
  foreach(arch x64 arm64)
    if(arch STREQUAL x64)
      set(triple x86_64-linux-gnu)
    else()
      set(triple aarch64-linux-gnu)
    endif()
    set(out ${KVRT_GEN}/${arch}/${tu}.s)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KVRT_GEN}/${arch}
      COMMAND ${KVC_CLANG} --target=${triple} ${KVRT_CFLAGS} -S ${KVRT_SRC}/${tu}.c -o ${out}
      DEPENDS ${KVRT_HEADERS}
      COMMENT "Compiling the runtime's ${tu}.c for ${arch}")
    set(KVRT_${tu}_${arch} ${out})
  endforeach()
endforeach()

set(KVRT_DEF ${KVRT_SRC}/rtcalls.def)
set(KVRT_GENPY ${CMAKE_SOURCE_DIR}/scripts/gen_runtime.py)
set(KVRT_X64_ALL ${KVRT_core_x64} ${KVRT_sys_linux_x64} ${KVRT_float_x64})
foreach(tu core sys_linux float)
  set(flags)
  if(tu STREQUAL sys_linux)
    set(flags --first)
  elseif(tu STREQUAL core)
    set(flags --last)
  endif()
  set(out ${KVC_SHARE_DIR}/rt/${tu}.s)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KVC_SHARE_DIR}/rt
    COMMAND ${Python3_EXECUTABLE} ${KVRT_GENPY} ${out} ${KVRT_DEF} rt/${tu}.s
            ${KVRT_${tu}_x64} ${KVRT_${tu}_arm64} ${flags} --defined-x64 ${KVRT_X64_ALL}
    DEPENDS ${KVRT_X64_ALL} ${KVRT_${tu}_arm64} ${KVRT_DEF} ${KVRT_GENPY}
    COMMENT "Writing the installed runtime rt/${tu}.s")
  list(APPEND KVRT_OUTPUTS ${out})
endforeach()

add_custom_target(kvc_runtime ALL DEPENDS ${KVRT_OUTPUTS})
# The tree copy must not overwrite the generated files with the source
# placeholder afterwards.
add_dependencies(kvc_runtime kvc_share)
add_dependencies(kvc kvc_runtime)
