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

set(TERVO_GO_PATCHED_DIR ${CMAKE_BINARY_DIR}/engine/modules)
set(TERVO_GO_MODFILE ${CMAKE_BINARY_DIR}/engine/go.mod)
set(tervo_go_replaces "")
set(TERVO_GO_PATCHED_FILES "")

# tervo_go_patch_module(<module> <file in it> <old text> <new text>)
function(tervo_go_patch_module module file old new)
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
    string(SHA256 stamp "${version}${file}${old}${new}")
    if(EXISTS ${copy}/.tervo-stamp)
        file(READ ${copy}/.tervo-stamp kept)
    else()
        set(kept "")
    endif()
    if(NOT kept STREQUAL stamp)
        file(REMOVE_RECURSE ${copy})
        file(MAKE_DIRECTORY ${TERVO_GO_PATCHED_DIR})
        file(COPY ${source}/ DESTINATION ${copy} NO_SOURCE_PERMISSIONS)
        file(READ ${copy}/${file} text)
        string(FIND "${text}" "${old}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${module} ${version}: ${file} no longer holds the text the build mends")
        endif()
        string(REPLACE "${old}" "${new}" text "${text}")
        file(WRITE ${copy}/${file} "${text}")
        file(WRITE ${copy}/.tervo-stamp "${stamp}")
    endif()
    set(tervo_go_replaces "${tervo_go_replaces}replace ${module} => ${copy}\n" PARENT_SCOPE)
    set(TERVO_GO_PATCHED_FILES ${TERVO_GO_PATCHED_FILES} ${copy}/${file} PARENT_SCOPE)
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
		e.dispatcher = nil]=])

file(READ ${PROJECT_SOURCE_DIR}/engine/go/go.mod tervo_go_mod)
file(WRITE ${TERVO_GO_MODFILE}.new "${tervo_go_mod}\n${tervo_go_replaces}")
file(COPY_FILE ${TERVO_GO_MODFILE}.new ${TERVO_GO_MODFILE} ONLY_IF_DIFFERENT)
file(REMOVE ${TERVO_GO_MODFILE}.new)
# The module file's sums (-modfile reads them beside it).
configure_file(${PROJECT_SOURCE_DIR}/engine/go/go.sum ${CMAKE_BINARY_DIR}/engine/go.sum COPYONLY)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/engine/go/go.mod)
