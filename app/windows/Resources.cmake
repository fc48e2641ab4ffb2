# A Windows program's own resources: the project's icon, version information
# from the project's version, and a manifest (the Windows versions it is made
# for, per-monitor DPI awareness as Qt sets it, no elevation).
function(quarvzt_windows_resources target description)
    if(NOT WIN32)
        return()
    endif()
    set(QUARVZT_RC_NAME ${target})
    set(QUARVZT_RC_DESCRIPTION "${description}")
    set(QUARVZT_RC_ICON "IDI_ICON1 ICON \"${PROJECT_SOURCE_DIR}/data/quarvzt-console.ico\"")
    set(QUARVZT_RC_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
    configure_file("${PROJECT_SOURCE_DIR}/app/windows/program.manifest.in" "${QUARVZT_RC_MANIFEST}" @ONLY)
    configure_file("${PROJECT_SOURCE_DIR}/app/windows/program.rc.in" "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc" @ONLY)
    target_sources(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
    set_property(SOURCE "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc" APPEND PROPERTY OBJECT_DEPENDS
                 "${QUARVZT_RC_MANIFEST}" "${PROJECT_SOURCE_DIR}/data/quarvzt-console.ico")
endfunction()
