# The optional parts' messages, and what the tests need besides GoogleTest: each missing piece
# says what it leaves out and which Debian package brings it, as a status line, or as an error
# where QUORVANE_TESTS_REQUIRED asks for the tests.

# Says that `what` is left out, naming the Debian packages that bring what it lacks; an error if
# the tests are required.
function(quorvane_part_missing what packages)
    if(QUORVANE_TESTS_REQUIRED)
        message(FATAL_ERROR "Not built: ${what} (Debian: apt-get install ${packages}). "
                            "This build asks for the tests (QUORVANE_TESTS_REQUIRED).")
    endif()
    message(STATUS "Not built: ${what} (Debian: apt-get install ${packages})")
endfunction()

# GoogleTest, which the tests are built with, and the programs they run: Xvfb for the tests
# that start an X server, openbox, mutter, XWayland and D-Bus for desktop_tests, valgrind for
# bench_bars_tests. GoogleTest missing leaves the tests out, and nothing more is said of them;
# a program missing is said here, where the tests are built, and again by the tests that need
# it when they run.
macro(quorvane_find_test_needs)
    find_package(GTest QUIET)
    if(GTest_FOUND)
        quorvane_find_test_programs()
    else()
        quorvane_part_missing("the tests: GoogleTest not found" "libgtest-dev")
    endif()
endmacro()

# The programs the tests run, each said where it is missing: called where GoogleTest was found.
function(quorvane_find_test_programs)
    foreach(need IN ITEMS "Xvfb:xvfb:the tests that start an X server"
                          "openbox:openbox:desktop_tests" "mutter:mutter:desktop_tests"
                          "Xwayland:xwayland:desktop_tests" "dbus-daemon:dbus:desktop_tests"
                          "valgrind:valgrind:bench_bars_tests")
        string(REPLACE ":" ";" need "${need}")
        list(GET need 0 program)
        list(GET need 1 package)
        list(GET need 2 users)
        find_program(QUORVANE_${program} ${program})
        if(NOT QUORVANE_${program})
            if(QUORVANE_TESTS_REQUIRED)
                message(FATAL_ERROR "${program} not found, which ${users} need "
                                    "(Debian: apt-get install ${package})")
            endif()
            message(STATUS "${program} not found: ${users} will fail until it is installed "
                           "(Debian: apt-get install ${package})")
        endif()
    endforeach()
endfunction()

# Where the tests are not built, `ctest` in this build folder says so, and how to build them,
# before its own "No tests were found".
function(quorvane_say_no_tests)
    if(NOT BUILD_TESTING)
        set(why "BUILD_TESTING is OFF")
    elseif(NOT QUORVANE_TOOLS)
        set(why "QUORVANE_TOOLS is OFF")
    else()
        set(why "what they need is missing, as the configure step said")
    endif()
    file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
         "set(CTEST_CUSTOM_PRE_TEST \"\\\"${CMAKE_COMMAND}\\\" -E echo \\\"This build has no "
         "tests: ${why}. docs/building.md says what they need.\\\"\")\n")
endfunction()
