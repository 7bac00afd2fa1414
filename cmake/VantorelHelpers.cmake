# vantorel_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [NO_MAIN] [SERIAL])
# A GoogleTest executable registered test by test. Unless NO_MAIN is given it uses the
# shared test main, which builds the catalog chain from the build's data directory.
# SERIAL runs its cases alone, for cases whose bounds a busy machine would break.
# Every test program carries the case watchdog: a case that hangs ends the program
# with its name after VANTOREL_TEST_CASE_SECONDS (120 by default).
function(vantorel_test name)
  cmake_parse_arguments(ARG "NO_MAIN;SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock vantorel_case_watchdog)
  if(NOT ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE vantorel_test_main)
  endif()
  add_dependencies(${name} vantorel_data)
  set(_properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(ARG_LABELS)
    list(APPEND _properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_SERIAL)
    list(APPEND _properties RUN_SERIAL TRUE)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Listing the tests would start the emulator at build time; one test per binary.
    # Its cases share the time-out, well above any one case's watchdog budget.
    # Wine hands no QT_ variable to Windows programs, and the offscreen platform of
    # Windows finds no fonts: the window's tests take the Windows platform by argument.
    if(WIN32)
      add_test(NAME ${name} COMMAND ${name} -platform windows)
    else()
      add_test(NAME ${name} COMMAND ${name})
    endif()
    set_tests_properties(${name} PROPERTIES ${_properties} TIMEOUT 900)
  else()
    gtest_discover_tests(${name} PROPERTIES ${_properties} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# The platform whose implementation files are compiled: windows, macos or linux, and
# the families of platform files it takes, most particular first. A platform file is
# named <name>_<family>.cpp (.mm for Objective-C++; tests add _test before the
# extension); <name>_none.cpp stands in on platforms that have none of their own.
if(WIN32)
  set(VANTOREL_PLATFORM windows)
  set(VANTOREL_PLATFORM_FAMILIES windows)
elseif(APPLE)
  set(VANTOREL_PLATFORM macos)
  set(VANTOREL_PLATFORM_FAMILIES macos posix)
else()
  set(VANTOREL_PLATFORM linux)
  set(VANTOREL_PLATFORM_FAMILIES linux x11 posix)
endif()

# vantorel_platform_sources(<target> <name>...)
# Adds to <target> this platform's file of each name (a path relative to the calling
# directory, without family or extension): the first of its families that has one,
# else <name>_none. A name that only other platforms have adds nothing; a name that no
# platform has is an error.
function(vantorel_platform_sources target)
  foreach(name IN LISTS ARGN)
    set(_found "")
    foreach(family IN LISTS VANTOREL_PLATFORM_FAMILIES ITEMS none)
      foreach(ending .cpp .mm _test.cpp _test.mm)
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}_${family}${ending})
          set(_found ${name}_${family}${ending})
          break()
        endif()
      endforeach()
      if(_found)
        break()
      endif()
    endforeach()
    if(_found)
      target_sources(${target} PRIVATE ${_found})
    else()
      file(GLOB _others RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
        ${CMAKE_CURRENT_SOURCE_DIR}/${name}_*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${name}_*.mm)
      if(NOT _others)
        message(FATAL_ERROR "vantorel_platform_sources: no platform file ${name}_<family> for ${target}")
      endif()
    endif()
  endforeach()
endfunction()

# vantorel_platform_libraries(<target> <PUBLIC|PRIVATE|INTERFACE>
#                             [windows <item>...] [macos <item>...] [linux <item>...])
# Links the items listed under this platform.
function(vantorel_platform_libraries target scope)
  cmake_parse_arguments(ARG "" "" "windows;macos;linux" ${ARGN})
  if(ARG_${VANTOREL_PLATFORM})
    target_link_libraries(${target} ${scope} ${ARG_${VANTOREL_PLATFORM}})
  endif()
endfunction()
