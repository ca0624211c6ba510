# The install step: `cmake --install BUILD --prefix FOLDER` puts the programs with their data
# files in one folder, as the Windows installer did (the programs look for their help, pictures,
# product.ini and each other beside themselves), with a desktop entry per window program in
# FOLDER/applications. scripts/install.sh runs it and registers the folder.

set(jt_programs jtboot32 fdbootx fdboot95 mountshb Mountsh jtregister)
if(JT_GUI)
    list(APPEND jt_programs tempra9x tempraNT jobplan32 jtkova32)
endif()
foreach(program IN LISTS jt_programs)
    if(TARGET ${program})
        # OPTIONAL: a build of some programs only (a test build on its way) installs those.
        install(TARGETS ${program} RUNTIME DESTINATION . OPTIONAL)
    endif()
endforeach()
if(TARGET jtimgstr)
    install(TARGETS jtimgstr LIBRARY DESTINATION . OPTIONAL)
endif()
if(JT_GUI)
    install(FILES ${CMAKE_SOURCE_DIR}/frontend/mainwindow/help/Tembri.html DESTINATION .)
    # Exec takes the folder the step installs into.
    set(jt_entries
        "tempra9x|Tempra|Definiciones de imagen de particiones"
        "tempraNT|Tempra NT|Definiciones de imagen de particiones (NT)"
        "jobplan32|Tareas programadas|Tareas programadas de creación de imágenes"
        "jtkova32|Explorador de imágenes|Examina y restaura archivos de imágenes")
    foreach(entry IN LISTS jt_entries)
        string(REPLACE "|" ";" fields "${entry}")
        list(GET fields 0 program)
        list(GET fields 1 name)
        list(GET fields 2 comment)
        install(CODE "
            set(folder \"\${CMAKE_INSTALL_PREFIX}\")
            file(MAKE_DIRECTORY \"\${folder}/applications\")
            file(WRITE \"\${folder}/applications/jt-${program}.desktop\"
\"[Desktop Entry]
Type=Application
Name=${name}
Comment=${comment}
Exec=\\\"\${folder}/${program}\\\"
Path=\${folder}
Terminal=false
Categories=System;
\")
            message(STATUS \"Installing: \${folder}/applications/jt-${program}.desktop\")")
    endforeach()
endif()
