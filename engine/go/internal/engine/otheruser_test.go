package engine

import (
	"bufio"
	"fmt"
	"io"
	"os"
	"os/exec"
	"strings"
	"syscall"
	"testing"
)

// The test binary also serves as another user's program: with this variable set to an action and its
// arguments it becomes user 65534 and does that (see otherUserActions).
const otherUserVariable = "TERVO_TEST_OTHER_USER"

// Set inside the private network namespace a test runs in (see inOwnNetworkNamespace).
const namespaceVariable = "TERVO_TEST_NAMESPACE"

var otherUserActions = map[string]func(args []string) error{
	"flood": flood,
	"close": connectAndClose,
	"hold":  connectAndHold,
	"relay": relayThroughTheTunnel,
	"ask":   askThroughTheProxy,
}

func TestMain(m *testing.M) {
	if spec := os.Getenv(otherUserVariable); spec != "" {
		if err := asOtherUser(strings.Fields(spec)); err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(2)
		}
		os.Exit(0)
	}
	os.Exit(m.Run())
}

func asOtherUser(args []string) error {
	action := otherUserActions[args[0]]
	if action == nil {
		return fmt.Errorf("no action %q", args[0])
	}
	if err := syscall.Setgroups(nil); err != nil {
		return err
	}
	if err := syscall.Setgid(65534); err != nil {
		return err
	}
	if err := syscall.Setuid(65534); err != nil {
		return err
	}
	return action(args[1:])
}

// otherUser is the test binary running an action as user 65534; its input stays open until stop.
type otherUser struct {
	cmd    *exec.Cmd
	input  io.WriteCloser
	output *bufio.Reader
}

func startOtherUser(t *testing.T, args ...string) *otherUser {
	t.Helper()
	if os.Geteuid() != 0 {
		t.Skip("acting as another user needs root")
	}
	cmd := exec.Command(os.Args[0])
	cmd.Env = append(os.Environ(), otherUserVariable+"="+strings.Join(args, " "))
	cmd.Stderr = os.Stderr
	input, err := cmd.StdinPipe()
	if err != nil {
		t.Fatal(err)
	}
	output, err := cmd.StdoutPipe()
	if err != nil {
		t.Fatal(err)
	}
	if err := cmd.Start(); err != nil {
		t.Fatal(err)
	}
	return &otherUser{cmd: cmd, input: input, output: bufio.NewReader(output)}
}

// line is the next line the action prints.
func (u *otherUser) line(t *testing.T) string {
	t.Helper()
	line, err := u.output.ReadString('\n')
	if err != nil {
		t.Fatalf("the other user's program: %v", err)
	}
	return strings.TrimSpace(line)
}

func (u *otherUser) stop() error {
	u.input.Close()
	return u.cmd.Wait()
}

// inOwnNetworkNamespace runs the calling test again, as root, in a network namespace of its own that
// holds only loopback, and tells whether this is that run; the run outside only reports the outcome.
func inOwnNetworkNamespace(t *testing.T) bool {
	t.Helper()
	if os.Getenv(namespaceVariable) != "" {
		return true
	}
	if os.Geteuid() != 0 {
		t.Skip("a network namespace and another user need root")
	}
	run := exec.Command("unshare", "--net", "--", "sh", "-c", `ip link set lo up && exec "$0" "$@"`,
		os.Args[0], "-test.run=^"+t.Name()+"$", "-test.v", "-test.count=1")
	run.Env = append(os.Environ(), namespaceVariable+"=1")
	out, err := run.CombinedOutput()
	t.Logf("in a network namespace of its own:\n%s", out)
	if err != nil {
		t.Fatal(err)
	}
	return false
}
