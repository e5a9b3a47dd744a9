// Package engine runs one sing-box instance from a configuration file, as the app's library and the
// test node programs share it.
package engine

import (
	"context"
	"errors"
	"os"
	"sync"

	box "github.com/sagernet/sing-box"
	"github.com/sagernet/sing-box/include"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/common/json"
)

// Context carries the registries of every inbound, outbound and endpoint the build tags include.
func Context() context.Context {
	return box.Context(context.Background(), include.InboundRegistry(), include.OutboundRegistry(),
		include.EndpointRegistry())
}

// Load reads and parses a configuration file.
func Load(ctx context.Context, path string) (option.Options, error) {
	content, err := os.ReadFile(path)
	if err != nil {
		return option.Options{}, err
	}
	return json.UnmarshalExtendedContext[option.Options](ctx, content)
}

// Check parses the configuration and builds every part of the engine from it, opening nothing.
func Check(path string) error {
	ctx, cancel := context.WithCancel(Context())
	defer cancel()
	options, err := Load(ctx, path)
	if err != nil {
		return err
	}
	instance, err := box.New(box.Options{Context: ctx, Options: options})
	if err != nil {
		return err
	}
	return instance.Close()
}

// Runner holds at most one running engine.
type Runner struct {
	mutex    sync.Mutex
	instance *box.Box
	cancel   context.CancelFunc
}

// Start builds and starts the engine described by the file at path.
func (r *Runner) Start(path string) error {
	r.mutex.Lock()
	defer r.mutex.Unlock()
	if r.instance != nil {
		return errors.New("engine already running")
	}
	ctx, cancel := context.WithCancel(Context())
	options, err := Load(ctx, path)
	if err != nil {
		cancel()
		return err
	}
	instance, err := box.New(box.Options{Context: ctx, Options: options})
	if err != nil {
		cancel()
		return err
	}
	if err := instance.Start(); err != nil {
		instance.Close()
		cancel()
		return err
	}
	r.instance, r.cancel = instance, cancel
	return nil
}

// Stop closes the running engine, if any; its listeners and devices are released when it returns.
func (r *Runner) Stop() error {
	r.mutex.Lock()
	defer r.mutex.Unlock()
	if r.instance == nil {
		return nil
	}
	err := r.instance.Close()
	r.cancel()
	r.instance, r.cancel = nil, nil
	return err
}
