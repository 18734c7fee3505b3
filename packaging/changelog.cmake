# Reads the newest entry of debian/changelog, the project's one changelog, in Debian's format
# (the first line "quorvane (VERSION) DISTRIBUTION; urgency=...", the entry's trailer line
# " -- NAME <ADDRESS>  Www, DD Mmm YYYY HH:MM:SS +ZZZZ"):
#   quorvane_changelog_release(CHANGELOG VERSION_VARIABLE DATE_VARIABLE)
# sets VERSION_VARIABLE to its version (MAJOR.MINOR.PATCH, as project() takes it) and
# DATE_VARIABLE to its date as YYYY-MM-DD. Called before project(), which takes the version
# from it; a changelog whose newest entry reads otherwise stops the configure step, saying so.
function(quorvane_changelog_release changelog version_variable date_variable)
    file(STRINGS ${changelog} lines ENCODING UTF-8)
    list(POP_FRONT lines first)
    if(NOT first MATCHES "^quorvane \\(([0-9]+\\.[0-9]+\\.[0-9]+)\\) [a-z-]+; urgency=[a-z]+$")
        message(FATAL_ERROR "${changelog}: the newest entry's first line is not "
                            "\"quorvane (MAJOR.MINOR.PATCH) DISTRIBUTION; urgency=URGENCY\": "
                            "\"${first}\"")
    endif()
    set(version ${CMAKE_MATCH_1})
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    set(trailer "^ -- .+ <.+>  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ")
    string(APPEND trailer "([0-9][0-9][0-9][0-9]) [0-9][0-9]:[0-9][0-9]:[0-9][0-9] [-+][0-9]+$")
    foreach(line IN LISTS lines)
        if(line MATCHES "^ -- ")
            if(NOT line MATCHES "${trailer}")
                message(FATAL_ERROR "${changelog}: the newest entry's trailer is not "
                                    "\" -- NAME <ADDRESS>  Www, DD Mmm YYYY HH:MM:SS +ZZZZ\": "
                                    "\"${line}\"")
            endif()
            list(FIND months ${CMAKE_MATCH_2} month)
            if(month LESS 0)
                message(FATAL_ERROR "${changelog}: no month \"${CMAKE_MATCH_2}\" in \"${line}\"")
            endif()
            math(EXPR month "${month} + 1")
            if(month LESS 10)
                set(month 0${month})
            endif()
            set(${version_variable} ${version} PARENT_SCOPE)
            set(${date_variable} ${CMAKE_MATCH_3}-${month}-${CMAKE_MATCH_1} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "${changelog}: the newest entry has no trailer line \" -- NAME <ADDRESS>"
                        "  DATE\"")
endfunction()
