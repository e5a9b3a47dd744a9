package engine

import (
	"context"
	"errors"
	"fmt"
	"net"
	"net/netip"
	"sync"
	"time"

	"github.com/sagernet/sing-box/adapter"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/log"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing-box/protocol/direct"
	dns "github.com/sagernet/sing-dns"
	"github.com/sagernet/sing/common/buf"
	"github.com/sagernet/sing/common/bufio"
	M "github.com/sagernet/sing/common/metadata"
	N "github.com/sagernet/sing/common/network"
)

// The direct outbound dials for whoever reached the engine, as the engine's own user. It refuses the
// destinations its guard names: the app's engine its own listeners (ownListeners), a node that relays
// for others every address of this machine (thisMachine). A destination is checked before the connect,
// a name on the addresses it is looked up to, which are then dialled: nothing refused is connected to.
// Only an override, which replaces the destination after the check, has the address the connect reached
// checked again before a byte is sent. A datagram is checked on the address it is sent to.

// destinationGuard names what the direct outbound must not reach.
type destinationGuard interface {
	// covers tells whether connections of the network ("tcp", "udp") are checked at all.
	covers(network string) bool
	// refused tells why nothing may be sent to one of the destinations; nil when each may be reached.
	refused(destinations ...netip.AddrPort) error
}

type guardKey struct{}

func withGuard(ctx context.Context, guard destinationGuard) context.Context {
	return context.WithValue(ctx, guardKey{}, guard)
}

// thisMachine refuses every address of this machine, on any port, for TCP and UDP alike: loopback (all
// of 127/8 and ::1, IPv4-mapped too), the unspecified address (which the kernel takes for loopback),
// multicast and broadcast (which this machine's own sockets receive as well: Go's sockets may
// broadcast) and each address of its interfaces as they are at the check (kept between checks, see
// machineAddresses). A node that relays for others dials as its own user: every local service that
// trusts that user (the app's controller) would trust whoever sent the connection.
type thisMachine struct {
	addresses *machineAddresses
}

func (thisMachine) covers(string) bool { return true }

func (g thisMachine) refused(destinations ...netip.AddrPort) error {
	here := machine{source: g.addresses.current}
	for _, destination := range destinations {
		if to := plain(destination.Addr()); to.IsMulticast() || here.holds(to) || here.broadcast(to) {
			return fmt.Errorf("%s is this machine: not relayed", destination)
		}
	}
	return nil
}

// guardedDirect is the direct outbound, refusing what its guard names.
type guardedDirect struct {
	*direct.Outbound
	guard    destinationGuard
	router   adapter.Router
	strategy dns.DomainStrategy
	// overridden: the outbound dials another address or port than the one checked.
	overridden bool
}

func newGuardedDirect(ctx context.Context, router adapter.Router, logger log.ContextLogger, tag string,
	options option.DirectOutboundOptions) (adapter.Outbound, error) {
	outbound, err := direct.NewOutbound(ctx, router, logger, tag, options)
	guard, _ := ctx.Value(guardKey{}).(destinationGuard)
	inner, isDirect := outbound.(*direct.Outbound)
	if err != nil || guard == nil || !isDirect {
		return outbound, err
	}
	// The datagrams are checked on the destination they are sent to, which an override would replace
	// after the check.
	//nolint:staticcheck
	if guard.covers(N.NetworkUDP) && (options.OverrideAddress != "" || options.OverridePort != 0) {
		return nil, errors.New("a direct outbound that reaches other machines only takes no override")
	}
	//nolint:staticcheck
	return &guardedDirect{Outbound: inner, guard: guard, router: router,
		strategy:   dns.DomainStrategy(options.DomainStrategy),
		overridden: options.OverrideAddress != "" || options.OverridePort != 0}, nil
}

func (o *guardedDirect) refuse(network string, destinations ...netip.AddrPort) error {
	if !o.guard.covers(network) {
		return nil
	}
	return o.guard.refused(destinations...)
}

// connected closes a connection that reached a refused destination: only needed when an override
// replaced the destination after the check.
func (o *guardedDirect) connected(network string, conn net.Conn, err error) (net.Conn, error) {
	if err != nil || !o.overridden {
		return conn, err
	}
	if err := o.refuse(network, M.SocksaddrFromNet(conn.RemoteAddr()).AddrPort()); err != nil {
		conn.Close()
		return nil, err
	}
	return conn, nil
}

func (o *guardedDirect) addresses(destination M.Socksaddr, addresses []netip.Addr) []netip.AddrPort {
	var all []netip.AddrPort
	if destination.IsIP() {
		all = append(all, destination.AddrPort())
	}
	for _, address := range addresses {
		all = append(all, netip.AddrPortFrom(address, destination.Port))
	}
	return all
}

// checked gives the addresses to dial, each checked: a name given without addresses is looked up here.
func (o *guardedDirect) checked(ctx context.Context, network string, destination M.Socksaddr,
	addresses []netip.Addr) ([]netip.Addr, error) {
	if !o.guard.covers(network) {
		return addresses, nil
	}
	if destination.IsFqdn() && len(addresses) == 0 && !o.overridden {
		var err error
		if addresses, err = o.lookup(ctx, destination); err != nil {
			return nil, err
		}
		if len(addresses) == 0 {
			return nil, fmt.Errorf("%s has no address", destination)
		}
	}
	return addresses, o.refuse(network, o.addresses(destination, addresses)...)
}

func (o *guardedDirect) DialContext(ctx context.Context, network string, destination M.Socksaddr) (net.Conn, error) {
	addresses, err := o.checked(ctx, network, destination, nil)
	if err != nil {
		return nil, err
	}
	var conn net.Conn
	if len(addresses) > 0 {
		conn, err = o.Outbound.DialParallel(ctx, network, destination, addresses)
	} else {
		conn, err = o.Outbound.DialContext(ctx, network, destination)
	}
	return o.connected(network, conn, err)
}

func (o *guardedDirect) DialParallel(ctx context.Context, network string, destination M.Socksaddr, addresses []netip.Addr) (net.Conn, error) {
	addresses, err := o.checked(ctx, network, destination, addresses)
	if err != nil {
		return nil, err
	}
	conn, err := o.Outbound.DialParallel(ctx, network, destination, addresses)
	return o.connected(network, conn, err)
}

func (o *guardedDirect) DialParallelNetwork(ctx context.Context, network string, destination M.Socksaddr,
	addresses []netip.Addr, strategy *C.NetworkStrategy, interfaceType []C.InterfaceType,
	fallbackInterfaceType []C.InterfaceType, fallbackDelay time.Duration) (net.Conn, error) {
	addresses, err := o.checked(ctx, network, destination, addresses)
	if err != nil {
		return nil, err
	}
	conn, err := o.Outbound.DialParallelNetwork(ctx, network, destination, addresses, strategy, interfaceType,
		fallbackInterfaceType, fallbackDelay)
	return o.connected(network, conn, err)
}

// ListenPacket opens the socket for datagrams to destination and to whoever else the sender names later,
// each checked where it is sent. A name is looked up here, as the outbound's own dialer would, so that
// the socket is given addresses only.
func (o *guardedDirect) ListenPacket(ctx context.Context, destination M.Socksaddr) (net.PacketConn, error) {
	if !o.guard.covers(N.NetworkUDP) {
		return o.Outbound.ListenPacket(ctx, destination)
	}
	if !destination.IsFqdn() {
		if err := o.refuse(N.NetworkUDP, o.addresses(destination, nil)...); err != nil {
			return nil, err
		}
		conn, err := o.Outbound.ListenPacket(ctx, destination)
		if err != nil {
			return nil, err
		}
		return o.packets(conn), nil
	}
	addresses, err := o.lookup(ctx, destination)
	if err != nil {
		return nil, err
	}
	conn, address, err := o.ListenSerialNetworkPacket(ctx, destination, addresses, nil, nil, nil, 0)
	if err != nil {
		return nil, err
	}
	// Datagrams to the name go to the address found, and its answers come back from the name.
	return bufio.NewNATPacketConn(bufio.NewPacketConn(conn), M.SocksaddrFrom(address, destination.Port), destination), nil
}

func (o *guardedDirect) ListenSerialNetworkPacket(ctx context.Context, destination M.Socksaddr,
	addresses []netip.Addr, strategy *C.NetworkStrategy, interfaceType []C.InterfaceType,
	fallbackInterfaceType []C.InterfaceType, fallbackDelay time.Duration) (net.PacketConn, netip.Addr, error) {
	if err := o.refuse(N.NetworkUDP, o.addresses(destination, addresses)...); err != nil {
		return nil, netip.Addr{}, err
	}
	conn, address, err := o.Outbound.ListenSerialNetworkPacket(ctx, destination, addresses, strategy,
		interfaceType, fallbackInterfaceType, fallbackDelay)
	if err != nil || !o.guard.covers(N.NetworkUDP) {
		return conn, address, err
	}
	return o.packets(conn), address, nil
}

// lookup finds the name's addresses as the outbound's own dialer would.
func (o *guardedDirect) lookup(ctx context.Context, destination M.Socksaddr) ([]netip.Addr, error) {
	ctx, metadata := adapter.ExtendContext(ctx)
	ctx = log.ContextWithOverrideLevel(ctx, log.LevelDebug)
	metadata.Outbound = o.Tag()
	metadata.Destination = destination
	metadata.Domain = ""
	if o.strategy == dns.DomainStrategyAsIS {
		return o.router.LookupDefault(ctx, destination.Fqdn)
	}
	return o.router.Lookup(ctx, destination.Fqdn, o.strategy)
}

func (o *guardedDirect) packets(conn net.PacketConn) net.PacketConn {
	return &guardedPackets{NetPacketConn: bufio.NewPacketConn(conn), guard: o.guard}
}

// guardedPackets checks each datagram's destination before it is sent. Only addresses go through: the
// socket would send to a name as to the unspecified address, that is to this machine. A flow's datagrams
// mostly go to one destination, which is looked at once while it stays the same.
type guardedPackets struct {
	N.NetPacketConn
	guard   destinationGuard
	mutex   sync.Mutex
	allowed netip.AddrPort
}

func (c *guardedPackets) check(destination M.Socksaddr) error {
	if !destination.IsIP() {
		return fmt.Errorf("%s is not an address: not relayed", destination)
	}
	to := destination.AddrPort()
	c.mutex.Lock()
	defer c.mutex.Unlock()
	if to == c.allowed {
		return nil
	}
	if err := c.guard.refused(to); err != nil {
		return err
	}
	c.allowed = to
	return nil
}

func (c *guardedPackets) WritePacket(buffer *buf.Buffer, destination M.Socksaddr) error {
	if err := c.check(destination); err != nil {
		buffer.Release()
		return err
	}
	return c.NetPacketConn.WritePacket(buffer, destination)
}

func (c *guardedPackets) WriteTo(p []byte, addr net.Addr) (int, error) {
	if err := c.check(M.SocksaddrFromNet(addr)); err != nil {
		return 0, err
	}
	return c.NetPacketConn.WriteTo(p, addr)
}
