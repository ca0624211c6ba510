# The boot-code templates of FAT volumes, assembled from their sources at build time with the
# GNU assembler and linked at 0:7C00 into flat images, then written as C++ arrays into jt_fs_fat.
find_program(JT_GNU_AS NAMES as REQUIRED)
find_program(JT_GNU_LD NAMES ld REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(bootdir ${CMAKE_CURRENT_LIST_DIR})
set(outdir ${CMAKE_CURRENT_BINARY_DIR}/bootcode)
file(MAKE_DIRECTORY ${outdir})
set(images)
foreach(source Fat16Boot Fat32Boot)
    foreach(nt 0 1)
        set(image ${outdir}/${source}_${nt}.bin)
        add_custom_command(
            OUTPUT ${image}
            COMMAND ${JT_GNU_AS} --32 --defsym NT=${nt} -I ${bootdir} -o ${outdir}/${source}_${nt}.o
                    ${bootdir}/${source}.S
            COMMAND ${JT_GNU_LD} -m elf_i386 -Ttext=0x7c00 -e start --oformat=binary -o ${image}
                    ${outdir}/${source}_${nt}.o
            DEPENDS ${bootdir}/${source}.S ${bootdir}/BootDisk.inc
            COMMENT "Assembling ${source} (NT=${nt})"
            VERBATIM)
        list(APPEND images ${image})
    endforeach()
endforeach()
set(JT_FAT_BOOT_TEMPLATES ${outdir}/FatBootTemplates.cpp)
add_custom_command(
    OUTPUT ${JT_FAT_BOOT_TEMPLATES}
    COMMAND Python3::Interpreter ${bootdir}/make_templates.py ${JT_FAT_BOOT_TEMPLATES}
            ${outdir}/Fat16Boot_0.bin ${outdir}/Fat16Boot_1.bin ${outdir}/Fat32Boot_0.bin
            ${outdir}/Fat32Boot_1.bin
    DEPENDS ${images} ${bootdir}/make_templates.py
    COMMENT "Writing the FAT boot-code templates"
    VERBATIM)
target_sources(jt_fs_fat PRIVATE ${JT_FAT_BOOT_TEMPLATES})
