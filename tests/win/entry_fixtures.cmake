# Payload files for the header tests, made at build time by the host build's payload builder
# (scripts/test builds build/host first and passes -DHOST_BUILD_DIR).
set(ENTRY_FIXTURES ${CMAKE_CURRENT_BINARY_DIR}/entry_fixtures)
# Wine shows the Unix root as drive Z:.
target_compile_definitions(win_tests PRIVATE ENTRY_FIXTURES="Z:${ENTRY_FIXTURES}")
if(NOT HOST_BUILD_DIR OR NOT EXISTS ${BUILDER_EXE})
  test_group_prerequisite_missing(
    "the payload header tests will fail for want of fixtures: build the host tree's tools first and pass -DHOST_BUILD_DIR")
  return()
endif()

set(D ${ENTRY_FIXTURES})
file(MAKE_DIRECTORY ${D})
file(WRITE ${D}/script.txt "the script of the header test\n")
file(WRITE ${D}/engine.bin "not really a library")
string(REPEAT "41" 255 NO_NUL_HEX)
set(fixtures
  # Every header field set, after 100 filler bytes; the length matches the file.
  "full.bin|--filler 100 --flags 0x83,0x11,0x01,0xC0 --gradient 1,-2,300,-400,32767,-32768 --words 0xDEADBEEF,42 --size 3=-7 --size 12=0x7FFFFFFF --charset 161 --points 12 --font Tahoma --title Title --message Message --script ${D}/script.txt --engine ${D}/engine.bin --length-auto"
  # Flag byte 3 bit 6 clear; five bytes behind what the length counts.
  "longer.bin|--flags 0,0,0,0xBF --script ${D}/script.txt --length-auto --append 5"
  # The length byte promises 200 bytes, the file ends after 4.
  "short_texts.bin|--texts-hex 41424344 --texts-length 200"
  # 255 bytes without a NUL.
  "no_nul.bin|--texts-hex ${NO_NUL_HEX}"
  # A length byte of 0 before bytes that must not be read.
  "no_texts.bin|--font Face --texts-length 0"
)
set(outputs)
foreach(entry ${fixtures})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 args)
  separate_arguments(args UNIX_COMMAND "${args}")
  add_custom_command(OUTPUT ${D}/${name}
    COMMAND ${BUILDER} -o ${D}/${name} ${args}
    DEPENDS ${BUILDER_EXE} ${D}/script.txt ${D}/engine.bin
    VERBATIM)
  list(APPEND outputs ${D}/${name})
endforeach()

# A copy of the test program itself with a payload appended and its stored offset patched:
# the copy, run as a child, must read the offset that the builder wrote into the file.
add_custom_command(OUTPUT ${D}/patched_tests.exe
  COMMAND ${BUILDER} --exe $<TARGET_FILE:win_tests> -o ${D}/patched_tests.exe --script ${D}/script.txt
  DEPENDS ${BUILDER_EXE} win_tests ${D}/script.txt
  VERBATIM)
list(APPEND outputs ${D}/patched_tests.exe)
add_custom_target(entry_fixtures ALL DEPENDS ${outputs})
