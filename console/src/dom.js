// Small DOM helpers: every dynamic element is built with DOM calls and
// filled with textContent only, never markup (agent texts are untrusted).
import { formatDuration } from "./format";

export function $(id) {
  return document.getElementById(id);
}

export function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

export function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
}

export function show(node, on) {
  node.classList.toggle("hidden", !on);
}

export function pill(text, cls) {
  return el("span", "pill " + (cls || ""), text);
}

const SVG = "http://www.w3.org/2000/svg";

// A line icon drawn in SVG (no font glyph that a phone may lack).
const ICONS = {
  copy: ["M8 8h11v11H8z", "M5 16V5h11"],
  check: ["M5 12.5l4.5 4.5L19 7.5"],
};

export function icon(name) {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("width", "16");
  svg.setAttribute("height", "16");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  svg.setAttribute("class", "icon");
  for (const d of ICONS[name]) {
    const path = document.createElementNS(SVG, "path");
    path.setAttribute("d", d);
    svg.appendChild(path);
  }
  return svg;
}

// An element whose text counts down to an expiry, rewritten every second.
export function countdown(expiresAtMs, forceHours, prefix) {
  const node = el("span", "mono countdown");
  node.dataset.expires = String(expiresAtMs || 0);
  node.dataset.force = forceHours ? "1" : "";
  if (prefix) node.dataset.prefix = prefix;
  tickOne(node);
  return node;
}

export function tickOne(node) {
  const text = formatDuration(Number(node.dataset.expires) - Date.now(), node.dataset.force === "1");
  node.textContent = node.dataset.prefix ? node.dataset.prefix + " " + text : text;
}

export function tickAll() {
  for (const node of document.querySelectorAll("[data-expires]")) tickOne(node);
}

let toastTimer = null;

export function toast(text) {
  const node = $("toast");
  node.textContent = text;
  show(node, true);
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => show(node, false), 4500);
}
