// The engine library the app (proxy mode) and the TUN helper (TUN mode) link: two C entry points over
// one sing-box instance, and an optional third that takes the engine's lines.
package main

/*
#include <pthread.h>
#include <stdlib.h>

typedef void (*tervo_engine_log_writer)(const char* line);

// One result text per calling thread: a thread's next call frees its last one, and a thread that ends
// frees what it held. No other thread's call touches it.
static pthread_key_t resultKey;
static pthread_once_t resultKeyOnce = PTHREAD_ONCE_INIT;

static void makeResultKey(void) {
	pthread_key_create(&resultKey, free);
}

static const char* keepResult(char* text) {
	pthread_once(&resultKeyOnce, makeResultKey);
	free(pthread_getspecific(resultKey));
	pthread_setspecific(resultKey, text);
	return text;
}

static void writeLine(tervo_engine_log_writer writer, const char* line) {
	writer(line);
}
*/
import "C"

import (
	"bufio"
	"fmt"
	"os"
	"strings"
	"sync"
	"unsafe"

	"tervo/engine/internal/engine"
)

var (
	runner = engine.Runner{Log: writeLog}

	logMutex  sync.Mutex
	logWriter C.tervo_engine_log_writer
	// The engine's own lines reach the writer through this pipe, which its log output names.
	logPipe *os.File
)

func answer(err error) *C.char {
	text := ""
	if err != nil {
		text = err.Error()
	}
	return C.keepResult(C.CString(text))
}

func writeLog(line string) {
	logMutex.Lock()
	writer := logWriter
	logMutex.Unlock()
	if writer == nil {
		fmt.Fprintln(os.Stderr, line)
		return
	}
	for _, part := range strings.Split(strings.TrimRight(line, "\n"), "\n") {
		text := C.CString(part)
		C.writeLine(writer, text)
		C.free(unsafe.Pointer(text))
	}
}

//export start
func start(configPath *C.char) *C.char {
	if configPath == nil {
		return answer(errMissingPath)
	}
	path := C.GoString(configPath)
	return answer(engine.Guard(func() error { return runner.Start(path) }))
}

//export stop
func stop() *C.char {
	return answer(engine.Guard(runner.Stop))
}

// setLogWriter sends the engine's lines, one call per line, to writer instead of standard error, from
// the next start on. The writer may be called from any thread.
//
//export setLogWriter
func setLogWriter(writer C.tervo_engine_log_writer) {
	logMutex.Lock()
	defer logMutex.Unlock()
	logWriter = writer
	if writer == nil || logPipe != nil {
		return
	}
	reader, pipe, err := os.Pipe()
	if err != nil {
		return
	}
	logPipe = pipe
	engine.SetLogOutput(fmt.Sprintf("/proc/self/fd/%d", pipe.Fd()))
	go func() {
		lines := bufio.NewReader(reader)
		for {
			line, err := lines.ReadString('\n')
			if line != "" {
				writeLog(line)
			}
			if err != nil {
				return
			}
		}
	}()
}

func main() {}
