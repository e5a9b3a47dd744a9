package engine

import (
	"bufio"
	"encoding/binary"
	"errors"
	"fmt"
	"net"
	"net/netip"
	"os"
	"strconv"
	"strings"
	"syscall"
	"unsafe"
)

var nativeEndian binary.ByteOrder = func() binary.ByteOrder {
	probe := uint16(1)
	if *(*byte)(unsafe.Pointer(&probe)) == 1 {
		return binary.LittleEndian
	}
	return binary.BigEndian
}()

var (
	errNoPeer = errors.New("no local socket at the other end")
	// A connection whose other end was closed before it was taken: the kernel keeps the rest of it
	// (time-wait, or a socket no program holds) without the user who made it, as if root owned it.
	errClosedPeer = fmt.Errorf("%w: closed before it was taken", errNoPeer)
)

// The kernel's TCP state for a connection in time-wait.
const tcpTimeWait = 6

// peerSocket is what the lookup found at the other end: its owner, its state and its inode (0 when no
// program holds the socket any more).
type peerSocket struct {
	uid   uint32
	state uint8
	inode uint32
}

// peerUser tells which user owns the socket at the other end of a TCP connection on this machine: the
// kernel's socket diagnostics look it up by its four addresses; where those are missing, /proc/net.
func peerUser(conn net.Conn) (uint32, error) {
	local, okLocal := conn.LocalAddr().(*net.TCPAddr)
	remote, okRemote := conn.RemoteAddr().(*net.TCPAddr)
	if !okLocal || !okRemote {
		return 0, errors.New("not a TCP connection")
	}
	// The other end's socket has our remote address as its own.
	own, peer := remote.AddrPort(), local.AddrPort()
	own = netip.AddrPortFrom(own.Addr().Unmap(), own.Port())
	peer = netip.AddrPortFrom(peer.Addr().Unmap(), peer.Port())
	if own.Addr().Is4() != peer.Addr().Is4() {
		return 0, errNoPeer
	}
	socket, err := socketDiagPeer(own, peer)
	if err != nil && !errors.Is(err, errNoPeer) {
		socket, err = procNetPeer(own, peer)
	}
	return owner(socket, err)
}

// owner is the user of the socket a lookup found, unless no program holds it any more.
func owner(socket peerSocket, err error) (uint32, error) {
	if err != nil {
		return 0, err
	}
	if socket.state == tcpTimeWait || socket.inode == 0 {
		return 0, errClosedPeer
	}
	return socket.uid, nil
}

// socketDiagPeer asks NETLINK_SOCK_DIAG for the one TCP socket bound to own and connected to peer.
func socketDiagPeer(own, peer netip.AddrPort) (peerSocket, error) {
	const (
		sockDiagByFamily = 20
		requestSize      = syscall.SizeofNlMsghdr + 8 + 48
	)
	family := byte(syscall.AF_INET6)
	if own.Addr().Is4() {
		family = syscall.AF_INET
	}
	request := make([]byte, requestSize)
	nativeEndian.PutUint32(request[0:], requestSize)
	nativeEndian.PutUint16(request[4:], sockDiagByFamily)
	nativeEndian.PutUint16(request[6:], syscall.NLM_F_REQUEST)
	request[16], request[17] = family, syscall.IPPROTO_TCP
	nativeEndian.PutUint32(request[20:], 0xffffffff) // every state
	id := request[24:]
	binary.BigEndian.PutUint16(id[0:], own.Port())
	binary.BigEndian.PutUint16(id[2:], peer.Port())
	copy(id[4:20], own.Addr().AsSlice())
	copy(id[20:36], peer.Addr().AsSlice())
	nativeEndian.PutUint32(id[40:], 0xffffffff) // no cookie
	nativeEndian.PutUint32(id[44:], 0xffffffff)

	fd, err := syscall.Socket(syscall.AF_NETLINK, syscall.SOCK_DGRAM|syscall.SOCK_CLOEXEC, syscall.NETLINK_INET_DIAG)
	if err != nil {
		return peerSocket{}, err
	}
	defer syscall.Close(fd)
	timeout := syscall.Timeval{Sec: 1}
	syscall.SetsockoptTimeval(fd, syscall.SOL_SOCKET, syscall.SO_RCVTIMEO, &timeout)
	if err := syscall.Sendto(fd, request, 0, &syscall.SockaddrNetlink{Family: syscall.AF_NETLINK}); err != nil {
		return peerSocket{}, err
	}
	answer := make([]byte, 4096)
	n, _, err := syscall.Recvfrom(fd, answer, 0)
	if err != nil {
		return peerSocket{}, err
	}
	messages, err := syscall.ParseNetlinkMessage(answer[:n])
	if err != nil {
		return peerSocket{}, err
	}
	if len(messages) == 0 {
		return peerSocket{}, errors.New("socket diagnostics: no answer")
	}
	message := messages[0]
	if message.Header.Type == syscall.NLMSG_ERROR {
		if len(message.Data) >= 4 {
			if errno := -int32(nativeEndian.Uint32(message.Data)); errno == int32(syscall.ENOENT) {
				return peerSocket{}, errNoPeer
			} else if errno != 0 {
				return peerSocket{}, syscall.Errno(errno)
			}
		}
		return peerSocket{}, errors.New("socket diagnostics: error")
	}
	// inet_diag_msg: family, state, timer, retransmits, the 48-byte id, expires, queues, uid, inode.
	if message.Header.Type != sockDiagByFamily || len(message.Data) < 72 {
		return peerSocket{}, errors.New("socket diagnostics: unexpected answer")
	}
	return peerSocket{uid: nativeEndian.Uint32(message.Data[64:]), state: message.Data[1],
		inode: nativeEndian.Uint32(message.Data[68:])}, nil
}

// procNetPeer finds the socket in /proc/net/tcp or tcp6.
func procNetPeer(own, peer netip.AddrPort) (peerSocket, error) {
	name := "/proc/net/tcp6"
	if own.Addr().Is4() {
		name = "/proc/net/tcp"
	}
	file, err := os.Open(name)
	if err != nil {
		return peerSocket{}, err
	}
	defer file.Close()
	wantLocal, wantRemote := procNetAddress(own), procNetAddress(peer)
	lines := bufio.NewScanner(file)
	for lines.Scan() {
		fields := strings.Fields(lines.Text())
		// sl, local and remote address, state, queues, timer, retransmits, uid, timeout, inode.
		if len(fields) > 9 && fields[1] == wantLocal && fields[2] == wantRemote {
			state, err := strconv.ParseUint(fields[3], 16, 8)
			if err != nil {
				return peerSocket{}, err
			}
			uid, err := strconv.ParseUint(fields[7], 10, 32)
			if err != nil {
				return peerSocket{}, err
			}
			inode, err := strconv.ParseUint(fields[9], 10, 32)
			return peerSocket{uid: uint32(uid), state: uint8(state), inode: uint32(inode)}, err
		}
	}
	if err := lines.Err(); err != nil {
		return peerSocket{}, err
	}
	return peerSocket{}, errNoPeer
}

// procNetAddress writes an address as /proc/net does: each 32-bit group in host order, in hex.
func procNetAddress(address netip.AddrPort) string {
	raw := address.Addr().AsSlice()
	var text strings.Builder
	for i := 0; i < len(raw); i += 4 {
		fmt.Fprintf(&text, "%08X", nativeEndian.Uint32(raw[i:]))
	}
	fmt.Fprintf(&text, ":%04X", address.Port())
	return text.String()
}
