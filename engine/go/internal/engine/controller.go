package engine

import (
	"context"
	"errors"
	"net"
	"net/http"
	"os"
	"reflect"
	"strconv"
	"sync"
	"time"
	"unsafe"

	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/experimental"
	"github.com/sagernet/sing-box/experimental/clashapi"
	"github.com/sagernet/sing-box/log"
	"github.com/sagernet/sing-box/option"
)

// The controller (the Clash API) steers the tunnel and, in TUN mode, runs as root on a loopback port
// every local user can reach. The engine's own server takes every connection and keeps it without a
// time limit, so another user could hold the process's last descriptors. Here the same routes are served
// on a listener that keeps only connections whose other end belongs to the app's user, or root, and
// closes the rest as it takes them.
func init() {
	experimental.RegisterClashServerConstructor(newController)
}

type controller struct {
	adapter.ClashServer
	address string
	handler http.Handler
	logger  log.ContextLogger

	mutex  sync.Mutex
	server *http.Server
}

func newController(ctx context.Context, logFactory log.ObservableFactory, options option.ClashAPIOptions) (adapter.ClashServer, error) {
	address := options.ExternalController
	// The engine's server builds the routes but listens nowhere itself.
	options.ExternalController = ""
	inner, err := clashapi.NewServer(ctx, logFactory, options)
	if err != nil || address == "" {
		return inner, err
	}
	handler, err := routesOf(inner)
	if err != nil {
		inner.Close()
		return nil, err
	}
	return &controller{ClashServer: inner, address: address, handler: handler,
		logger: logFactory.NewLogger("clash-api")}, nil
}

// routesOf takes the routes from the engine's server, which keeps them in its unexported HTTP server.
func routesOf(server adapter.ClashServer) (http.Handler, error) {
	value := reflect.ValueOf(server)
	if value.Kind() == reflect.Pointer && value.Elem().Kind() == reflect.Struct {
		field := value.Elem().FieldByName("httpServer")
		if field.IsValid() && field.Type() == reflect.TypeOf((*http.Server)(nil)) {
			if inner := *(**http.Server)(unsafe.Pointer(field.UnsafeAddr())); inner != nil && inner.Handler != nil {
				return inner.Handler, nil
			}
		}
	}
	return nil, errors.New("external controller: the engine's server keeps its routes elsewhere")
}

func (c *controller) Start(stage adapter.StartStage) error {
	if err := c.ClashServer.Start(stage); err != nil || stage != adapter.StartStateStarted {
		return err
	}
	listener, err := net.Listen("tcp", c.address)
	if err != nil {
		return errors.Join(errors.New("external controller listen error"), err)
	}
	// The app's own requests are short; a stream (logs, traffic) is past its header once it runs.
	server := &http.Server{Handler: c.handler, ReadHeaderTimeout: 10 * time.Second, IdleTimeout: time.Minute}
	c.mutex.Lock()
	c.server = server
	c.mutex.Unlock()
	c.logger.Info("restful api listening at ", listener.Addr())
	go func() {
		err := server.Serve(&appUserListener{Listener: listener, allowed: appUsers(), logger: c.logger})
		if err != nil && !errors.Is(err, http.ErrServerClosed) {
			c.logger.Error("external controller serve error: ", err)
		}
	}()
	return nil
}

func (c *controller) Close() error {
	c.mutex.Lock()
	server := c.server
	c.mutex.Unlock()
	var err error
	if server != nil {
		err = server.Close()
	}
	return errors.Join(err, c.ClashServer.Close())
}

// appUsers are the users whose programs may use the controller: root, this process's user and, in the
// helper pkexec started, the user it was started for.
func appUsers() map[uint32]bool {
	users := map[uint32]bool{0: true, uint32(os.Getuid()): true, uint32(os.Geteuid()): true}
	if uid, err := strconv.ParseUint(os.Getenv("PKEXEC_UID"), 10, 32); err == nil {
		users[uint32(uid)] = true
	}
	return users
}

// appUserListener hands on only connections from a program of one of the allowed users.
type appUserListener struct {
	net.Listener
	allowed map[uint32]bool
	logger  log.ContextLogger
	told    bool
}

func (l *appUserListener) Accept() (net.Conn, error) {
	for {
		conn, err := l.Listener.Accept()
		if err != nil {
			return nil, err
		}
		uid, err := peerUser(conn)
		if err == nil && l.allowed[uid] {
			return conn, nil
		}
		conn.Close()
		if !l.told {
			l.told = true
			if err != nil {
				l.logger.Warn("external controller: closed a connection of an unknown user: ", err)
			} else {
				l.logger.Warn("external controller: closed a connection of user ", uid, ", and will close any other user's")
			}
		}
	}
}
