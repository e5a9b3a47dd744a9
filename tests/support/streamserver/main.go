// tervo-streamserver is a loopback web server for the tests, built on Go's net/http. Over TLS, with a
// certificate it makes for itself, it speaks HTTP/2 to a client that offers it, as a web server does.
// "/warm" answers "ok"; "/plan" answers "vless://" and then zeros without end, as fast as the client
// takes them. It prints its port on the first line of its output and writes what it saw to a log, one
// line each:
//
//	alpn <names the client offered, comma-separated>      (each TLS handshake)
//	request <path> <protocol> <requests before it on its connection> <Upgrade header>
package main

import (
	"context"
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/tls"
	"crypto/x509"
	"crypto/x509/pkix"
	"encoding/pem"
	"flag"
	"fmt"
	"math/big"
	"net"
	"net/http"
	"os"
	"strings"
	"sync"
	"sync/atomic"
	"time"
)

type connKey struct{}

type logFile struct {
	mu   sync.Mutex
	file *os.File
}

func (l *logFile) line(format string, args ...any) {
	l.mu.Lock()
	defer l.mu.Unlock()
	fmt.Fprintf(l.file, format+"\n", args...)
}

// selfSigned makes a certificate for 127.0.0.1 and writes it, PEM-encoded, to path.
func selfSigned(path string) (tls.Certificate, error) {
	key, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	if err != nil {
		return tls.Certificate{}, err
	}
	template := &x509.Certificate{
		SerialNumber:          big.NewInt(time.Now().UnixNano()),
		Subject:               pkix.Name{CommonName: "127.0.0.1"},
		NotBefore:             time.Now().Add(-time.Hour),
		NotAfter:              time.Now().Add(24 * time.Hour),
		IPAddresses:           []net.IP{net.IPv4(127, 0, 0, 1)},
		KeyUsage:              x509.KeyUsageDigitalSignature | x509.KeyUsageCertSign,
		ExtKeyUsage:           []x509.ExtKeyUsage{x509.ExtKeyUsageServerAuth},
		BasicConstraintsValid: true,
		IsCA:                  true,
	}
	der, err := x509.CreateCertificate(rand.Reader, template, template, &key.PublicKey, key)
	if err != nil {
		return tls.Certificate{}, err
	}
	if err := os.WriteFile(path, pem.EncodeToMemory(&pem.Block{Type: "CERTIFICATE", Bytes: der}), 0o600); err != nil {
		return tls.Certificate{}, err
	}
	return tls.Certificate{Certificate: [][]byte{der}, PrivateKey: key}, nil
}

func main() {
	useTLS := flag.Bool("tls", false, "serve over TLS, offering h2 and http/1.1")
	certPath := flag.String("cert", "", "where to write the certificate (with -tls)")
	logPath := flag.String("log", "", "where to write what the server saw")
	flag.Parse()
	if *logPath == "" || (*useTLS && *certPath == "") {
		fmt.Fprintln(os.Stderr, "usage: tervo-streamserver -log FILE [-tls -cert FILE]")
		os.Exit(2)
	}
	file, err := os.Create(*logPath)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	log := &logFile{file: file}

	mux := http.NewServeMux()
	mux.HandleFunc("/warm", func(w http.ResponseWriter, r *http.Request) {
		w.Header().Set("Content-Type", "text/plain")
		w.Header().Set("Content-Length", "2")
		w.Write([]byte("ok"))
	})
	zeros := make([]byte, 64*1024)
	mux.HandleFunc("/plan", func(w http.ResponseWriter, r *http.Request) {
		w.Header().Set("Content-Type", "text/plain")
		if _, err := w.Write([]byte("vless://")); err != nil {
			return
		}
		flusher, _ := w.(http.Flusher)
		// Ends when the client goes, or after a minute.
		deadline := time.Now().Add(time.Minute)
		for time.Now().Before(deadline) && r.Context().Err() == nil {
			if _, err := w.Write(zeros); err != nil {
				return
			}
			if flusher != nil {
				flusher.Flush()
			}
		}
	})
	handler := http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		before := int64(-1)
		if count, ok := r.Context().Value(connKey{}).(*atomic.Int64); ok {
			before = count.Add(1) - 1
		}
		log.line("request %s %s %d %s", r.URL.Path, r.Proto, before, r.Header.Get("Upgrade"))
		mux.ServeHTTP(w, r)
	})
	server := &http.Server{
		Handler: handler,
		ConnContext: func(ctx context.Context, _ net.Conn) context.Context {
			return context.WithValue(ctx, connKey{}, new(atomic.Int64))
		},
	}

	listener, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	if *useTLS {
		certificate, err := selfSigned(*certPath)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		server.TLSConfig = &tls.Config{
			Certificates: []tls.Certificate{certificate},
			NextProtos:   []string{"h2", "http/1.1"},
			GetConfigForClient: func(hello *tls.ClientHelloInfo) (*tls.Config, error) {
				log.line("alpn %s", strings.Join(hello.SupportedProtos, ","))
				return nil, nil
			},
		}
	}
	fmt.Printf("%d\n", listener.Addr().(*net.TCPAddr).Port)
	// Gone with whoever started it: its output closes then.
	go func() {
		buffer := make([]byte, 1)
		os.Stdin.Read(buffer)
		os.Exit(0)
	}()
	if *useTLS {
		err = server.ServeTLS(listener, "", "")
	} else {
		err = server.Serve(listener)
	}
	fmt.Fprintln(os.Stderr, err)
	os.Exit(1)
}
