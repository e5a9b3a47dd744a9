# Mends faults of modules the engine is built from, in copies the build makes of them: the engine module's
# go.mod stays as it is, and the Go builds and tests read a module file of the build's own
# (TERVO_GO_MODFILE) that replaces each mended module with its copy. Each mend names the text it changes,
# and the configure step stops when a module no longer holds that text (after an update, say).
#
# The TUN device's gVisor reader reads the device by its descriptor number, in raw system calls. Closing
# the engine never stopped it: sing-tun hands the link endpoint a filter wrapped around "no dispatcher",
# which the endpoint takes for a dispatcher, and gVisor's endpoint, once asked to stop, waited for its
# reader while holding the lock the reader takes to deliver a packet it has just read. The reader outlived
# the descriptor, kept the device until a packet woke it, and then read whatever had taken the number: the
# netlink socket of the engine's next start, whose answers it took, so that start waited for good.
#
# Each of gVisor's readers also has an eventfd that stops it, made with the endpoint (one per engine start)
# and never closed: the root helper, which starts the engine on every connect, kept one more descriptor
# each time. It is closed once the endpoint is detached and its readers are gone.

set(TERVO_GO_PATCHED_DIR ${CMAKE_BINARY_DIR}/engine/modules)
set(TERVO_GO_MODFILE ${CMAKE_BINARY_DIR}/engine/go.mod)
set(tervo_go_replaces "")
set(TERVO_GO_PATCHED_FILES "")

# tervo_go_patch_module(<module> <file in it> <old text> <new text> [<file> <old text> <new text>]...)
# Each argument is taken whole (by its ARGV number): Go text may hold semicolons.
function(tervo_go_patch_module module)
    math(EXPR odd "(${ARGC} - 1) % 3")
    if(ARGC LESS 4 OR NOT odd EQUAL 0)
        message(FATAL_ERROR "tervo_go_patch_module(${module}): each mend names a file, its old text and its new")
    endif()
    math(EXPR last "${ARGC} - 3")
    set(mends "")
    foreach(at RANGE 1 ${last} 3)
        list(APPEND mends ${at})
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "GOFLAGS=-mod=readonly" ${TERVO_GO} mod download -json ${module}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/engine/go
                    OUTPUT_VARIABLE json RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Cannot fetch ${module} to mend it: ${error}")
    endif()
    string(JSON source GET "${json}" Dir)
    string(JSON version GET "${json}" Version)
    string(REPLACE "/" "_" name "${module}")
    set(copy ${TERVO_GO_PATCHED_DIR}/${name})
    set(all "${version}")
    foreach(at IN LISTS mends)
        math(EXPR o "${at} + 1")
        math(EXPR n "${at} + 2")
        string(APPEND all "\n${ARGV${at}}\n${ARGV${o}}\n${ARGV${n}}")
    endforeach()
    string(SHA256 stamp "${all}")
    if(EXISTS ${copy}/.tervo-stamp)
        file(READ ${copy}/.tervo-stamp kept)
    else()
        set(kept "")
    endif()
    if(NOT kept STREQUAL stamp)
        file(REMOVE_RECURSE ${copy})
        file(MAKE_DIRECTORY ${TERVO_GO_PATCHED_DIR})
        file(COPY ${source}/ DESTINATION ${copy} NO_SOURCE_PERMISSIONS)
    endif()
    set(files ${TERVO_GO_PATCHED_FILES})
    foreach(at IN LISTS mends)
        math(EXPR o "${at} + 1")
        math(EXPR n "${at} + 2")
        set(file "${ARGV${at}}")
        list(APPEND files ${copy}/${file})
        if(NOT kept STREQUAL stamp)
            file(READ ${copy}/${file} text)
            string(FIND "${text}" "${ARGV${o}}" found)
            if(found EQUAL -1)
                message(FATAL_ERROR "${module} ${version}: ${file} no longer holds the text the build mends")
            endif()
            string(REPLACE "${ARGV${o}}" "${ARGV${n}}" text "${text}")
            file(WRITE ${copy}/${file} "${text}")
        endif()
    endforeach()
    if(NOT kept STREQUAL stamp)
        file(WRITE ${copy}/.tervo-stamp "${stamp}")
    endif()
    set(tervo_go_replaces "${tervo_go_replaces}replace ${module} => ${copy}\n" PARENT_SCOPE)
    set(TERVO_GO_PATCHED_FILES ${files} PARENT_SCOPE)
endfunction()

tervo_go_patch_module(github.com/sagernet/sing-tun stack_gvisor_filter.go [=[
func (w *LinkEndpointFilter) Attach(dispatcher stack.NetworkDispatcher) {
	w.LinkEndpoint.Attach(&networkDispatcherFilter{dispatcher, w.BroadcastAddress, w.Writer})
}]=] [=[
func (w *LinkEndpointFilter) Attach(dispatcher stack.NetworkDispatcher) {
	// Detaching stops the endpoint's readers.
	if dispatcher == nil {
		w.LinkEndpoint.Attach(nil)
		return
	}
	w.LinkEndpoint.Attach(&networkDispatcherFilter{dispatcher, w.BroadcastAddress, w.Writer})
}]=])

tervo_go_patch_module(github.com/sagernet/gvisor pkg/tcpip/link/fdbased/endpoint.go [=[
		for _, dispatcher := range e.inboundDispatchers {
			dispatcher.Stop()
		}
		e.Wait()
		e.dispatcher = nil]=] [=[
		for _, dispatcher := range e.inboundDispatchers {
			dispatcher.Stop()
		}
		// A reader that has just read a packet takes e.mu to deliver it.
		e.mu.Unlock()
		e.Wait()
		e.mu.Lock()
		// The readers are gone, and so are their stop descriptors: a NIC's endpoint is not attached
		// again once detached.
		for _, dispatcher := range e.inboundDispatchers {
			if stopper, ok := dispatcher.(interface{ Close() }); ok {
				stopper.Close()
			}
		}
		e.dispatcher = nil]=]
    pkg/tcpip/link/stopfd/stopfd.go [=[
	return StopFD{EFD: efd}, nil
}]=] [=[
	return StopFD{EFD: efd}, nil
}

// Close closes the eventfd once its dispatcher has stopped and is not stopped again.
func (sf *StopFD) Close() {
	if sf.EFD >= 0 {
		unix.Close(sf.EFD)
		sf.EFD = -1
	}
}]=])

file(READ ${PROJECT_SOURCE_DIR}/engine/go/go.mod tervo_go_mod)
file(WRITE ${TERVO_GO_MODFILE}.new "${tervo_go_mod}\n${tervo_go_replaces}")
file(COPY_FILE ${TERVO_GO_MODFILE}.new ${TERVO_GO_MODFILE} ONLY_IF_DIFFERENT)
file(REMOVE ${TERVO_GO_MODFILE}.new)
# The module file's sums (-modfile reads them beside it).
configure_file(${PROJECT_SOURCE_DIR}/engine/go/go.sum ${CMAKE_BINARY_DIR}/engine/go.sum COPYONLY)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/engine/go/go.mod)
