# Test guests: freestanding C programs compiled by the host C compiler into console-style images and
# packed into boot files at build time.
#
#   zeltor_add_guest(NAME SOURCES src... [VERSIONS n...] [PACK_ARGS arg...] [HEADERS h...])
#     ${ZELTOR_GUEST_DIR}/NAME.elf, and NAME.bin (version 6) or NAME.vN.bin for each listed version;
#     target guest_NAME. HEADERS are generated headers the sources include: made first, their directories searched.
#   zeltor_add_native_guest(NAME SOURCES src... [EXPECTED_OUTPUT file] [EXIT_STATUS n])
#     ${ZELTOR_GUEST_DIR}/NAME.native: the same sources as a Linux program on host_shim.c; with
#     EXPECTED_OUTPUT, the test guest_native_NAME runs it and checks its standard output and exit status
#     (default 0). Target guest_native_NAME.
#
# Everything is built by custom commands, so that the project's compile options (warnings, PIC, ccache)
# never reach the guests. The target "guests" builds them all.
include_guard(GLOBAL)

# Everything the functions below read is INTERNAL cache, so that any directory can declare guests.
set(ZELTOR_GUEST_DIR ${CMAKE_BINARY_DIR}/guests CACHE INTERNAL "Output directory of the test guests")
get_filename_component(_guest_sources ${CMAKE_CURRENT_LIST_DIR}/../tests/guests ABSOLUTE)
set(ZELTOR_GUEST_SOURCE_DIR ${_guest_sources} CACHE INTERNAL "")
set(ZELTOR_GUEST_IMPORTS ${ZELTOR_GUEST_SOURCE_DIR}/imports.list CACHE INTERNAL "")
set(ZELTOR_GUEST_LINKER_SCRIPT ${ZELTOR_GUEST_SOURCE_DIR}/guest.ld CACHE INTERNAL "")
if(NOT ZELTOR_PACKER)
  get_filename_component(ZELTOR_PACKER ${CMAKE_CURRENT_LIST_DIR}/../tools/pack_boot.py ABSOLUTE)
endif()
set(ZELTOR_GUEST_PACKER ${ZELTOR_PACKER} CACHE INTERNAL "")
get_filename_component(_guest_tools ${ZELTOR_PACKER} DIRECTORY)
set(ZELTOR_GUEST_TOOLS_DIR ${_guest_tools} CACHE INTERNAL "")
set(ZELTOR_GUEST_PACKER_SOURCES ${ZELTOR_PACKER} ${_guest_tools}/nid.py ${_guest_tools}/guest_imports.py
    CACHE INTERNAL "")
set(ZELTOR_GUEST_CC ${CMAKE_C_COMPILER} CACHE FILEPATH "gcc that compiles the test guests")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Code the preparation step can take: position-independent, no libc, a global stack-protector word (a
# data import), and TLS reached only through `mov %fs:0,%rax` plus local-exec offsets.
set(ZELTOR_GUEST_CFLAGS
  -O2 -std=gnu11 -ffreestanding -fno-builtin -fPIC -fvisibility=hidden -fno-plt
  -fno-asynchronous-unwind-tables -fcf-protection=none
  -mstack-protector-guard=global -fstack-protector-strong
  -ftls-model=local-exec -mno-tls-direct-seg-refs
  -Wall -Wextra
  -I${ZELTOR_GUEST_SOURCE_DIR}
  CACHE INTERNAL "")
set(ZELTOR_GUEST_LDFLAGS
  -pie -nostdlib -Wl,--no-dynamic-linker -Wl,--build-id=none -Wl,-T,${ZELTOR_GUEST_LINKER_SCRIPT}
  -Wl,-z,now,-z,norelro,-z,max-page-size=0x4000,-z,separate-code
  CACHE INTERNAL "")

if(NOT TARGET guests)
  add_custom_target(guests)
endif()

# The stub library the guests link against: one symbol of the right type per listed import.
set(ZELTOR_GUEST_STUB_DIR ${ZELTOR_GUEST_DIR}/stub CACHE INTERNAL "")
set(ZELTOR_GUEST_STUB ${ZELTOR_GUEST_STUB_DIR}/libzeltor_guest_stub.so CACHE INTERNAL "")
add_custom_command(
  OUTPUT ${ZELTOR_GUEST_STUB_DIR}/guest_stub.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELTOR_GUEST_STUB_DIR}
  COMMAND ${Python3_EXECUTABLE} -B ${ZELTOR_GUEST_TOOLS_DIR}/guest_imports.py stub ${ZELTOR_GUEST_IMPORTS}
          ${ZELTOR_GUEST_STUB_DIR}/guest_stub.c
  DEPENDS ${ZELTOR_GUEST_IMPORTS} ${ZELTOR_GUEST_TOOLS_DIR}/guest_imports.py
  COMMENT "Generating the guest import stubs"
  VERBATIM)
add_custom_command(
  OUTPUT ${ZELTOR_GUEST_STUB}
  COMMAND ${ZELTOR_GUEST_CC} -shared -nostdlib -fPIC -o ${ZELTOR_GUEST_STUB} ${ZELTOR_GUEST_STUB_DIR}/guest_stub.c
  DEPENDS ${ZELTOR_GUEST_STUB_DIR}/guest_stub.c
  COMMENT "Building the guest import stub library"
  VERBATIM)
add_custom_target(guest_stub DEPENDS ${ZELTOR_GUEST_STUB})

# Compiles SOURCES with the guest flags (plus EXTRA_FLAGS) into OBJ_DIR; the object paths go to OUT_VAR.
function(_zeltor_compile_guest_sources OUT_VAR OBJ_DIR)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "SOURCES;EXTRA_FLAGS;HEADERS")
  set(objects)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(stem ${source} NAME)
    set(object ${OBJ_DIR}/${stem}.o)
    if(object IN_LIST objects)
      message(FATAL_ERROR "guest sources in ${OBJ_DIR} share the file name ${stem}")
    endif()
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${OBJ_DIR}
      COMMAND ${ZELTOR_GUEST_CC} ${ZELTOR_GUEST_CFLAGS} ${ARG_EXTRA_FLAGS} -MD -MF ${object}.d
              -c ${source} -o ${object}
      DEPENDS ${source} ${ARG_HEADERS}
      DEPFILE ${object}.d
      COMMENT "Compiling guest source ${stem}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(${OUT_VAR} ${objects} PARENT_SCOPE)
endfunction()

function(zeltor_add_guest NAME)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;VERSIONS;PACK_ARGS;HEADERS")
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "zeltor_add_guest(${NAME}): no SOURCES")
  endif()
  set(header_dirs)
  foreach(header IN LISTS ARG_HEADERS)
    get_filename_component(header_dir ${header} DIRECTORY)
    list(APPEND header_dirs -I${header_dir})
  endforeach()
  list(REMOVE_DUPLICATES header_dirs)
  _zeltor_compile_guest_sources(objects ${ZELTOR_GUEST_DIR}/obj/${NAME} SOURCES ${ARG_SOURCES}
    EXTRA_FLAGS ${header_dirs} HEADERS ${ARG_HEADERS})

  set(elf ${ZELTOR_GUEST_DIR}/${NAME}.elf)
  add_custom_command(
    OUTPUT ${elf}
    COMMAND ${ZELTOR_GUEST_CC} ${ZELTOR_GUEST_LDFLAGS} -Wl,-e,_start -o ${elf} ${objects}
            -L${ZELTOR_GUEST_STUB_DIR} -lzeltor_guest_stub
    DEPENDS ${objects} ${ZELTOR_GUEST_STUB} ${ZELTOR_GUEST_LINKER_SCRIPT}
    COMMENT "Linking guest ${NAME}.elf"
    VERBATIM)

  set(outputs ${elf})
  if(ARG_VERSIONS)
    set(versions ${ARG_VERSIONS})
  else()
    set(versions 6)
  endif()
  foreach(version IN LISTS versions)
    if(ARG_VERSIONS)
      set(boot ${ZELTOR_GUEST_DIR}/${NAME}.v${version}.bin)
    else()
      set(boot ${ZELTOR_GUEST_DIR}/${NAME}.bin)
    endif()
    add_custom_command(
      OUTPUT ${boot}
      COMMAND ${Python3_EXECUTABLE} -B ${ZELTOR_GUEST_PACKER} ${elf} --version ${version}
              --imports ${ZELTOR_GUEST_IMPORTS} ${ARG_PACK_ARGS} -o ${boot}
      DEPENDS ${elf} ${ZELTOR_GUEST_IMPORTS} ${ZELTOR_GUEST_PACKER_SOURCES}
      COMMENT "Packing guest ${NAME} as boot file version ${version}"
      VERBATIM)
    list(APPEND outputs ${boot})
  endforeach()

  add_custom_target(guest_${NAME} ALL DEPENDS ${outputs})
  add_dependencies(guest_${NAME} guest_stub)
  add_dependencies(guests guest_${NAME})
endfunction()

function(zeltor_add_native_guest NAME)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "EXPECTED_OUTPUT;EXIT_STATUS" "SOURCES")
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "zeltor_add_native_guest(${NAME}): no SOURCES")
  endif()
  set(obj_dir ${ZELTOR_GUEST_DIR}/obj/${NAME}.native)
  _zeltor_compile_guest_sources(objects ${obj_dir} SOURCES ${ARG_SOURCES} EXTRA_FLAGS -DZELTOR_NATIVE)

  set(shim ${obj_dir}/host_shim.o)
  add_custom_command(
    OUTPUT ${shim}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${obj_dir}
    COMMAND ${ZELTOR_GUEST_CC} -O2 -fPIE -Wall -Wextra -c ${ZELTOR_GUEST_SOURCE_DIR}/host_shim.c -o ${shim}
    DEPENDS ${ZELTOR_GUEST_SOURCE_DIR}/host_shim.c
    COMMENT "Compiling the host shim for ${NAME}.native"
    VERBATIM)

  set(program ${ZELTOR_GUEST_DIR}/${NAME}.native)
  add_custom_command(
    OUTPUT ${program}
    COMMAND ${ZELTOR_GUEST_CC} -pie -o ${program} ${objects} ${shim}
    DEPENDS ${objects} ${shim}
    COMMENT "Linking native guest ${NAME}.native"
    VERBATIM)
  add_custom_target(guest_native_${NAME} ALL DEPENDS ${program})
  add_dependencies(guests guest_native_${NAME})

  if(ARG_EXPECTED_OUTPUT)
    get_filename_component(expected ${ARG_EXPECTED_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT DEFINED ARG_EXIT_STATUS)
      set(ARG_EXIT_STATUS 0)
    endif()
    add_test(NAME guest_native_${NAME}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=${program} -DEXPECTED_OUTPUT=${expected}
              -DEXIT_STATUS=${ARG_EXIT_STATUS} -P ${ZELTOR_GUEST_SOURCE_DIR}/run_guest.cmake)
  endif()
endfunction()
