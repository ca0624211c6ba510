# Building and embedding engine resource files. Include this file from any folder that needs it:
#   include(${CMAKE_SOURCE_DIR}/tools/JtResource.cmake)
include_guard(GLOBAL)

# jt_resource_file(NAME OUTPUT <file> MESSAGES <files...> [REPLACING <files...>]
#                  [SECTIONS <file>] [BINARY_DIR <dir>] [DEPENDS <files...>])
# A target NAME that compiles the message and section sources into the binary resource file.
# Sections of raw bytes are read from BINARY_DIR (default: the section file's folder); list
# such files under DEPENDS. Messages of the REPLACING files take the place of those with the same
# number in the MESSAGES files.
function(jt_resource_file name)
    cmake_parse_arguments(A "" "OUTPUT;SECTIONS;BINARY_DIR" "MESSAGES;REPLACING;DEPENDS" ${ARGN})
    set(args --output ${A_OUTPUT})
    foreach(m IN LISTS A_MESSAGES)
        list(APPEND args --messages ${m})
    endforeach()
    foreach(m IN LISTS A_REPLACING)
        list(APPEND args --replacing ${m})
    endforeach()
    if(A_SECTIONS)
        list(APPEND args --sections ${A_SECTIONS})
    endif()
    if(A_BINARY_DIR)
        list(APPEND args --binary-dir ${A_BINARY_DIR})
    endif()
    add_custom_command(OUTPUT ${A_OUTPUT}
        COMMAND jtrescomp ${args}
        DEPENDS jtrescomp ${A_MESSAGES} ${A_REPLACING} ${A_SECTIONS} ${A_DEPENDS}
        COMMENT "Building resource file ${A_OUTPUT}"
        VERBATIM)
    add_custom_target(${name} DEPENDS ${A_OUTPUT})
    set_property(TARGET ${name} PROPERTY JT_RESOURCE_OUTPUT ${A_OUTPUT})
endfunction()

# jt_embed_resource(LIBRARY RESOURCE <resource target> SYMBOL <name>)
# A static library LIBRARY that holds the bytes of the resource file as
#   extern const unsigned char <name>Data[]; extern const std::size_t <name>Size;
function(jt_embed_resource library)
    cmake_parse_arguments(A "" "RESOURCE;SYMBOL" "" ${ARGN})
    get_property(input TARGET ${A_RESOURCE} PROPERTY JT_RESOURCE_OUTPUT)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${library}_${A_SYMBOL}.cpp)
    add_custom_command(OUTPUT ${source}
        COMMAND jtrescomp --embed ${input} --symbol ${A_SYMBOL} --output ${source}
        DEPENDS jtrescomp ${input} ${A_RESOURCE}
        COMMENT "Embedding ${input}"
        VERBATIM)
    add_library(${library} STATIC ${source})
    target_include_directories(${library} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()
