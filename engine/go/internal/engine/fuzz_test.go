package engine

import (
	"context"
	"testing"
)

// The configuration path of a start, parse and build, opening nothing: whatever the file holds, the
// engine answers with an error or an engine, and the process lives on. A panic is caught by the guard
// start runs under; a crash the guard cannot catch (such as the stack running out) fails the target.
func FuzzBuild(f *testing.F) {
	for _, seed := range []string{
		`{}`,
		`{"log":{"level":"info","timestamp":true},"inbounds":[{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":1080,"sniff":true}],` +
			`"outbounds":[{"type":"shadowsocks","tag":"N","server":"192.0.2.2","server_port":8388,"method":"aes-256-gcm","password":"pw"},` +
			`{"type":"selector","tag":"proxy","outbounds":["N"],"interrupt_exist_connections":true,"default":"N"},{"type":"direct","tag":"direct"}],` +
			`"dns":{"servers":[{"tag":"dns_fakeip","address":"fakeip"},{"tag":"dns_proxy","address":"https://1.1.1.1/dns-query","address_resolver":"dns_direct","detour":"proxy"},` +
			`{"tag":"dns_direct","address":"223.5.5.5","detour":"direct"}],"rules":[{"outbound":"any","server":"dns_direct"},{"query_type":["A","AAAA"],"server":"dns_fakeip"}],` +
			`"final":"dns_proxy","fakeip":{"enabled":true,"inet4_range":"198.18.0.0/15","inet6_range":"fc00::/18"},"independent_cache":true},` +
			`"route":{"rules":[{"protocol":"dns","action":"hijack-dns"},{"ip_is_private":true,"outbound":"direct"}],"final":"proxy","auto_detect_interface":true},` +
			`"experimental":{"clash_api":{"external_controller":"127.0.0.1:19090","secret":"s"}}}`,
		`{"inbounds":[{"type":"tun","tag":"tun-in","address":["172.19.0.1/30"],"auto_route":true,"strict_route":true,"stack":"mixed","mtu":1500,"interface_name":"tun0"}],` +
			`"outbounds":[{"type":"vless","tag":"V","server":"192.0.2.1","server_port":443,"uuid":"5f0c7a52-3b8e-4d6a-9c1e-2a7b8d9e0f13","flow":"xtls-rprx-vision",` +
			`"tls":{"enabled":true,"server_name":"a.example","utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA","short_id":"ab"}},` +
			`"transport":{"type":"ws","path":"/ws","headers":{"Host":"a.example"}}},` +
			`{"type":"hysteria2","tag":"H","server":"192.0.2.3","server_port":443,"password":"pw","tls":{"enabled":true,"server_name":"a.example"},"obfs":{"type":"salamander","password":"o"}}]}`,
	} {
		f.Add([]byte(seed))
	}
	f.Fuzz(func(t *testing.T, content []byte) {
		ctx, cancel := context.WithCancel(Context())
		defer cancel()
		_ = Guard(func() error {
			instance, err := Build(ctx, content)
			if err != nil {
				return err
			}
			return instance.Close()
		})
	})
}
