// tervo-node runs the engine from a configuration file in its own process until it is told to stop
// (SIGINT or SIGTERM), e.g. as the server side of a loopback node; with -check it only checks the file.
// With -outside-only it relays to other machines only, as a node for other people's traffic must: its
// direct outbound refuses every address of this machine.
package main

import (
	"flag"
	"fmt"
	"os"
	"os/signal"
	"syscall"

	"tervo/engine/internal/engine"
)

func main() {
	config := flag.String("c", "", "configuration file")
	check := flag.Bool("check", false, "check the configuration and exit")
	outsideOnly := flag.Bool("outside-only", false, "the direct outbound never dials an address of this machine")
	flag.Parse()
	if *config == "" {
		fmt.Fprintln(os.Stderr, "usage: tervo-node [-check] [-outside-only] -c CONFIG")
		os.Exit(2)
	}
	if *check {
		if err := engine.Check(*config); err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		return
	}
	runner := engine.Runner{OutsideOnly: *outsideOnly}
	if err := runner.Start(*config); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	// Tests wait for this line before they connect.
	fmt.Println("started")
	signals := make(chan os.Signal, 1)
	signal.Notify(signals, syscall.SIGINT, syscall.SIGTERM)
	<-signals
	if err := runner.Stop(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
