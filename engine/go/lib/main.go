// The engine library the app (proxy mode) and the TUN helper (TUN mode) link: two C entry points over
// one sing-box instance.
package main

/*
#include <stdlib.h>
*/
import "C"

import (
	"sync"
	"unsafe"

	"tervo/engine/internal/engine"
)

var (
	runner engine.Runner
	// The last text handed out; it stays valid until the next call, which frees it.
	resultMutex sync.Mutex
	result      *C.char
)

func answer(err error) *C.char {
	text := ""
	if err != nil {
		text = err.Error()
	}
	resultMutex.Lock()
	defer resultMutex.Unlock()
	if result != nil {
		C.free(unsafe.Pointer(result))
	}
	result = C.CString(text)
	return result
}

//export start
func start(configPath *C.char) *C.char {
	if configPath == nil {
		return answer(errMissingPath)
	}
	return answer(runner.Start(C.GoString(configPath)))
}

//export stop
func stop() *C.char {
	return answer(runner.Stop())
}

func main() {}
