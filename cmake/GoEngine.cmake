# Builds Go programs and the engine library from the module in engine/go. Every build shares the user's
# Go module and build caches, so modules are downloaded once and later builds only relink.
file(STRINGS ${PROJECT_SOURCE_DIR}/engine/go/go.mod TERVO_GO_DIRECTIVE REGEX "^go [0-9.]+$")
string(REGEX REPLACE "^go " "" TERVO_GO_MINIMUM "${TERVO_GO_DIRECTIVE}")

# scripts/install-deps.sh names the Go it found or fetched; these are the places it looks.
find_program(TERVO_GO go HINTS $ENV{TERVO_GO_DIR}/bin $ENV{HOME}/.local/share/tervo-go/bin /usr/local/go/bin /usr/lib/go/bin
             DOC "Go toolchain for the engine")
if(NOT TERVO_GO)
    message(FATAL_ERROR "The engine needs Go ${TERVO_GO_MINIMUM} or newer: run scripts/install-deps.sh, "
                        "or configure with -DTERVO_GO=/path/to/go")
endif()
execute_process(COMMAND ${TERVO_GO} env GOVERSION OUTPUT_VARIABLE TERVO_GO_VERSION
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
string(REGEX REPLACE "^go([0-9.]+).*" "\\1" TERVO_GO_VERSION "${TERVO_GO_VERSION}")
if(NOT result EQUAL 0 OR TERVO_GO_VERSION VERSION_LESS TERVO_GO_MINIMUM)
    message(FATAL_ERROR "${TERVO_GO} is Go ${TERVO_GO_VERSION}; the engine needs ${TERVO_GO_MINIMUM} or newer "
                        "(scripts/install-deps.sh fetches one)")
endif()

# What the written configurations use: the TUN inbound's gVisor stack ("mixed"), QUIC for hysteria2,
# uTLS and REALITY clients, the Clash API controller. The Shadowsocks plugins need no tag.
set(TERVO_ENGINE_GO_TAGS with_gvisor,with_quic,with_utls,with_clash_api)

file(GLOB_RECURSE TERVO_GO_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/engine/go/*.go)
list(APPEND TERVO_GO_SOURCES ${PROJECT_SOURCE_DIR}/engine/go/go.mod ${PROJECT_SOURCE_DIR}/engine/go/go.sum)

include(${CMAKE_CURRENT_LIST_DIR}/GoModulePatches.cmake)
list(APPEND TERVO_GO_SOURCES ${TERVO_GO_MODFILE} ${TERVO_GO_PATCHED_FILES})

# The cgo part is compiled with Go's own flags: none of the C++ build's (sanitizers among them) reach it.
# The engine module's builds and tests read the build's module file, with the mended modules.
set(tervo_go_flags "-trimpath -mod=readonly -buildvcs=false")
set(tervo_go_env_rest CGO_ENABLED=1
    --unset=CGO_CFLAGS --unset=CGO_CPPFLAGS --unset=CGO_CXXFLAGS --unset=CGO_LDFLAGS --unset=GOOS --unset=GOARCH)
set(TERVO_GO_ENV ${CMAKE_COMMAND} -E env "GOFLAGS=${tervo_go_flags} -modfile=${TERVO_GO_MODFILE}" ${tervo_go_env_rest})
set(TERVO_GO_OTHER_MODULE_ENV ${CMAKE_COMMAND} -E env "GOFLAGS=${tervo_go_flags}" ${tervo_go_env_rest})

# tervo_go_build(<target> LIBRARY <file name> | PROGRAM <file name> PACKAGE <./package> [MODULE <dir>]):
# builds into the build tree's engine folder; the target is part of "all". Programs are position-independent
# like the library, so they reuse the packages its build compiled (built after it, a program only links).
# A program of another module (MODULE: its folder, which needs nothing from outside the standard library)
# is built into the current build folder.
function(tervo_go_build target)
    cmake_parse_arguments(G "" "LIBRARY;PROGRAM;PACKAGE;MODULE" "" ${ARGN})
    set(after "")
    set(env ${TERVO_GO_ENV})
    set(module ${PROJECT_SOURCE_DIR}/engine/go)
    set(sources ${TERVO_GO_SOURCES})
    if(G_MODULE)
        set(module ${G_MODULE})
        set(env ${TERVO_GO_OTHER_MODULE_ENV})
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${module}/*.go)
        list(APPEND sources ${module}/go.mod)
        set(output ${CMAKE_CURRENT_BINARY_DIR}/${G_PROGRAM})
        set(mode -buildmode=pie "-ldflags=-s -w")
    elseif(G_LIBRARY)
        set(output ${CMAKE_BINARY_DIR}/engine/${G_LIBRARY})
        set_property(GLOBAL PROPERTY TERVO_GO_LIBRARY ${output})
        # The SONAME keeps the build tree's path out of what links the library.
        set(mode -buildmode=c-shared "-ldflags=-s -w -extldflags=-Wl,-soname,${G_LIBRARY}")
    else()
        set(output ${CMAKE_BINARY_DIR}/engine/${G_PROGRAM})
        get_property(after GLOBAL PROPERTY TERVO_GO_LIBRARY)
        set(mode -buildmode=pie "-ldflags=-s -w")
    endif()
    add_custom_command(OUTPUT ${output}
        COMMAND ${env} ${TERVO_GO} build -tags ${TERVO_ENGINE_GO_TAGS} ${mode} -o ${output} ${G_PACKAGE}
        DEPENDS ${sources} ${after}
        WORKING_DIRECTORY ${module}
        COMMENT "Building ${G_LIBRARY}${G_PROGRAM} from the Go module in ${module}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
