#!/usr/bin/env python3
"""A loopback HTTPS server for tests of a client that trusts only its
system's roots (the Windows fetch under Wine), run around one command:

  https_server.py DIR -- COMMAND ARGS...

It makes a throwaway certificate authority and a server certificate for
127.0.0.1 in DIR (the keys are deleted once loaded), listens on three
loopback ports, runs COMMAND with QV_HTTPS_STANDIN=DIR in its environment
and exits with its status. DIR/ports holds "trusted=N stranger=N plain=N":

  trusted   the certificate of DIR/ca.pem (the test trusts it)
  stranger  a self-signed certificate for 127.0.0.1 that no one trusts
  plain     plain http

Every port answers the same paths:
  /files/NAME         DIR/files/NAME, with its length (404 when absent)
  /redirect?to=URL    302 to URL
  /status/N           status N, body "status N"
  /echo-auth          the request's Authorization header as the body
  /trickle            a 100000-byte body announced, one byte per 200 ms
"""
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# Wine's TLS client fails the handshake (WinHTTP 12157) when an ECDSA
# signature in the chain has an integer shorter than the curve's 32 bytes,
# which one signature in about 128 has; such a certificate is signed again.
def signature_is_full(pem):
    # The signature is a DER sequence of two integers.
    text = subprocess.run(["openssl", "x509", "-in", pem, "-noout", "-text"], check=True, capture_output=True,
                          text=True).stdout
    hexes = text.split("Signature Value:")[-1].split()
    der = bytes.fromhex("".join(h.replace(":", "") for h in hexes if all(c in "0123456789abcdef:" for c in h)))
    i = 2
    for _ in range(2):
        n = der[i + 1]
        if len(der[i + 2:i + 2 + n].lstrip(b"\0")) != 32:
            return False
        i += 2 + n
    return True


def make_pki(d):
    # Wine matches a host name against DNS entries only, so the address is
    # named both ways.
    ext = os.path.join(d, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:127.0.0.1\n"
                "extendedKeyUsage=serverAuth\n")
    ca = os.path.join(d, "ca.pem")
    while True:
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
                "-subj", "/CN=Quorvane test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                "-keyout", os.path.join(d, "ca.key"), "-out", ca)
        if signature_is_full(ca):
            break
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=127.0.0.1",
            "-keyout", os.path.join(d, "server.key"), "-out", os.path.join(d, "server.csr"))
    server = os.path.join(d, "server.pem")
    while True:
        openssl("x509", "-req", "-in", os.path.join(d, "server.csr"), "-CA", ca,
                "-CAkey", os.path.join(d, "ca.key"), "-CAcreateserial", "-days", "2", "-extfile", ext,
                "-out", server)
        if signature_is_full(server):
            break
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1",
            "-keyout", os.path.join(d, "stranger.key"), "-out", os.path.join(d, "stranger.pem"))


def tls_context(d, name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(os.path.join(d, name + ".pem"), os.path.join(d, name + ".key"))
    return ctx


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > 65536:
            return None
    lines = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return parts[1] if len(parts) > 1 else "/", headers


def answer(conn, status, body, extra=""):
    head = "HTTP/1.1 %d X\r\nContent-Length: %d\r\nConnection: close\r\n%s\r\n" % (status, len(body), extra)
    conn.sendall(head.encode("latin-1") + body)


def serve_one(conn, d):
    try:
        got = read_head(conn)
        if got is None:
            return
        target, headers = got
        url = urllib.parse.urlsplit(target)
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        if path.startswith("/files/"):
            name = os.path.basename(urllib.parse.unquote(path[len("/files/"):]))
            try:
                with open(os.path.join(d, "files", name), "rb") as f:
                    answer(conn, 200, f.read())
            except FileNotFoundError:
                answer(conn, 404, b"not here")
        elif path == "/redirect":
            answer(conn, 302, b"", "Location: %s\r\n" % query["to"][0])
        elif path.startswith("/status/"):
            code = int(path[len("/status/"):])
            answer(conn, code, b"status %d" % code)
        elif path == "/echo-auth":
            answer(conn, 200, headers.get("authorization", "").encode("latin-1"))
        elif path == "/trickle":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n")
            for _ in range(100000):
                conn.sendall(b"x")
                time.sleep(0.2)
        else:
            answer(conn, 404, b"not here")
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def listen(ctx, d):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(64)

    def loop():
        while True:
            raw, _ = sock.accept()

            def handle(raw=raw):
                try:
                    conn = ctx.wrap_socket(raw, server_side=True) if ctx else raw
                except (OSError, ssl.SSLError):
                    raw.close()
                    return
                serve_one(conn, d)

            threading.Thread(target=handle, daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return sock.getsockname()[1]


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.stderr.write(__doc__)
        return 2
    d = os.path.abspath(sys.argv[1])
    os.makedirs(os.path.join(d, "files"), exist_ok=True)
    make_pki(d)
    trusted = tls_context(d, "server")
    stranger = tls_context(d, "stranger")
    for name in ("ca.key", "server.key", "stranger.key"):
        os.remove(os.path.join(d, name))
    ports = (listen(trusted, d), listen(stranger, d), listen(None, d))
    with open(os.path.join(d, "ports"), "w") as f:
        f.write("trusted=%d stranger=%d plain=%d\n" % ports)
    env = dict(os.environ, QV_HTTPS_STANDIN=d)
    return subprocess.call(sys.argv[3:], env=env)


if __name__ == "__main__":
    sys.exit(main())
