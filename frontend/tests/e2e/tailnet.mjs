// A stand-in tailnet for the page tests of the production profile: the
// tailscale stand-in of tests/stand-ins on PATH, signed in, with one node
// whose certificate domain is "localhost", and the HTTPS front that the
// real daemon would run for Funnel: port 443 on loopback with a
// certificate of a CA made here (openssl, in a temporary folder; no key is
// ever kept), forwarding each request as the node's Funnel rules say, so
// that nothing is served before the program publishes its entry.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export const TAILNET_HOST = "localhost";
const STAND_INS = fileURLToPath(new URL("../../../tests/stand-ins", import.meta.url));

// A CA and a server certificate for the host, signed by it.
function makeCertificates(dir) {
  const run = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
  const key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  run("req", "-x509", ...key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "1", "-subj", "/CN=Quorvane page-test CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign");
  run("req", ...key, "-keyout", "server.key", "-out", "server.csr", "-subj", `/CN=${TAILNET_HOST}`);
  writeFileSync(join(dir, "server.ext"), `subjectAltName=DNS:${TAILNET_HOST}\nextendedKeyUsage=serverAuth\n`);
  run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "1",
    "-extfile", "server.ext", "-out", "server.pem");
  return { ca: join(dir, "ca.pem"), cert: readFileSync(join(dir, "server.pem")), key: readFileSync(join(dir, "server.key")) };
}

// The local target of the Funnel rule for host:port, as the stand-in keeps it.
function funnelTarget(stateFile, port) {
  const state = JSON.parse(readFileSync(stateFile, "utf8"));
  const entry = `${TAILNET_HOST}:${port}`;
  const cfg = state.serve_config ?? {};
  if (!cfg.AllowFunnel?.[entry]) return undefined;
  return cfg.Web?.[entry]?.Handlers?.["/"]?.Proxy;
}

// Starts the tailnet in `dir`. `env` is what the program needs to use it.
export async function startTailnet(dir, port = 443) {
  const certs = makeCertificates(dir);
  const stateFile = join(dir, "tailscale-state.json");
  writeFileSync(stateFile, JSON.stringify({
    status: { BackendState: "Running", Self: { Online: true, DNSName: `${TAILNET_HOST}.` }, CertDomains: [TAILNET_HOST] },
  }));
  const requests = [];
  const server = https.createServer({ cert: certs.cert, key: certs.key }, (req, res) => {
    requests.push(`${req.method} ${req.url}`);
    const target = funnelTarget(stateFile, port);
    if (!target) {
      res.writeHead(502).end("no Funnel rule for this port\n");
      return;
    }
    const forward = http.request(new URL(req.url, target), { method: req.method, headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    forward.on("error", () => res.writeHead(502).end());
    req.pipe(forward);
  });
  await new Promise((resolve, reject) => server.once("error", reject).listen(port, resolve));
  return {
    ca: certs.ca,
    requests,
    env: {
      PATH: `${STAND_INS}:${process.env.PATH}`,
      QV_STANDIN_STATE: stateFile,
      QV_TEST_CA_FILE: certs.ca,
      // The front is on loopback: no proxy between.
      no_proxy: "*",
    },
    // An HTTPS request to the tailnet's address as a peer on it makes one.
    request: (url, { method = "GET", headers = {}, body } = {}) =>
      new Promise((resolve, reject) => {
        const req = https.request(url, { method, headers, ca: readFileSync(certs.ca) }, (res) => {
          let text = "";
          res.setEncoding("utf8");
          res.on("data", (d) => (text += d));
          res.on("end", () => resolve({ status: res.statusCode, text }));
        });
        req.on("error", reject);
        req.end(body);
      }),
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}
