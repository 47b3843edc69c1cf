// The console routes under /approval: JSON in and out, the session cookie
// sent same-origin, state-changing calls with the CSRF header. An answer
// that carries a state hands it to the listener set by onState.

export class ApiError {
  constructor(code, status, body) {
    this.code = code;
    this.status = status;
    this.body = body || {};
  }
}

let csrfToken = "";
let stateListener = () => {};

export function setCsrf(token) {
  csrfToken = token || "";
}

export function onState(listener) {
  stateListener = listener;
}

async function readJson(response) {
  const text = await response.text();
  try {
    return text ? JSON.parse(text) : {};
  } catch {
    return {};
  }
}

async function answer(response) {
  const body = await readJson(response);
  if (!response.ok) throw new ApiError(body.error || "HTTP " + response.status, response.status, body);
  return body;
}

export async function apiGet(path, signal) {
  return answer(await fetch("/approval" + path, { credentials: "same-origin", cache: "no-store", signal }));
}

export async function apiPost(path, payload) {
  const response = await fetch("/approval" + path, {
    method: "POST",
    credentials: "same-origin",
    cache: "no-store",
    headers: { "Content-Type": "application/json", "X-Quorvane-CSRF": csrfToken },
    body: JSON.stringify(payload || {}),
  });
  const body = await answer(response);
  if (body && body.state) stateListener(body.state);
  return body;
}

// Pairing has no session yet, so no CSRF header; a refusal comes back as
// the body with `ok` false (its error code and retry time are the message).
export async function pair(payload) {
  const response = await fetch("/approval/api/pair", {
    method: "POST",
    credentials: "same-origin",
    cache: "no-store",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(payload),
  });
  return { ok: response.ok, body: await readJson(response) };
}

export function codeOf(err) {
  return err instanceof ApiError ? err.code : "network";
}

// A refusal whose error is already a sentence (the server's own text) is
// shown as it is; a code is mapped by the caller.
export function isSentence(err) {
  return err instanceof ApiError && typeof err.code === "string" && err.code.includes(" ");
}
