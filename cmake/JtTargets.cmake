# Helpers shared by every folder.

# jt_library(NAME [OBJECT] SOURCES ... [LIBS ...])
# A library of one folder; its headers are included as "folder/Header.h" from the source root.
function(jt_library name)
    cmake_parse_arguments(A "OBJECT;SHARED" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
    if(NOT A_SOURCES)
        # A folder whose code has not arrived yet: headers only.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${A_PUBLIC_LIBS} ${A_LIBS})
        return()
    elseif(A_OBJECT)
        add_library(${name} OBJECT ${A_SOURCES})
    elseif(A_SHARED)
        add_library(${name} SHARED ${A_SOURCES})
    else()
        add_library(${name} STATIC ${A_SOURCES})
    endif()
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_LIBS})
endfunction()

# Links a program's libraries. The engine and the file systems call each other, so jt_engine
# brings jt_fs along (engine/fs/CMakeLists.txt); every call is to a real definition or to a seam
# file's, and one that has neither is a link error.
function(jt_link_program_libs target)
    set(libs ${ARGN})
    # A program of the engine takes the host-file layer and switch table of the other programs
    # unless it lists the explorer's engine variant, which stands in for both.
    if(("jt_engine_win9x" IN_LIST libs OR "jt_engine_nt" IN_LIST libs)
       AND NOT "jt_explorer_engine" IN_LIST libs)
        set(pieces jt_engine_hostfiles)
        # The explorer's switch table and parser alone stand in for the switch table.
        if(NOT "jt_explorer_switches" IN_LIST libs)
            list(APPEND pieces jt_engine_switchtable)
        endif()
        foreach(piece IN LISTS pieces)
            if(NOT piece IN_LIST libs)
                list(APPEND libs ${piece})
            endif()
        endforeach()
    endif()
    # Objects do not pass from one object library to another: the explorer's engine variant
    # brings its switch table and parser along here.
    if("jt_explorer_engine" IN_LIST libs AND NOT "jt_explorer_switches" IN_LIST libs)
        list(APPEND libs jt_explorer_switches)
    endif()
    # The engine's phyRead is a piece of its own: a program that lists a disk layer takes it
    # unless it lists the explorer's in its place.
    if(("jt_engine_win9x" IN_LIST libs OR "jt_engine_nt" IN_LIST libs)
       AND NOT "jt_explorer_phyread" IN_LIST libs)
        list(APPEND libs jt_engine_disk_phyread)
    endif()
    target_link_libraries(${target} PRIVATE ${libs})
endfunction()

# jt_test(NAME SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest executable. Its main (jt_testmain) sets JT_TEST and gives it a profile,
# registry and data folders of its own in a temporary folder before any test runs.
function(jt_test name)
    cmake_parse_arguments(A "GUI" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    if(A_GUI)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        set(main jt_guitestmain Qt6::Test)
        set(env "JT_TEST=1;QT_QPA_PLATFORM=offscreen")
    else()
        set(main jt_testmain)
        set(env "JT_TEST=1")
    endif()
    jt_link_program_libs(${name} ${A_LIBS} ${main} GTest::gtest GTest::gmock)
    target_compile_definitions(${name} PRIVATE JT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    if(NOT A_TIMEOUT)
        set(A_TIMEOUT 600)
    endif()
    set(props TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${env}")
    if(A_LABELS)
        list(APPEND props LABELS "${A_LABELS}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# jt_gui_test(NAME SOURCES ... [LIBS ...] [LABELS ...])
# A GoogleTest executable of widget tests (QtTest may be used inside the tests): its main
# (jt_guitestmain) does what jt_testmain does, renders offscreen and makes the QApplication;
# screenshots (tests/support/Screenshot.h) go to the build's test-output folder.
function(jt_gui_test name)
    jt_test(${name} GUI ${ARGN})
endfunction()

# jt_fuzz(NAME SOURCES ... [LIBS ...])
# A libFuzzer target; its seed corpus is fuzz/corpus/NAME (the test command runs each briefly).
function(jt_fuzz name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    jt_link_program_libs(${name} ${A_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY JT_FUZZ_TARGETS ${name})
endfunction()

# jt_bench(NAME SOURCES ... [LIBS ...])
function(jt_bench name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    jt_link_program_libs(${name} ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
