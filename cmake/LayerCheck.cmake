# Lower layers of the engine never include higher ones. jt_check_layers() reads the includes of
# every source in the layer folders and stops the configuration on the first one that reaches up.

# Layer folder -> folders its files must not include.
set(JT_LAYER_RULES
    "engine/support:engine/services engine/files engine/disk engine/partitions engine/fs engine/win9x engine/nt engine/netware"
    "engine/services:engine/disk engine/partitions engine/fs engine/win9x engine/nt engine/netware"
    "engine/files:engine/disk engine/partitions engine/fs engine/win9x engine/nt engine/netware"
    "engine/disk:engine/partitions engine/fs")

function(jt_check_layers)
    set(violations)
    foreach(rule IN LISTS JT_LAYER_RULES)
        string(REPLACE ":" ";" parts "${rule}")
        list(GET parts 0 folder)
        list(GET parts 1 banned)
        string(REPLACE " " ";" banned "${banned}")
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h
             ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
        foreach(source IN LISTS sources)
            file(STRINGS ${source} includes REGEX "^#include \"engine/")
            foreach(line IN LISTS includes)
                foreach(up IN LISTS banned)
                    if(line MATCHES "^#include \"${up}/")
                        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
                        list(APPEND violations "${rel}: ${line}")
                    endif()
                endforeach()
            endforeach()
        endforeach()
    endforeach()
    if(violations)
        list(JOIN violations "\n  " text)
        message(FATAL_ERROR "A lower layer includes a higher one:\n  ${text}")
    endif()
endfunction()
