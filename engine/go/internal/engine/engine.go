// Package engine runs one sing-box instance from a configuration file, as the app's library and the
// test node programs share it.
package engine

import (
	"context"
	"errors"
	"fmt"
	"net"
	"net/netip"
	"os"
	"runtime/debug"
	"strings"
	"sync"
	"syscall"
	"time"

	box "github.com/sagernet/sing-box"
	"github.com/sagernet/sing-box/adapter/outbound"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/include"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/common/json"
)

// Context carries the registries of every inbound, outbound and endpoint the build tags include; the
// direct outbound is the one that refuses what its guard names (see guardedDirect).
func Context() context.Context {
	outbounds := include.OutboundRegistry()
	outbound.Register[option.DirectOutboundOptions](outbounds, C.TypeDirect, newGuardedDirect)
	return box.Context(context.Background(), include.InboundRegistry(), outbounds, include.EndpointRegistry())
}

var (
	logOutputMutex sync.Mutex
	logOutput      string
)

// SetLogOutput names the file the engine writes its lines to when the configuration names none.
func SetLogOutput(path string) {
	logOutputMutex.Lock()
	defer logOutputMutex.Unlock()
	logOutput = path
}

// Load reads and parses a configuration file.
func Load(ctx context.Context, path string) (option.Options, error) {
	content, err := os.ReadFile(path)
	if err != nil {
		return option.Options{}, err
	}
	return Parse(ctx, content)
}

// Parse reads a configuration, and the rule sets it names (see inlineRuleSets). The engine's lines are plain text whatever it says: they end up in log
// files, not on a terminal.
func Parse(ctx context.Context, content []byte) (option.Options, error) {
	options, err := json.UnmarshalExtendedContext[option.Options](ctx, content)
	if err != nil {
		return options, err
	}
	if err := inlineRuleSets(ctx, &options); err != nil {
		return options, err
	}
	if options.Log == nil {
		options.Log = &option.LogOptions{}
	}
	options.Log.DisableColor = true
	logOutputMutex.Lock()
	if options.Log.Output == "" {
		options.Log.Output = logOutput
	}
	logOutputMutex.Unlock()
	return options, nil
}

// Build parses the configuration and builds every part of the engine from it, starting nothing; the
// caller closes what it returns.
func Build(ctx context.Context, content []byte) (*box.Box, error) {
	options, err := Parse(ctx, content)
	if err != nil {
		return nil, err
	}
	return box.New(box.Options{Context: ctx, Options: options})
}

// Check parses the configuration and builds every part of the engine from it, opening nothing.
func Check(path string) error {
	content, err := os.ReadFile(path)
	if err != nil {
		return err
	}
	ctx, cancel := context.WithCancel(Context())
	defer cancel()
	instance, err := Build(ctx, content)
	if err != nil {
		return err
	}
	return instance.Close()
}

// PanicError is a panic or memory fault inside the engine, turned into an error where it was caught.
type PanicError struct {
	Value any
	Stack string
}

func (e *PanicError) Error() string {
	return fmt.Sprint("engine failure: ", e.Value)
}

// Guard runs f, turning a panic, and a memory fault (such as reading a mapped file cut short), into a
// PanicError. Faults become panics only on the goroutine that runs f.
func Guard(f func() error) (err error) {
	defer debug.SetPanicOnFault(debug.SetPanicOnFault(true))
	defer func() {
		if value := recover(); value != nil {
			err = &PanicError{Value: value, Stack: string(debug.Stack())}
		}
	}()
	return f()
}

// Runner holds at most one running engine.
type Runner struct {
	// Log takes the runner's own lines (a kept-aside cache, a caught panic); standard error if nil.
	Log func(line string)
	// OutsideOnly keeps the direct outbound off every address of this machine (thisMachine), not only
	// off the engine's own listeners: for a node that relays for others, as the demo node does.
	OutsideOnly bool

	mutex    sync.Mutex
	instance *box.Box
	cancel   context.CancelFunc
	devices  []tunDevice
}

// tunDevice is a TUN device the running engine made, and an address beside its own on it.
type tunDevice struct {
	name string
	peer netip.Addr
}

func tunDevices(options option.Options) []tunDevice {
	var devices []tunDevice
	for _, inbound := range options.Inbounds {
		tun, ok := inbound.Options.(*option.TunInboundOptions)
		if !ok || tun.InterfaceName == "" {
			continue
		}
		device := tunDevice{name: tun.InterfaceName}
		for _, prefix := range append(tun.Address, tun.Inet4Address...) {
			if prefix.Addr().Is4() {
				device.peer = prefix.Addr().Next()
				break
			}
		}
		devices = append(devices, device)
	}
	return devices
}

// awaitRelease waits until the device is gone. Closing the engine stops the gVisor stack's reader before
// the device's descriptor closes (see cmake/GoModulePatches.cmake), so it is gone at once; a reader that
// still waited on it would hold it until a packet woke it (with the routes gone none comes by itself, and
// the next start would find the name busy), so one is sent to it.
func (d tunDevice) awaitRelease() bool {
	for deadline := time.Now().Add(5 * time.Second); time.Now().Before(deadline); {
		if _, err := net.InterfaceByName(d.name); err != nil {
			return true
		}
		if d.peer.IsValid() {
			if fd, err := syscall.Socket(syscall.AF_INET, syscall.SOCK_DGRAM|syscall.SOCK_CLOEXEC, 0); err == nil {
				if syscall.SetsockoptString(fd, syscall.SOL_SOCKET, syscall.SO_BINDTODEVICE, d.name) == nil {
					_ = syscall.Sendto(fd, []byte{0}, syscall.MSG_DONTWAIT, &syscall.SockaddrInet4{Port: 9, Addr: d.peer.As4()})
				}
				syscall.Close(fd)
			}
		}
		time.Sleep(20 * time.Millisecond)
	}
	return false
}

func (r *Runner) log(line string) {
	if r.Log != nil {
		r.Log(line)
		return
	}
	fmt.Fprintln(os.Stderr, line)
}

// Start builds and starts the engine described by the file at path. A cache file the engine could not
// open is kept aside and the start tried once more with a fresh one.
func (r *Runner) Start(path string) error {
	r.mutex.Lock()
	defer r.mutex.Unlock()
	if r.instance != nil {
		return errors.New("engine already running")
	}
	cachePath, err := r.start(path)
	if err != nil && cachePath != "" {
		kept, keepErr := keepAside(cachePath)
		if keepErr != nil {
			r.log("The engine's cache file is damaged and could not be moved aside: " + keepErr.Error())
			return err
		}
		r.log("The engine's cache file was damaged (" + err.Error() + "); kept it as " + kept +
			" and started with a fresh one")
		_, err = r.start(path)
	}
	// The app only tells whether a start failed: the words go to the log.
	if err != nil {
		r.log("The engine did not start: " + err.Error())
	}
	return err
}

// start makes one attempt; on failure it names the cache file when that is what failed.
func (r *Runner) start(path string) (blamedCache string, err error) {
	// A node that reaches other machines only needs no list of its own listeners: it refuses them all.
	var listeners *ownListeners
	var guard destinationGuard
	var addresses *machineAddresses
	if r.OutsideOnly {
		addresses = newMachineAddresses(listInterfaces)
		guard = thisMachine{addresses}
	} else {
		listeners = newOwnListeners()
		guard = listeners
	}
	ctx, cancel := context.WithCancel(withGuard(Context(), guard))
	if addresses != nil {
		// Cancelled when the engine stops, or when this start fails.
		context.AfterFunc(ctx, addresses.close)
	}
	var instance *box.Box
	var cachePath string
	var devices []tunDevice
	inherited := inheritable()
	// Parts of the engine open descriptors that children would inherit (its network monitor's netlink
	// sockets): every program the process starts later must get none of them.
	defer func() {
		for fd := range inheritable() {
			if !inherited[fd] {
				syscall.CloseOnExec(fd)
			}
		}
	}()
	err = Guard(func() error {
		options, err := Load(ctx, path)
		if err != nil {
			return err
		}
		if cache := options.Experimental; cache != nil && cache.CacheFile != nil && cache.CacheFile.Enabled {
			cachePath = cache.CacheFile.Path
			if cachePath == "" {
				cachePath = "cache.db"
			}
		}
		devices = tunDevices(options)
		instance, err = box.New(box.Options{Context: ctx, Options: options})
		if err != nil {
			return err
		}
		if err := instance.Start(); err != nil {
			return err
		}
		if listeners != nil {
			listeners.settle()
		}
		return nil
	})
	if err == nil {
		r.instance, r.cancel, r.devices = instance, cancel, devices
		return "", nil
	}
	var caught *PanicError
	if errors.As(err, &caught) {
		r.log("The engine failed while starting: " + err.Error() + "\n" + caught.Stack)
		// What a panic left half built is closed here; a start that returned an error closed itself.
		if instance != nil {
			if closeErr := Guard(instance.Close); closeErr != nil {
				r.log("Closing the half-started engine failed: " + closeErr.Error())
			}
		}
	}
	cancel()
	if cachePath != "" && cacheFailed(err) {
		if _, statErr := os.Lstat(cachePath); statErr == nil {
			return cachePath, err
		}
	}
	return "", err
}

// inheritable lists the process's descriptors without close-on-exec.
func inheritable() map[int]bool {
	found := map[int]bool{}
	for _, fd := range descriptors() {
		flags, _, errno := syscall.Syscall(syscall.SYS_FCNTL, uintptr(fd), syscall.F_GETFD, 0)
		if errno == 0 && flags&syscall.FD_CLOEXEC == 0 {
			found[fd] = true
		}
	}
	return found
}

// cacheFailed tells whether opening the cache file is what failed: its own error (not a file another
// process holds), or a panic or fault inside it.
func cacheFailed(err error) bool {
	var caught *PanicError
	if errors.As(err, &caught) {
		return strings.Contains(caught.Stack, "/experimental/cachefile.") || strings.Contains(caught.Stack, "bbolt")
	}
	text := err.Error()
	return strings.Contains(text, "cache-file") && !strings.Contains(text, "timeout")
}

// keepAside renames the file to a dated name beside it, never over another file.
func keepAside(path string) (string, error) {
	stamp := time.Now().UTC().Format("20060102-150405")
	kept := path + ".damaged-" + stamp
	for n := 1; ; n++ {
		if _, err := os.Lstat(kept); errors.Is(err, os.ErrNotExist) {
			break
		}
		kept = fmt.Sprintf("%s.damaged-%s-%d", path, stamp, n)
	}
	if err := os.Rename(path, kept); err != nil {
		return "", err
	}
	return kept, nil
}

// Stop closes the running engine, if any; its listeners and devices are released when it returns.
func (r *Runner) Stop() error {
	r.mutex.Lock()
	defer r.mutex.Unlock()
	if r.instance == nil {
		return nil
	}
	err := Guard(r.instance.Close)
	r.cancel()
	for _, device := range r.devices {
		if !device.awaitRelease() {
			r.log("The TUN device " + device.name + " is still there after the engine stopped")
		}
	}
	r.instance, r.cancel, r.devices = nil, nil, nil
	if err != nil {
		r.log("The engine stopped with an error: " + err.Error())
	}
	return err
}
