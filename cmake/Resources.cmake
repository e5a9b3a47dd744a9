# Data files compiled into the resources, under their folder names (":/sql/...", ":/rules/...").
set(TERVO_GEOIP_FILE /usr/share/tor/geoip CACHE FILEPATH "IPv4 country ranges (Debian package tor-geoipdb)")
set(TERVO_GEOIP6_FILE /usr/share/tor/geoip6 CACHE FILEPATH "IPv6 country ranges (Debian package tor-geoipdb)")
set(TERVO_PSL_FILE /usr/share/publicsuffix/public_suffix_list.dat CACHE FILEPATH
    "Public suffix list (Debian package publicsuffix)")

function(tervo_add_resources target)
    set(files)
    foreach(dir fonts flags icons branding sql)
        file(GLOB found CONFIGURE_DEPENDS
            ${PROJECT_SOURCE_DIR}/${dir}/*.ttf ${PROJECT_SOURCE_DIR}/${dir}/*.otf
            ${PROJECT_SOURCE_DIR}/${dir}/*.png ${PROJECT_SOURCE_DIR}/${dir}/*.svg
            ${PROJECT_SOURCE_DIR}/${dir}/*.sql)
        list(APPEND files ${found})
    endforeach()
    qt_add_resources(${target} "tervo_assets" PREFIX "/" BASE ${PROJECT_SOURCE_DIR} FILES ${files})

    # The rule sets are generated from the Debian data at build time (tools/rulesetgen, rules/README.md).
    foreach(data IN ITEMS ${TERVO_GEOIP_FILE} ${TERVO_GEOIP6_FILE} ${TERVO_PSL_FILE})
        if(NOT EXISTS ${data})
            message(FATAL_ERROR "${data} is missing: run scripts/install-deps.sh (tor-geoipdb, publicsuffix)")
        endif()
    endforeach()
    set(rules_dir ${CMAKE_BINARY_DIR}/generated/rules)
    set(rule_sets geoip-cn.srs geoip-ir.srs geoip-ru.srs geosite-cn.srs)
    list(TRANSFORM rule_sets PREPEND ${rules_dir}/ OUTPUT_VARIABLE rule_set_files)
    set(generate tervo_rulesetgen --ipv4 ${TERVO_GEOIP_FILE} --ipv6 ${TERVO_GEOIP6_FILE}
        --psl ${TERVO_PSL_FILE} --geoip cn,ir,ru --geosite cn)
    # Our generator reads the data; the engine's own writer encodes it.
    set(sources_dir ${CMAKE_BINARY_DIR}/generated/rules-source)
    set(encode "")
    foreach(name IN LISTS rule_sets)
        string(REPLACE ".srs" "" stem ${name})
        list(APPEND encode COMMAND ${CMAKE_BINARY_DIR}/engine/tervo-srs -in ${sources_dir}/${stem}.json
            -out ${rules_dir}/${name})
    endforeach()
    add_custom_command(OUTPUT ${rule_set_files}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${rules_dir} ${sources_dir}
        COMMAND ${generate} --out ${sources_dir}
        ${encode}
        DEPENDS tervo_rulesetgen tervo_srs ${CMAKE_BINARY_DIR}/engine/tervo-srs
            ${TERVO_GEOIP_FILE} ${TERVO_GEOIP6_FILE} ${TERVO_PSL_FILE}
        COMMENT "Generating the rule sets"
        VERBATIM)
    qt_add_resources(${target} "tervo_rules" PREFIX "/rules" BASE ${rules_dir} FILES ${rule_set_files})
endfunction()
