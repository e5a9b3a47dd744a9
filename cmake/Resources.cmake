# Data files compiled into the resources, under their folder names (":/sql/...", ":/rules/...").
function(tervo_add_resources target)
    set(files)
    foreach(dir fonts flags icons branding rules sql)
        file(GLOB found CONFIGURE_DEPENDS
            ${PROJECT_SOURCE_DIR}/${dir}/*.ttf ${PROJECT_SOURCE_DIR}/${dir}/*.otf
            ${PROJECT_SOURCE_DIR}/${dir}/*.png ${PROJECT_SOURCE_DIR}/${dir}/*.svg
            ${PROJECT_SOURCE_DIR}/${dir}/*.sql ${PROJECT_SOURCE_DIR}/${dir}/*.srs)
        list(APPEND files ${found})
    endforeach()
    qt_add_resources(${target} "tervo_assets" PREFIX "/" BASE ${PROJECT_SOURCE_DIR} FILES ${files})
endfunction()
